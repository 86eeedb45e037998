// Thin POSIX file layer: every failure becomes the run-time's IoError, every descriptor is closed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <exception>
#include <string>

namespace tandel {

// An open file descriptor, closed when the object goes.
class File {
  public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closes the descriptor; throws IoError when the system reports a failure (a late write error).
    void Close();

  private:
    int fd_ = -1;
};

// Opens an existing file for reading; IoError on failure.
File OpenForRead(const std::string& path);
// Opens an existing file for reading and writing, neither created nor truncated; IoError on
// failure.
File OpenForUpdate(const std::string& path);
// Opens path with open; the RunError it throws goes to error instead, and the file is then not
// open: for a run that reports a failure to open only later.
File OpenKeepingError(File (*open)(const std::string&), const std::string& path,
                      std::exception_ptr& error);
// Creates a file for writing, replacing any file of that name; IoError on failure.
File CreateForWrite(const std::string& path);
// The size of an open file.
off_t SizeOf(const File& file);
// Reads up to n bytes, fewer only at the end of the file; IoError on failure.
std::size_t ReadUpTo(const File& file, void* buffer, std::size_t n);
// Reads up to n bytes at offset, fewer only at the end of the file; IoError on failure.
std::size_t PreadUpTo(const File& file, void* buffer, std::size_t n, off_t offset);
// Writes all n bytes; a write that transfers nothing or runs out of space gives "Disk full".
void WriteAll(const File& file, const void* buffer, std::size_t n);
// Writes all n bytes at offset, with the same rules as WriteAll.
void PwriteAll(const File& file, const void* buffer, std::size_t n, off_t offset);
// Truncates the file to size; IoError on failure.
void TruncateTo(const File& file, off_t size);

// Asks the system to start writing n bytes of the file from offset to the disk, without waiting
// for them: a long file then reaches the disk while it is still being written, and the flush at
// its end has less left to do. Only advice; a failure shows when the file is flushed.
void StartWriteBack(const File& file, off_t offset, off_t n);

// The folder for temporary files: TMPDIR when it is set and not empty, /tmp otherwise.
std::string TemporaryFolder();
// A new empty file in folder, open for reading and writing, that has no name: its space is given
// back when its last descriptor closes, however the program ends. Made with O_TMPFILE; where the
// file system does not support that, created under a random name and unlinked at once. IoError on
// failure ("Disk full" when the folder has no room for another file).
File OpenNamelessFile(const std::string& folder);

// Removes the temporary of the ReplacementFile being written, if any. Safe to call from a signal
// handler, so that an interrupted program leaves no temporary behind.
void RemoveUnfinishedTemporary();
// Makes SIGINT, SIGHUP and SIGTERM (Ctrl-C, a closed terminal, a plain kill, the end of a desktop
// session) print the interrupt note, if one is set, and remove that temporary before they end the
// program as they would have; a signal the program was started with ignored stays ignored.
// SIGXFSZ is ignored, so that a file-size limit fails the write that reaches it (EFBIG) instead
// of ending the program.
void PrepareSignals();
// Sets the text a signal that ends the program prints on stderr first (for instance that a
// target is partly written and how to go on); ClearInterruptNote removes it.
void SetInterruptNote(const std::string& text);
void ClearInterruptNote();
// Replaces the call that flushes a folder, so that tests can make it fail; nullptr restores it.
void SetFolderSyncForTesting(int (*sync)(int fd));

// A new file written under a hidden temporary name in the folder of its final path, and put in
// place only by Commit: the final path holds either its earlier file or the complete new one,
// also when the program is killed at any instant. The temporary is named
// ".<final name>.part-XXXXXX" (six random letters and digits), created with the permissions a
// plainly created file gets (0666 less the umask), and removed again when the object goes
// without a Commit or by RemoveUnfinishedTemporary. A kill leaves it behind; nothing else ever
// removes such a file.
class ReplacementFile {
  public:
    // Creates the temporary; IoError on failure, also when an existing file of the final name
    // could not be written (as opening it for writing would have failed).
    explicit ReplacementFile(const std::string& finalPath);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    const File& file() const { return file_; }
    // Flushes the file to the disk, closes it and renames it over the final path, then flushes
    // the folder so that the new name survives a power loss; IoError on failure, and then the
    // final path still holds its earlier file. (Where the folder cannot be flushed and the file
    // system has no hard links, an earlier file cannot be kept: the new one stays, and the run
    // still fails.)
    void Commit();

  private:
    // Gives an existing file of the final name a second, temporary name and returns it; empty
    // when there is none or the file system cannot.
    std::string KeepEarlier();

    std::string folder_, head_, prefix_, finalPath_, temporaryPath_;
    File file_;
    bool committed_ = false;
};

}  // namespace tandel
