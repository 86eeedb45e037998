// Errors that end a run. The runs turn them into results (RunFailure); nothing throws them past a
// run.
#pragma once

#include <stdexcept>
#include <string>

namespace tandel {

// Base of every error that ends a run; what() is its text.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Which of a run's files an error concerns.
enum class FileRole {
    None,       // none known
    Original,   // the original file of a creation
    Modified,   // the modified file of a creation
    NewPatch,   // the patch a creation writes
    Patch,      // the patch an application, a check or a listing reads
    Target,     // the target an application writes or a check reads
    Temporary,  // a temporary file of the run's own, in the temporary folder
    Undo,       // the undo data of an application, in its folder
};

// An input/output error with the run-time's code: 2, 3, 4, 5, 100, 101, 1117 or a system error
// number.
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
    // The file the error concerns; for a temporary file, its folder.
    FileRole file() const { return file_; }
    const std::string& folder() const { return folder_; }
    // Says which file the error concerns, unless it already says one.
    void Concern(FileRole file, const std::string& folder = {}) {
        if (file_ != FileRole::None) return;
        file_ = file;
        folder_ = folder;
    }

  private:
    int code_;
    int err_ = 0;
    FileRole file_ = FileRole::None;
    std::string folder_;
};

// Runs f; an IoError it throws is said to concern file (and folder), unless it already says one.
template <class F>
decltype(auto) Concerning(FileRole file, F&& f, const std::string& folder = {}) {
    try {
        return f();
    } catch (IoError& e) {
        e.Concern(file, folder);
        throw;
    }
}

// Run-time codes of our own, beyond the system's error numbers.
inline constexpr int kReadBeyondEnd = 100;
inline constexpr int kDiskFull = 101;
// A device's input/output error (EIO on POSIX, ERROR_IO_DEVICE on Windows): "I/O error 1117".
inline constexpr int kDeviceError = 1117;

// The text of an input/output error code ("File not found", ..., "I/O error N").
std::string IoErrorText(int code);
// Throws the IoError that matches a system error number.
[[noreturn]] void ThrowSystemError(int err);
// The text of the standard error box: a full stop is added when the last character sorts after ".".
std::string ErrorBoxText(const std::string& text);

}  // namespace tandel
