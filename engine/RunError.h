// Errors that end a run and go back to its caller (shown there in the standard error box).
#pragma once

#include <stdexcept>
#include <string>

namespace tandel {

// Base of every error that escapes a run; what() is the text to show.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An input/output error with the run-time's code: 2, 3, 4, 5, 100, 101, 106, 1117 or a system
// error number.
class IoError : public RunError {
  public:
    explicit IoError(int code);
    // The error of a system call that failed with the system's error number err; code is
    // platform::IoCodeOf(err).
    IoError(int code, int err);
    int code() const { return code_; }
    // The system's error number behind the error; 0 when the run found the error itself (a
    // short read).
    int error() const { return err_; }

  private:
    int code_;
    int err_ = 0;
};

// A file the scan cannot open: "Cannot open file "<full path>". <reason>".
class StreamError : public RunError {
  public:
    StreamError(const std::string& path, int err);
};

// Run-time codes of our own, beyond the system's error numbers.
inline constexpr int kReadBeyondEnd = 100;
inline constexpr int kDiskFull = 101;
inline constexpr int kInvalidNumericInput = 106;
// A device's input/output error (EIO on POSIX, ERROR_IO_DEVICE on Windows): "I/O error 1117".
inline constexpr int kDeviceError = 1117;

// The text of an input/output error code ("File not found", ..., "I/O error N").
std::string IoErrorText(int code);
// Throws the IoError that matches a system error number.
[[noreturn]] void ThrowSystemError(int err);
// The text of the standard error box: a full stop is added when the last character sorts after ".".
std::string ErrorBoxText(const std::string& text);
// The absolute form of a path, as error texts show it.
std::string FullPath(const std::string& path);

}  // namespace tandel
