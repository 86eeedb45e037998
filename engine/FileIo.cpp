#include "FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

File OpenWith(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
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

}  // namespace tandel
