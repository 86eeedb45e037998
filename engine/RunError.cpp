#include "RunError.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tandel {

IoError::IoError(int code) : RunError(IoErrorText(code)), code_(code) {}

IoError::IoError(int code, int err) : RunError(IoErrorText(code)), code_(code), err_(err) {}

namespace {

// The system's description of err without trailing blanks and full stops.
std::string Reason(int err) {
    std::string text = std::strerror(err);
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

int IoCodeFromErrno(int err) {
    switch (err) {
        case ENOENT:
            return 2;
        case ENAMETOOLONG:
        case ENOTDIR:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return 5;
        case ENOSPC:
        case EDQUOT:
            return kDiskFull;
        case EIO:
            // Its number is that of "File access denied"; the device error of that numbering.
            return kDeviceError;
        default:
            return err;
    }
}

void ThrowErrno(int err) {
    throw IoError(IoCodeFromErrno(err), err);
}

std::string ErrorBoxText(const std::string& text) {
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + ".";
    return text;
}

std::string FullPath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p(path);
    auto abs = std::filesystem::absolute(p, ec);
    if (ec) return path;
    return abs.lexically_normal().string();
}

}  // namespace tandel
