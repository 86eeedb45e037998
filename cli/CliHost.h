// The engine's host on a terminal: messages as lines, the patch's path from the command line,
// the progress line, and the file an error of the run is about.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Host.h"
#include "PatchDiagnosis.h"
#include "RunState.h"
#include "Terminal.h"

namespace tandel::cli {

class CliHost : public Host {
  public:
    // quiet: no Information line. informationToStderr: the Information line goes to stderr
    // (when stdout carries the patch itself).
    explicit CliHost(bool quiet, bool informationToStderr = false);

    void ShowMessage(MessageType type, const std::string& text) override;
    std::optional<std::string> PickFolder() override;
    std::optional<std::string> PickPatchPath(const std::string& name) override;
    // Every long run tells its activity, which the progress line shows instead of the bar.
    void ReportProgress(int) override {}
    void ProcessEvents() override {}
    void ReportActivity(Activity activity, uint64_t done, uint64_t total) override;

    // Where the patch of a creation run goes.
    void SetPatchPath(const std::string& path) { patchPath_ = path; }
    // The patch a run reads: the path the run opens, the name messages give it, and how to find
    // the line that refuses it, for the "Wrong patch file" warning.
    void SetPatch(const std::string& path, const std::string& name,
                  std::function<Refusal()> findRefusal);
    // SetPatch for a run of the patch against a target (given as target): the refusal is found
    // against the target's size, and errors concern the patch until it is read, then the target.
    void SetPatchAndTarget(const std::string& path, const std::string& name,
                           const std::string& target, bool recover);
    // Shows a comparison of two files as the length compared in each, not the bytes of both.
    void CountComparedLength() { halveComparing_ = true; }
    // Makes a signal that ends the run while it writes the target say that the target is partly
    // written and how to go on; target and patch as they were given.
    void NoteInterruptedWrite(const std::string& target, const std::string& patch, bool recover,
                              const RunState& state);

    // The file an error of the run is about from now on ("" for none known).
    void ErrorsConcern(const std::string& name) { errorFile_ = name; }
    // ... once the activity is told (at its start, or once it is finished).
    void ErrorsConcern(Activity activity, bool finished, const std::string& name);
    // Asked for the file of an error that none is known for; "" when it cannot tell.
    void ErrorsOtherwiseConcern(std::function<std::string()> guess) { guess_ = std::move(guess); }

    // Prints an error that ended the run as "tandel-cli: FILE: reason" with the system's
    // reason, or "tandel-cli: text." where no file is known; status 1.
    int Fail(const std::exception& e);
    // Removes the progress line.
    void ClearProgress() { progress_.Clear(); }
    bool onTerminal() const { return progress_.onTerminal(); }

  private:
    std::string InterruptNote() const;

    bool quiet_, informationToStderr_;
    ProgressLine progress_;
    std::optional<std::string> patchPath_;
    std::string readPatchPath_, readPatchName_;
    std::function<Refusal()> findRefusal_;
    bool halveComparing_ = false;
    std::string target_, patch_;
    bool recover_ = false;
    const RunState* state_ = nullptr;  // the application run's, once it is noted
    struct Rule {
        Activity activity;
        bool finished;
        std::string name;
    };
    std::vector<Rule> rules_;
    std::string errorFile_;
    std::function<std::string()> guess_;
};

}  // namespace tandel::cli
