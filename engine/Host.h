// The engine's view of its caller: message boxes, the folder picker, progress and event processing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tandel {

enum class MessageType { Warning, Error, Information };

// A message box a run shows: its type and text.
struct RunMessage {
    MessageType type;
    std::string text;
};

// What a long run is busy with, for callers that show more than the progress bar.
enum class Activity {
    Comparing,      // reading both files side by side, or a patch beside its target
    WritingPatch,   // writing the patch file
    ReadingPatch,   // reading a patch file
    WritingTarget,  // writing records into the target
};

// A short lower-case label for the activity ("comparing", "writing patch", ...).
const char* ActivityLabel(Activity activity);

// The caption a message box of this type carries: "Warning", "Error" or "Information".
const char* MessageCaption(MessageType type);

class Host {
  public:
    virtual ~Host() = default;
    // Shows a modal message box and returns once it is closed.
    virtual void ShowMessage(MessageType type, const std::string& text) = 0;
    // Asks for a folder; the folder's path, or nothing when the user cancels.
    virtual std::optional<std::string> PickFolder() = 0;
    // Asks where a new patch goes; name is the one it gets by default. The path, or nothing when
    // the user cancels. By default the file of that name in the folder PickFolder answers.
    virtual std::optional<std::string> PickPatchPath(const std::string& name) {
        const std::optional<std::string> folder = PickFolder();
        if (!folder) return std::nullopt;
        return *folder + "/" + name;
    }
    // Sets the progress bar's width (0 empty, 118 full; small files can go past 118).
    virtual void ReportProgress(int width) = 0;
    // Lets the caller handle all pending events, then returns without waiting for new ones.
    virtual void ProcessEvents() = 0;
    // Tells what the run is doing and how far it is: done of total bytes of that activity.
    // Called at the start of an activity, on the event budget while it runs, and at its end.
    virtual void ReportActivity(Activity activity, uint64_t done, uint64_t total) {
        (void)activity, (void)done, (void)total;
    }
};

}  // namespace tandel
