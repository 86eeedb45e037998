/*
 * Turns error codes into the texts that runs report. ThrowSystemError keeps both the run-time code
 * and the system's number, but the text comes from the code alone.
 */
#include "RunError.h"

#include "platform/Errors.h"

namespace tandel {

IoError::IoError(int code) : RunError(IoErrorText(code)), code_(code) {}

IoError::IoError(int code, int err) : RunError(IoErrorText(code)), code_(code), err_(err) {}

std::string IoErrorText(int code) {
    switch (code) {
        case 2:
            return "File not found";
        case 3:
            return "Invalid filename";
        case 4:
            return "Too many open files";
        case 5:
            return "File access denied";
        case kReadBeyondEnd:
            return "Read beyond end of file";
        case kDiskFull:
            return "Disk full";
        default:
            return "I/O error " + std::to_string(code);
    }
}

void ThrowSystemError(int err) {
    throw IoError(platform::IoCodeOf(err), err);
}

std::string ErrorBoxText(const std::string& text) {
    // "Disk full" gains a full stop, while a text ending in "." or ")" stays as it is; unsigned,
    // bytes above 127 also sort after ".".
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + ".";
    return text;
}

}  // namespace tandel
