// What a run asks of its caller, or tells it, while it runs: the sizes warning, the folder
// picker, progress, event processing and the target's writes. How it ended comes back as a
// result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Clock.h"

namespace tandel {

// What a long run is busy with, for callers that show more than the progress bar.
enum class Activity {
    Comparing,      // reading both files side by side, or a patch beside its target
    WritingPatch,   // writing the patch file
    ReadingPatch,   // reading a patch file
    WritingTarget,  // writing records into the target
};

class Host {
  public:
    virtual ~Host() = default;
    // The two files of a creation differ in size: warns, and returns once the warning is closed;
    // the comparison then goes on.
    virtual void WarnSizesDiffer() = 0;
    // Asks for a folder; the folder's path, or nothing when the user cancels.
    virtual std::optional<std::string> PickFolder() = 0;
    // Asks where a new patch goes; name is the one it gets by default. The path, or nothing when
    // the user cancels. By default the file of that name in the folder PickFolder answers.
    virtual std::optional<std::string> PickPatchPath(const std::string& name) {
        const std::optional<std::string> folder = PickFolder();
        if (!folder) return std::nullopt;
        return *folder + "/" + name;
    }
    // True when PickPatchPath answers without asking anyone (a path given beforehand): a
    // creation then asks for the path before the comparison and writes the patch while it
    // compares.
    virtual bool PatchPathKnown() const { return false; }
    // How far the comparison has come: to position of the commonLength bytes the two files have
    // in common. The position may end up to 3 bytes past it, where the longer file's last block
    // is read whole; a comparison of an empty file is one step (0 of 1, then 1 of 1).
    virtual void ReportProgress(int64_t position, int64_t commonLength) = 0;
    // Lets the caller handle all pending events, then returns without waiting for new ones.
    virtual void ProcessEvents() = 0;
    // Tells what the run is doing and how far it is: done of total bytes of that activity.
    // Called at the start of an activity, from time to time while it runs, and at its end.
    virtual void ReportActivity(Activity activity, uint64_t done, uint64_t total) {
        (void)activity, (void)done, (void)total;
    }
    // The run begins to write into the target: until TargetWriteEnds, an end of the program
    // leaves it partly written. withRecoveryData: the patch carries the bytes it replaces.
    virtual void TargetWriteBegins(bool withRecoveryData) { (void)withRecoveryData; }
    virtual void TargetWriteEnds() {}
    // The clock the run paces its event processing and reports by.
    virtual const Clock& RunClock() const { return Clock::Steady(); }
};

}  // namespace tandel
