// The engine's host on a terminal: the progress line, the patch's path from the command line,
// and what a run's result says, as lines on stdout and stderr.
#pragma once

#include <string>

#include "Host.h"
#include "Messages.h"
#include "ProgressLine.h"
#include "Quoting.h"
#include "RunResult.h"

namespace tandel::cli {

// The names the files of a run go by in messages, as the user gave them.
struct RunNames {
    std::string original, modified, newPatch, patch, target;
    // The name of the file a failure concerns ("" for none).
    const std::string& Of(const RunFailure& failure) const;
};

class CliHost : public Host {
  public:
    // quiet: no Information line. informationToStderr: the Information line goes to stderr
    // (when stdout carries the patch itself).
    explicit CliHost(bool quiet, bool informationToStderr = false);

    void WarnSizesDiffer() override;
    std::optional<std::string> PickFolder() override;
    std::optional<std::string> PickPatchPath(const std::string& name) override;
    bool PatchPathKnown() const override { return patchPath_.has_value(); }
    // Every long run tells its activity, which the progress line shows instead of the bar.
    void ReportProgress(int64_t, int64_t) override {}
    void ProcessEvents() override {}
    void ReportActivity(Activity activity, uint64_t done, uint64_t total) override;
    void TargetWriteBegins(bool withRecoveryData) override;
    void TargetWriteEnds() override;

    // Where the patch of a creation run goes.
    void SetPatchPath(const std::string& path) { patchPath_ = path; }
    // Sets the names of the run's files.
    void SetNames(const RunNames& names) { names_ = names; }
    // Shows a comparison of two files as the length compared in each, not the bytes of both.
    void CountComparedLength() { halveComparing_ = true; }
    // Makes a signal that ends the run while it writes the target say that the target is partly
    // written and how to go on; target and patch as they were given; undo: the run keeps its undo
    // data.
    void NoteInterruptedWrite(const std::string& target, const std::string& patch, bool recover,
                              bool undo);
    // Says that the target is partly written and how to go on, after an error that ended the
    // run while it wrote (as NoteInterruptedWrite set up).
    void SayPartlyWritten(bool withRecoveryData);

    // Prints a message as "Caption: text" (a CR in it starts a new line), fitted to a terminal
    // (see Fitted): an Information line on stdout (stderr when asked, nothing when quiet), the
    // others on stderr.
    void Say(const RunMessage& message);
    // The names of the run's files.
    const RunNames& names() const { return names_; }
    // Prints an error that ended the run as "tandel-cli: FILE: reason" with the system's
    // reason, or "tandel-cli: text." where no file is known; status 1.
    int Fail(const RunFailure& failure);
    // Removes the progress line.
    void ClearProgress() { progress_.Clear(); }
    bool onTerminal() const { return progress_.onTerminal(); }

  private:
    // That the target is partly written and how to finish or undo that.
    std::string PartlyWritten(bool withRecoveryData) const;

    bool quiet_, informationToStderr_;
    ProgressLine progress_;
    std::optional<std::string> patchPath_;
    RunNames names_;
    bool halveComparing_ = false;
    std::string target_, patch_;
    bool recover_ = false;
    bool undo_ = false;
    bool noteWrites_ = false;
};

}  // namespace tandel::cli
