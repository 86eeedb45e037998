#include "RunError.h"

#include <filesystem>

#include "platform/Errors.h"

namespace tandel {

IoError::IoError(int code) : RunError(IoErrorText(code)), code_(code) {}

IoError::IoError(int code, int err) : RunError(IoErrorText(code)), code_(code), err_(err) {}

namespace {

// The system's description of err without trailing blanks and full stops.
std::string Reason(int err) {
    std::string text = platform::ErrorText(err);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

}  // namespace

StreamError::StreamError(const std::string& path, int err)
    : RunError("Cannot open file \"" + FullPath(path) + "\". " + Reason(err)) {}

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
        case kInvalidNumericInput:
            return "Invalid numeric input";
        default:
            return "I/O error " + std::to_string(code);
    }
}

void ThrowSystemError(int err) {
    throw IoError(platform::IoCodeOf(err), err);
}

std::string ErrorBoxText(const std::string& text) {
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + ".";
    return text;
}

std::string FullPath(const std::string& path) {
    // Through UTF-8 both ways: a plain string would be taken in the Windows code page.
    std::error_code ec;
    const std::filesystem::path p(std::u8string(path.begin(), path.end()));
    const auto abs = std::filesystem::absolute(p, ec);
    if (ec) return path;
    const std::u8string text = abs.lexically_normal().u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tandel
