// Helpers for the failure-injection tests: small file systems that run full, sparse files.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tandel::test {

// A tmpfs mounted on a fresh folder for the life of the object (mount options such as "size=64k",
// "nr_inodes=1", or read-only with flags = MS_RDONLY). error() is the errno of a refused mount:
// the tests skip when the machine does not let them mount.
class TmpfsMount {
  public:
    TmpfsMount(const std::string& folder, const std::string& options, unsigned long flags = 0)
        : folder_(folder) {
        if (::mkdir(folder.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + folder);
        if (::mount("tandel-test", folder.c_str(), "tmpfs", flags, options.c_str()) != 0)
            error_ = errno;
    }
    ~TmpfsMount() {
        if (error_ == 0) ::umount2(folder_.c_str(), MNT_DETACH);
        ::rmdir(folder_.c_str());
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return error_ == 0; }
    std::string error() const { return std::strerror(error_); }
    const std::string& path() const { return folder_; }
    std::string operator/(const std::string& name) const { return folder_ + "/" + name; }

  private:
    std::string folder_;
    int error_ = 0;
};

// Makes path a file of size bytes that holds only a hole.
inline void MakeSparse(const std::string& path, int64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::ftruncate(fd, size) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("cannot make " + path);
}

// Writes bytes into an existing file at offset.
inline void PokeBytes(const std::string& path, int64_t offset, const void* bytes, std::size_t n) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::pwrite(fd, bytes, n, offset) == static_cast<ssize_t>(n);
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("cannot write into " + path);
}

// The bytes the file really occupies on its disk.
inline int64_t AllocatedBytes(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return static_cast<int64_t>(st.st_blocks) * 512;
}

}  // namespace tandel::test
