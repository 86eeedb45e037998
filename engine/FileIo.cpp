#include "FileIo.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RunError.h"

namespace tandel {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

void File::Close() {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) ThrowErrno(errno);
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
    if (fd < 0) ThrowErrno(errno);
    return File(fd);
}

}  // namespace

File OpenForRead(const std::string& path) {
    return OpenWith(path, O_RDONLY);
}

File OpenForUpdate(const std::string& path) {
    return OpenWith(path, O_RDWR);
}

File OpenKeepingError(File (*open)(const std::string&), const std::string& path,
                      std::exception_ptr& error) {
    try {
        return open(path);
    } catch (const RunError&) {
        error = std::current_exception();
        return File();
    }
}

File CreateForWrite(const std::string& path) {
    return OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

off_t SizeOf(const File& file) {
    struct stat st;
    if (::fstat(file.fd(), &st) != 0) ThrowErrno(errno);
    return st.st_size;
}

std::size_t ReadUpTo(const File& file, void* buffer, std::size_t n) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(file.fd(), p + done, n - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t PreadUpTo(const File& file, void* buffer, std::size_t n, off_t offset) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(file.fd(), p + done, n - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void WriteAll(const File& file, const void* buffer, std::size_t n) {
    auto* p = static_cast<const char*>(buffer);
    while (n > 0) {
        ssize_t put = ::write(file.fd(), p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno);
        }
        if (put == 0) throw IoError(kDiskFull);
        p += put;
        n -= static_cast<std::size_t>(put);
    }
}

void PwriteAll(const File& file, const void* buffer, std::size_t n, off_t offset) {
    auto* p = static_cast<const char*>(buffer);
    while (n > 0) {
        ssize_t put = ::pwrite(file.fd(), p, n, offset);
        if (put < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno);
        }
        if (put == 0) throw IoError(kDiskFull);
        p += put;
        offset += put;
        n -= static_cast<std::size_t>(put);
    }
}

void TruncateTo(const File& file, off_t size) {
    int rc;
    do {
        rc = ::ftruncate(file.fd(), size);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) ThrowErrno(errno);
}

void StartWriteBack(const File& file, off_t offset, off_t n) {
    ::sync_file_range(file.fd(), offset, n, SYNC_FILE_RANGE_WRITE);
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

namespace {

constexpr std::size_t kNameMax = 255;  // the longest file name the system takes, in bytes
constexpr const char kPartTag[] = ".part-";
constexpr std::size_t kRandomLength = 6;

// Six random letters and digits for a temporary name.
std::string RandomTag() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomLength];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet (early boot): the clock and the process id still differ per attempt.
        uint64_t x =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<uint64_t>(::getpid()) << 40);
        for (auto& b : bytes) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string tag;
    for (unsigned char b : bytes) tag += kChars[b % (sizeof kChars - 1)];
    return tag;
}

// The start of every temporary name for finalName: "." and finalName, cut so that the whole
// name fits the system's limit (never inside a UTF-8 sequence), then ".part-".
std::string TemporaryPrefix(const std::string& finalName) {
    const std::size_t room = kNameMax - 1 - (sizeof kPartTag - 1) - kRandomLength;
    std::size_t keep = std::min(room, finalName.size());
    while (keep > 0 && keep < finalName.size() &&
           (static_cast<unsigned char>(finalName[keep]) & 0xC0) == 0x80)
        --keep;
    std::string prefix(1, '.');
    prefix.append(finalName, 0, keep);
    return prefix.append(kPartTag);
}

// Files a signal handler removes, and the note it prints, kept in fixed buffers since a handler
// may neither allocate nor follow a string that is being changed. Slot 0 holds the temporary
// being written, slot 1 the earlier file's second name while a new one takes its place.
struct SignalSlot {
    char text[4096];
    std::atomic<bool> set{false};

    void Put(const std::string& value) {
        set.store(false);
        if (value.size() >= sizeof text) return;
        std::memcpy(text, value.c_str(), value.size() + 1);
        set.store(true);
    }
    void Clear() { set.store(false); }
};
SignalSlot unfinished[2];
SignalSlot interruptNote;

int (*folderSync)(int) = ::fsync;

// Flushes a folder's entries to the disk: 0, or the error of a folder that could not be
// flushed. A folder that cannot be opened for it, or a file system that does not flush folders,
// leaves its entries to the system's own write-back.
int SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int rc;
    do {
        rc = folderSync(fd);
    } while (rc != 0 && errno == EINTR);
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return err == EINVAL || err == EROFS || err == ENOTSUP ? 0 : err;
}

}  // namespace

