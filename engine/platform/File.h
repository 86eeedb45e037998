// Files through the system: every failure becomes the run-time's IoError, every file is closed.
// One implementation per system (FilePosix.cpp, FileWindows.cpp); paths are UTF-8 on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "RunError.h"

namespace tandel {

// An open file, closed when the object goes.
class File {
  public:
#ifdef _WIN32
    using Native = void*;  // a HANDLE
    static inline const Native kNone = reinterpret_cast<Native>(~std::uintptr_t{0});
#else
    using Native = int;  // a file descriptor
    static constexpr Native kNone = -1;
#endif
    File() = default;
    explicit File(Native native) : native_(native) {}
    File(File&& other) noexcept
        : native_(other.native_), role_(other.role_), folder_(std::move(other.folder_)) {
        other.native_ = kNone;
    }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    Native native() const {
        return native_;
    }
    bool is_open() const {
        return native_ != kNone;
    }
    // Closes the file; throws IoError when the system reports a failure (a late write error).
    void Close();

    // The run's file this is (a temporary: in folder): every error of an operation on it
    // concerns it.
    void Concerns(FileRole role, const std::string& folder = {}) {
        role_ = role;
        folder_ = folder;
    }
    FileRole role() const {
        return role_;
    }
    // Throws the IoError of the system's error number err, or of the run-time's code, concerning
    // this file.
    [[noreturn]] void Fail(int err) const;
    [[noreturn]] void FailWithCode(int code) const;

  private:
    Native native_ = kNone;
    FileRole role_ = FileRole::None;
    std::string folder_;
};

// Opens an existing file for reading; IoError on failure. Others may read it meanwhile, but not
// write it, where the system lets a program say so; there, a file that another program is
// writing is refused.
File OpenForRead(const std::string& path);
// Opens an existing file for reading and writing, neither created nor truncated; IoError on
// failure. Others may read it meanwhile, but not write or remove it, where the system lets a
// program say so.
File OpenForUpdate(const std::string& path);
// Creates a file for writing, replacing any file of that name; IoError on failure.
File CreateForWrite(const std::string& path);
// The size of an open file.
int64_t SizeOf(const File& file);
// The position of the next ReadUpTo or WriteAll; -1 when the file has none (a pipe).
int64_t PositionOf(const File& file);
// Reads up to n bytes, fewer only at the end of the file; IoError on failure.
std::size_t ReadUpTo(const File& file, void* buffer, std::size_t n);
// Reads up to n bytes at offset, fewer only at the end of the file; IoError on failure.
std::size_t PreadUpTo(const File& file, void* buffer, std::size_t n, int64_t offset);
// Writes all n bytes; a write that transfers nothing or runs out of space gives "Disk full".
void WriteAll(const File& file, const void* buffer, std::size_t n);
// Writes all n bytes at offset, with the same rules as WriteAll.
void PwriteAll(const File& file, const void* buffer, std::size_t n, int64_t offset);
// Truncates the file to size; IoError on failure.
void TruncateTo(const File& file, int64_t size);

// Asks the system to start writing n bytes of the file from offset to the disk, without waiting
// for them: a long file then reaches the disk while it is still being written, and the flush at
// its end has less left to do. Only advice; a failure shows when the file is flushed.
void StartWriteBack(const File& file, int64_t offset, int64_t n);
// Tells the system that the file is read once from its start to its end. Only advice.
void AdviseSequential(const File& file);
// Asks the system to fetch n bytes of the file from offset into its cache, without waiting for
// them. Only advice.
void AdviseWillNeed(const File& file, int64_t offset, int64_t n);
// True when the file's blocks on the disk hold fewer bytes than its size (a sparse file, whose
// holes read as zeros); false when they do not or it cannot be told.
bool HasHoles(const File& file);

// What ReadNow found: bytes > 0 were read from the current position; 0 means the end of the
// file.
struct ReadNowResult {
    enum class Kind { Read, NotReady, CannotTell } kind;
    std::size_t bytes;
};
// Reads up to n bytes at the current position only when they are already in the system's cache:
// NotReady when they would have to come from the disk first, CannotTell when the system or the
// file system cannot read that way (the caller then reads the ordinary way). IoError on failure.
ReadNowResult ReadNow(const File& file, void* buffer, std::size_t n);

// What a path or an open file is.
struct FileInfo {
    enum class Kind { Regular, Folder, Fifo, CharacterDevice, BlockDevice, Socket, Other } kind;
    int64_t size;
};
// The file at path, through links; false with the system's error number when it cannot be told.
bool InfoAt(const std::string& path, FileInfo& info, int& error);
// The open file; false when it cannot be told.
bool InfoOf(const File& file, FileInfo& info);
// True when path names something (a file, a folder, anything).
bool Exists(const std::string& path);
// Removes the file at path; quietly nothing when that fails.
void RemoveFile(const std::string& path);
// 0 when this program may write the file at path (a folder: make files in it), else the
// system's error number (for a file that cannot be written, that of access denied).
int WriteAccess(const std::string& path);

// The folder for temporary files (TMPDIR on POSIX, else /tmp; TMP or TEMP on Windows).
std::string TemporaryFolder();
// The folder for the user's state that programs keep between runs (XDG_STATE_HOME on POSIX,
// else ~/.local/state; LOCALAPPDATA on Windows); "" when there is none.
std::string StateFolder();
// Makes the folder at path; 0, or the system's error number (of a folder that is there: the one
// for an existing file).
int MakeFolder(const std::string& path);
// The absolute form of an existing file's path, through its links where the system can tell;
// path itself when it cannot be told.
std::string AbsolutePath(const std::string& path);
// Copies the whole of from (read from its start) into the empty file to: by sharing its blocks
// where the file system can (a clone), else in large pieces. IoError on failure (of from for its
// reads, of to for its writes).
void CopyWholeFile(const File& from, const File& to);
// Copies the whole of from (read from its start) into to at offset at, in the kernel where the
// system can; the bytes copied. IoError on failure.
int64_t CopyInto(const File& from, const File& to, int64_t at);
// A new empty file in folder, open for reading and writing, that goes away when it is closed,
// however the program ends: a temporary file of the run's (every error concerns it in folder).
// IoError on failure ("Disk full" when the folder has no room for another file).
File OpenNamelessFile(const std::string& folder);
// A path by which the runs open a file from OpenNamelessFile while it is open.
std::string PathOfNamelessFile(const File& file);
// True when this program's standard output goes to the file at path (an existing file, also
// through links).
bool StandardOutputIs(const std::string& path);
// A second handle of this program's standard input.
File StandardInputFile();
// A path by which standard input can be opened again from its start, when it is a regular file
// that is read from its start; "" otherwise.
std::string StandardInputPath();

}  // namespace tandel
