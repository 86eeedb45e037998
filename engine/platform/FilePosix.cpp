/*
 * Carries out the file operations on Linux with raw descriptors. A File owns its descriptor and
 * closes it once; moving a File hands the descriptor over. Opening goes through OpenDescriptor,
 * and reads and writes through MoveAll, which repeats partial and interrupted calls and raises
 * errors through the File, so that they concern the role it was given. ReadUpTo, WriteAll and
 * ReadNow move the descriptor's position, while the calls that take an offset leave it alone, so
 * both kinds can be mixed on one file. Copying tries a clone, then the kernel, then a buffer.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include <cerrno>
#include <cstdlib>

#include "Paths.h"
#include "RunError.h"
#include "platform/File.h"
#include "platform/Random.h"

namespace tandel {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // An error of this close is dropped, as in the destructor, since neither may throw. Code
        // that must hear of a late write error calls Close first.
        if (native_ >= 0) ::close(native_);
        native_ = other.native_;
        role_ = other.role_;
        folder_ = std::move(other.folder_);
        // With both objects holding the number, the second close could hit an unrelated file that
        // had been given it since.
        other.native_ = kNone;
    }
    return *this;
}

File::~File() {
    if (native_ >= 0) ::close(native_);
}

void File::Close() {
    if (native_ < 0) return;
    int fd = native_;
    // Cleared before the close: Fail throws, and the destructor must not then close the number
    // again.
    native_ = kNone;
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) Fail(errno);
}

namespace {

// open() with close-on-exec, again after an interruption; -1 with errno on failure.
int OpenDescriptor(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

File OpenWith(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = OpenDescriptor(path, flags, mode);
    // No File exists yet to carry a role, so the error is thrown from the number alone.
    if (fd < 0) ThrowSystemError(errno);
    return File(fd);
}

FileInfo::Kind KindOf(mode_t mode) {
    using Kind = FileInfo::Kind;
    return S_ISREG(mode)    ? Kind::Regular
           : S_ISDIR(mode)  ? Kind::Folder
           : S_ISFIFO(mode) ? Kind::Fifo
           : S_ISCHR(mode)  ? Kind::CharacterDevice
           : S_ISBLK(mode)  ? Kind::BlockDevice
           : S_ISSOCK(mode) ? Kind::Socket
                            : Kind::Other;
}

}  // namespace

File OpenForRead(const std::string& path) {
    return OpenWith(path, O_RDONLY);
}

File OpenForUpdate(const std::string& path) {
    return OpenWith(path, O_RDWR);
}

File CreateForWrite(const std::string& path) {
    // The process's umask takes its bits off 0666: with 022 a new file gets 0644. A file that
    // exists keeps its mode.
    return OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

int64_t SizeOf(const File& file) {
    struct stat st;
    if (::fstat(file.native(), &st) != 0) file.Fail(errno);
    return st.st_size;
}

int64_t PositionOf(const File& file) {
    // On a pipe lseek fails with -1, which is the answer promised for a file without a position.
    return ::lseek(file.native(), 0, SEEK_CUR);
}

namespace {

// Calls transfer(at, left, done) (a read or write of up to left bytes at at, done bytes into the
// whole) until n bytes are moved, again after an interrupted call; stops early when it moves
// none. The bytes moved; an error is the file's.
template <class Char, class Transfer>
std::size_t MoveAll(const File& file, Char* buffer, std::size_t n, Transfer transfer) {
    std::size_t done = 0;
    while (done < n) {
        // With n = 10 and a first call that moves 6, the next one gets buffer + 6, left = 4 and
        // done = 6.
        const ssize_t moved = transfer(buffer + done, n - done, done);
        if (moved < 0) {
            if (errno == EINTR) continue;
            file.Fail(errno);
        }
        // Zero is the end of the file for a read; the writers see the short count and report a
        // full disk.
        if (moved == 0) break;
        done += static_cast<std::size_t>(moved);
    }
    return done;
}

}  // namespace

std::size_t ReadUpTo(const File& file, void* buffer, std::size_t n) {
    // The count done goes unused here, because read itself advances the descriptor's position.
    return MoveAll(
        file, static_cast<char*>(buffer), n,
        [&](char* at, std::size_t left, std::size_t) { return ::read(file.native(), at, left); });
}

std::size_t PreadUpTo(const File& file, void* buffer, std::size_t n, int64_t offset) {
    return MoveAll(file, static_cast<char*>(buffer), n,
                   [&](char* at, std::size_t left, std::size_t done) {
                       // pread leaves the position alone, so each repeated call has to add what is
                       // already done to the offset.
                       return ::pread(file.native(), at, left, offset + static_cast<off_t>(done));
                   });
}

void WriteAll(const File& file, const void* buffer, std::size_t n) {
    const auto write = [&](const char* at, std::size_t left, std::size_t) {
        return ::write(file.native(), at, left);
    };
    // A write that takes no byte: no room left.
    if (MoveAll(file, static_cast<const char*>(buffer), n, write) < n) file.FailWithCode(kDiskFull);
}

void PwriteAll(const File& file, const void* buffer, std::size_t n, int64_t offset) {
    const auto write = [&](const char* at, std::size_t left, std::size_t done) {
        return ::pwrite(file.native(), at, left, offset + static_cast<off_t>(done));
    };
    if (MoveAll(file, static_cast<const char*>(buffer), n, write) < n) file.FailWithCode(kDiskFull);
}

void TruncateTo(const File& file, int64_t size) {
    int rc;
    do {
        // A size past the present end lengthens the file, and the added part reads as zeros.
        rc = ::ftruncate(file.native(), size);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) file.Fail(errno);
}

void StartWriteBack(const File& file, int64_t offset, int64_t n) {
    ::sync_file_range(file.native(), offset, n, SYNC_FILE_RANGE_WRITE);
}

void AdviseSequential(const File& file) {
    ::posix_fadvise(file.native(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void AdviseWillNeed(const File& file, int64_t offset, int64_t n) {
    ::posix_fadvise(file.native(), offset, n, POSIX_FADV_WILLNEED);
}

bool HasHoles(const File& file) {
    struct stat st;
    // st_blocks counts units of 512 bytes whatever the file system's block size. A file of 1048576
    // bytes with 8 blocks holds 4096 and has holes; one of 100 bytes with 8 blocks has none.
    return ::fstat(file.native(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_blocks) * 512 < static_cast<uint64_t>(st.st_size);
}

ReadNowResult ReadNow(const File& file, void* buffer, std::size_t n) {
    for (;;) {
        iovec part{buffer, n};
        // Offset -1 means the current position, which then advances as with read. When only part
        // of the range is cached, fewer than n bytes may come back before the end of the file.
        const ssize_t got = ::preadv2(file.native(), &part, 1, -1, RWF_NOWAIT);
        if (got >= 0) return {ReadNowResult::Kind::Read, static_cast<std::size_t>(got)};
        if (errno == EAGAIN) return {ReadNowResult::Kind::NotReady, 0};
        if (errno == EINTR) continue;
        // These three errors say that this way of reading is not supported; others are real
        // failures of the file.
        if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) file.Fail(errno);
        return {ReadNowResult::Kind::CannotTell, 0};
    }
}

bool InfoAt(const std::string& path, FileInfo& info, int& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    info = {KindOf(st.st_mode), static_cast<int64_t>(st.st_size)};
    return true;
}

bool InfoOf(const File& file, FileInfo& info) {
    struct stat st;
    if (::fstat(file.native(), &st) != 0) return false;
    info = {KindOf(st.st_mode), static_cast<int64_t>(st.st_size)};
    return true;
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

void RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

int WriteAccess(const std::string& path) {
    struct stat st;
    // Making a file in a folder takes search permission as well as write. If stat fails, the plain
    // check below fails too and supplies the error number.
    const int mode = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK;
    // AT_EACCESS checks with the effective user and group, as open does; plain access uses the
    // real ones.
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // An inode number is unique only within its device, so both must match. Two hard links to one
    // file count as the same; a path that cannot be examined gives false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool StandardOutputIs(const std::string& path) {
    struct stat out, file;
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &file) == 0 &&
           out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

std::string StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative value is ignored, and HOME decides as if the variable were unset.
    if (state != nullptr && state[0] == '/') return state;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return "";
    return std::string(home) + "/.local/state";
}

int MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

std::string AbsolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

void CopyWholeFile(const File& from, const File& to) {
    // A clone shares the blocks (Btrfs, XFS); nothing is copied until either file changes.
    if (::ioctl(to.native(), FICLONE, from.native()) == 0) return;
    // Whatever the reason the clone was refused, it only means copying the bytes instead.
    CopyInto(from, to, 0);
}

int64_t CopyInto(const File& from, const File& to, int64_t at) {
    // The kernel copies, with no trip through this program's memory where it can.
    const int64_t size = SizeOf(from);
    int64_t done = 0;
    while (done < size) {
        // The offsets are local copies, so neither file's position moves, and a repeated call
        // starts from done: with at = 100 and done = 4096, it reads at 4096 and writes at 4196.
        loff_t in = done, out = at + done;
        const ssize_t n = ::copy_file_range(from.native(), &in, to.native(), &out,
                                            static_cast<std::size_t>(size - done), 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // n == 0 is tested before errno, which means something only after a negative result. The
        // listed errors leave the rest to the buffer loop, which goes on from done.
        if (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)
            break;
        // Which file failed cannot be told; the copy is written, so it is blamed.
        to.Fail(errno);
    }
    // What is left, through a buffer.
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    for (;;) {
        // Reading runs to the real end, not to size, so a source that reports size 0 but has data
        // is still copied. After a complete kernel copy, the first read gives 0 and ends the loop.
        const std::size_t got = PreadUpTo(from, buffer.get(), kPiece, done);
        if (got == 0) return done;
        PwriteAll(to, buffer.get(), got, at + done);
        done += static_cast<int64_t>(got);
    }
}

File OpenNamelessFile(const std::string& folder) {
    // This File is never opened; it only lends its role and folder to the errors below.
    File file;
    file.Concerns(FileRole::Temporary, folder);
    // With O_TMPFILE the path is the folder, and O_EXCL keeps the file from being linked to a name
    // later.
    const int fd = OpenDescriptor(folder, O_TMPFILE | O_RDWR | O_EXCL, 0600);
    if (fd >= 0) {
        File made(fd);
        made.Concerns(FileRole::Temporary, folder);
        return made;
    }
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (errno != EOPNOTSUPP && errno != EISDIR) file.Fail(errno);
    for (int attempt = 0;; ++attempt) {
        const std::string candidate = folder + "/.tandel-" + platform::RandomLetters(6);
        // Here O_EXCL refuses a name that is already taken, even by a link, so no existing file is
        // opened.
        const int named = OpenDescriptor(candidate, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (named >= 0) {
            File made(named);
            made.Concerns(FileRole::Temporary, folder);
            // The data lives on through the open descriptor, and the system frees it at the last
            // close.
            if (::unlink(candidate.c_str()) != 0) made.Fail(errno);
            return made;
        }
        // Only a taken name is worth another try, and attempts 0 to 100 make 101 at most.
        if (errno != EEXIST || attempt == 100) file.Fail(errno);
    }
}

std::string PathOfNamelessFile(const File& file) {
    // "self" is whichever process opens the path, so it works only within this one. Opening it
    // gives a separate position that starts at 0.
    return "/proc/self/fd/" + std::to_string(file.native());
}

File StandardInputFile() {
    // The copy has its own number, so closing it leaves standard input open, but the two share one
    // position.
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) ThrowSystemError(errno);
    return File(fd);
}

std::string StandardInputPath() {
    struct stat st;
    // Opening the path again starts at byte 0, so input already partly read would give its first
    // bytes twice; hence the test of the position.
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
        ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0)
        return "/proc/self/fd/0";
    return "";
}

}  // namespace tandel
