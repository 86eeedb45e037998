// The engine's view of its caller: message boxes, the folder picker, progress and event processing.
#pragma once

#include <optional>
#include <string>

namespace tandel {

enum class MessageType { Warning, Error, Information };

// The caption a message box of this type carries: "Warning", "Error" or "Information".
const char* MessageCaption(MessageType type);

class Host {
  public:
    virtual ~Host() = default;
    // Shows a modal message box and returns once it is closed.
    virtual void ShowMessage(MessageType type, const std::string& text) = 0;
    // Asks for a folder; the folder's path, or nothing when the user cancels.
    virtual std::optional<std::string> PickFolder() = 0;
    // Sets the progress bar's width (0 empty, 118 full; small files can go past 118).
    virtual void ReportProgress(int width) = 0;
    // Lets the caller handle all pending events, then returns without waiting for new ones.
    virtual void ProcessEvents() = 0;
};

}  // namespace tandel