File OpenNamelessFile(const std::string& folder) {
    const int fd = OpenDescriptor(folder, O_TMPFILE | O_RDWR | O_EXCL, 0600);
    if (fd >= 0) return File(fd);
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (errno != EOPNOTSUPP && errno != EISDIR) ThrowErrno(errno);
    for (int attempt = 0;; ++attempt) {
        const std::string candidate = folder + "/.tandel-" + RandomTag();
        const int named = OpenDescriptor(candidate, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (named >= 0) {
            File file(named);
            if (::unlink(candidate.c_str()) != 0) ThrowErrno(errno);
            return file;
        }
        if (errno != EEXIST || attempt == 100) ThrowErrno(errno);
    }
}

namespace {

// Holds SIGINT, SIGTERM and SIGHUP back while it lives; one that arrived meanwhile is handled
// when it goes.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
        ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t saved_;
};

void EndBySignal(int signal) {
    if (interruptNote.set.load()) {
        const std::size_t n = std::strlen(interruptNote.text);
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, interruptNote.text, n);
    }
    RemoveUnfinishedTemporary();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void RemoveUnfinishedTemporary() {
    for (SignalSlot& slot : unfinished)
        if (slot.set.exchange(false)) ::unlink(slot.text);
}

void SetInterruptNote(const std::string& text) {
    interruptNote.Put(text);
}

void ClearInterruptNote() {
    interruptNote.Clear();
}

void PrepareSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller told this program to ignore (nohup, a script's background job)
        // stays ignored.
        struct sigaction current = {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = EndBySignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    // A file-size limit then fails the write with EFBIG, which the run reports, instead of
    // ending the program with the temporary left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

void SetFolderSyncForTesting(int (*sync)(int fd)) {
    folderSync = sync ? sync : ::fsync;
}

ReplacementFile::ReplacementFile(const std::string& finalPath) : finalPath_(finalPath) {
    const std::size_t slash = finalPath.find_last_of('/');
    head_ = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    folder_ = head_.empty() ? "." : head_;
    prefix_ = TemporaryPrefix(finalPath.substr(head_.size()));
    // Opening an existing file for writing would have been refused; renaming over it would not.
    if (::faccessat(AT_FDCWD, finalPath.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
        ThrowErrno(EACCES);
    for (int attempt = 0;; ++attempt) {
        const std::string candidate = head_ + prefix_ + RandomTag();
        // A signal that ends the program between the creation and the note would leave the
        // temporary behind: it waits until the name is noted.
        const SignalsHeld held;
        const int fd = OpenDescriptor(candidate, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            file_ = File(fd);
            temporaryPath_ = candidate;
            unfinished[0].Put(candidate);
            return;
        }
        if (errno != EEXIST || attempt == 100) ThrowErrno(errno);
    }
}

ReplacementFile::~ReplacementFile() {
    if (committed_ || temporaryPath_.empty()) return;
    ::unlink(temporaryPath_.c_str());
    unfinished[0].Clear();
}

std::string ReplacementFile::KeepEarlier() {
    struct stat st;
    if (::lstat(finalPath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = head_ + prefix_ + RandomTag();
        const SignalsHeld held;
        if (::link(finalPath_.c_str(), candidate.c_str()) == 0) {
            unfinished[1].Put(candidate);
            return candidate;
        }
        if (errno != EEXIST) break;  // a file system without hard links
    }
    return {};
}

void ReplacementFile::Commit() {
    int rc;
    do {
        rc = ::fsync(file_.fd());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) ThrowErrno(errno);
    file_.Close();
    // The earlier file keeps a second name until the new one's name is safely on the disk.
    struct stat st;
    const bool hadEarlier = ::lstat(finalPath_.c_str(), &st) == 0;
    const std::string earlier = KeepEarlier();
    if (::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
        const int err = errno;
        if (!earlier.empty()) ::unlink(earlier.c_str());
        unfinished[1].Clear();
        ThrowErrno(err);
    }
    committed_ = true;
    unfinished[0].Clear();
    if (const int err = SyncFolder(folder_); err != 0) {
        // The new name may not survive a power loss: the earlier file goes back in place (or the
        // new one goes, when there was none), and the run fails.
        if (!earlier.empty())
            ::rename(earlier.c_str(), finalPath_.c_str());
        else if (!hadEarlier)
            ::unlink(finalPath_.c_str());
        unfinished[1].Clear();
        SyncFolder(folder_);
        ThrowErrno(err);
    }
    if (!earlier.empty()) ::unlink(earlier.c_str());
    unfinished[1].Clear();
}

}  // namespace tandel
