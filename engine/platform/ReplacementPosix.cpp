#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "RunError.h"
#include "platform/Random.h"
#include "platform/Replacement.h"

namespace tandel {

namespace {

// open() with close-on-exec, again after an interruption; -1 with errno on failure.
int OpenDescriptor(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Files a signal handler removes, and the note it prints, kept in fixed buffers since a handler
// may neither allocate nor follow a string that is being changed. Slot 0 holds the temporary
// being written, slot 1 the earlier file's second name while a new one takes its place, slot 2
// a finished file on its way elsewhere (RemoveOnSignal), slot 3 a second temporary written
// while the first is open (two files committed together).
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
SignalSlot unfinished[4];
SignalSlot interruptNote;

int (*folderSync)(int) = ::fsync;
int (*hardLink)(const char*, const char*) = ::link;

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

namespace {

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

SignalsHeld::SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void RemoveUnfinishedTemporary() {
    for (SignalSlot& slot : unfinished)
        if (slot.set.exchange(false)) ::unlink(slot.text);
}

void RemoveOnSignal(const std::string& path) {
    unfinished[2].Put(path);
}

void ForgetOnSignal() {
    unfinished[2].Clear();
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

void SetHardLinkForTesting(int (*link)(const char* from, const char* to)) {
    hardLink = link ? link : ::link;
}

ReplacementFile::ReplacementFile(const std::string& finalPath) : finalPath_(finalPath) {
    const std::size_t slash = finalPath.find_last_of('/');
    head_ = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    folder_ = head_.empty() ? "." : head_;
    prefix_ = TemporaryPrefix(finalPath.substr(head_.size()));
    // Opening an existing file for writing would have been refused; renaming over it would not.
    if (::faccessat(AT_FDCWD, finalPath.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
        ThrowSystemError(EACCES);
    for (int attempt = 0;; ++attempt) {
        const std::string candidate = head_ + prefix_ + platform::RandomLetters(6);
        // A signal that ends the program between the creation and the note would leave the
        // temporary behind: it waits until the name is noted.
        const SignalsHeld held;
        const int fd = OpenDescriptor(candidate, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            file_ = File(fd);
            temporaryPath_ = candidate;
            slot_ = unfinished[0].set.load() ? 3 : 0;
            unfinished[slot_].Put(candidate);
            return;
        }
        if (errno != EEXIST || attempt == 100) ThrowSystemError(errno);
    }
}

ReplacementFile::~ReplacementFile() {
    if (committed_ || temporaryPath_.empty()) return;
    ::unlink(temporaryPath_.c_str());
    unfinished[slot_].Clear();
}

namespace {

// Copies the file at from into a new file at to, which must not be there; 0 or the system's
// error number (and then to is not left).
int CopyInto(const std::string& from, const std::string& to) {
    const int in = OpenDescriptor(from, O_RDONLY, 0);
    if (in < 0) return errno;
    const int out = OpenDescriptor(to, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    char buffer[1 << 16];
    int err = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) err = errno;
            break;
        }
        for (ssize_t put = 0; put < got && err == 0;) {
            const ssize_t n = ::write(out, buffer + put, static_cast<std::size_t>(got - put));
            if (n > 0)
                put += n;
            else if (n < 0 && errno != EINTR)
                err = errno;
            else if (n == 0)
                err = ENOSPC;
        }
        if (err != 0) break;
    }
    ::close(in);
    if (::close(out) != 0 && err == 0) err = errno;
    if (err != 0) ::unlink(to.c_str());
    return err;
}

}  // namespace

std::string ReplacementFile::KeepEarlier() {
    struct stat st;
    if (::lstat(finalPath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = head_ + prefix_ + platform::RandomLetters(6);
        const SignalsHeld held;
        if (hardLink(finalPath_.c_str(), candidate.c_str()) == 0) {
            unfinished[1].Put(candidate);
            return candidate;
        }
        if (errno == EEXIST) continue;
        // A file system without hard links: the earlier file is copied aside instead.
        unfinished[1].Put(candidate);
        if (CopyInto(finalPath_, candidate) == 0) return candidate;
        unfinished[1].Clear();
        break;
    }
    return {};
}

void ReplacementFile::Commit() {
    int rc;
    do {
        rc = ::fsync(file_.native());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) ThrowSystemError(errno);
    file_.Close();
    // The earlier file keeps a second name (or a copy, without hard links) until the new one's
    // name is safely on the disk.
    struct stat st;
    const bool hadEarlier = ::lstat(finalPath_.c_str(), &st) == 0;
    const std::string earlier = KeepEarlier();
    if (::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
        const int err = errno;
        if (!earlier.empty()) ::unlink(earlier.c_str());
        unfinished[1].Clear();
        ThrowSystemError(err);
    }
    committed_ = true;
    unfinished[slot_].Clear();
    if (const int err = SyncFolder(folder_); err != 0) {
        // The new name may not survive a power loss: the earlier file goes back in place (or the
        // new one goes, when there was none), and the run fails.
        if (!earlier.empty())
            ::rename(earlier.c_str(), finalPath_.c_str());
        else if (!hadEarlier)
            ::unlink(finalPath_.c_str());
        unfinished[1].Clear();
        SyncFolder(folder_);
        ThrowSystemError(err);
    }
    if (!earlier.empty()) ::unlink(earlier.c_str());
    unfinished[1].Clear();
}

void ReplacementFile::CommitWith(ReplacementFile& second) {
    struct stat st;
    const auto absent = [&st](const std::string& path) {
        return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
    };
    if (folder_ != second.folder_ || !absent(finalPath_) || !absent(second.finalPath_)) {
        Commit();
        second.Commit();
        return;
    }
#ifdef __linux__
    // Both files go to the disk before either flush waits, so that the first flush's journal
    // commit takes the second's blocks along and the second finds little left to wait for.
    for (ReplacementFile* f : {this, &second})
        ::sync_file_range(f->file_.native(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    for (ReplacementFile* f : {this, &second}) {
        int rc;
        do {
            rc = ::fsync(f->file_.native());
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) ThrowSystemError(errno);
        f->file_.Close();
    }
    // Neither final path held a file: a failure takes away what was put in place, and the
    // temporaries not yet renamed go with their objects.
    const auto takeBack = [&](int err) {
        for (ReplacementFile* f : {this, &second})
            if (f->committed_) ::unlink(f->finalPath_.c_str());
        SyncFolder(folder_);
        ThrowSystemError(err);
    };
    for (ReplacementFile* f : {this, &second}) {
        if (::rename(f->temporaryPath_.c_str(), f->finalPath_.c_str()) != 0) takeBack(errno);
        f->committed_ = true;
        unfinished[f->slot_].Clear();
    }
    if (const int err = SyncFolder(folder_); err != 0) takeBack(err);
}

}  // namespace tandel
