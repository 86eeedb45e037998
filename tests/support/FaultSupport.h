// Helpers for the failure-injection tests: small file systems that run full, sparse files.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "TestSupport.h"

namespace tandel::test {

#ifdef _WIN32

// Windows has no tmpfs: the object is never mounted, and the tests that need one skip.
class TmpfsMount {
  public:
    TmpfsMount(const std::string& folder, const std::string&, unsigned long = 0)
        : folder_(folder) {}
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return false; }
    std::string error() const { return "this system has no tmpfs"; }
    const std::string& path() const { return folder_; }
    std::string operator/(const std::string& name) const { return folder_ + "/" + name; }

  private:
    std::string folder_;
};

#else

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

// Fills the mounted file system until it is full, then frees `pages` pages of 4 KiB again.
inline void FillUp(const TmpfsMount& mount, int pages) {
    const std::string kept = mount / "kept-free";
    const std::string filler = mount / "filler";
    const std::string page(4096, 'x');
    auto fill = [&](const std::string& path, int limit) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + path);
        for (int i = 0; i != limit; ++i)
            if (::write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size())) break;
        ::close(fd);
    };
    fill(kept, pages);
    fill(filler, -1);
    ::unlink(kept.c_str());
}

// True when both files hold the same bytes; read in large steps, so that files of many GiB
// (sparse ones on a tmpfs in particular) compare in seconds.
inline bool SameBytes(const std::string& a, const std::string& b) {
    int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    constexpr std::size_t kStep = std::size_t{1} << 20;
    std::unique_ptr<char[]> ba(new char[kStep]), bb(new char[kStep]);
    while (same) {
        const ssize_t na = ::read(fa, ba.get(), kStep);
        const ssize_t nb = ::read(fb, bb.get(), kStep);
        same = na == nb && na >= 0 && std::memcmp(ba.get(), bb.get(), std::size_t(na)) == 0;
        if (na <= 0) break;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

// The folder's entries by name, each with its inode and kind, and the size and a hash of a
// file's contents or the target of a link: equal listings mean nothing was added, removed or
// replaced, and a failure message stays short.
inline std::map<std::string, std::string> FolderEntries(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0) throw std::runtime_error("cannot stat " + folder);
        std::string what = "inode " + std::to_string(st.st_ino) + ", ";
        if (S_ISLNK(st.st_mode)) {
            what += "link to " + std::filesystem::read_symlink(e.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            what += "folder";
        } else {
            const std::string text = ReadText(e.path());
            what += std::to_string(text.size()) + " bytes, hash " +
                    std::to_string(std::hash<std::string>()(text));
        }
        entries[e.path().filename()] = what;
    }
    return entries;
}

#endif  // _WIN32

// Runs a run as Start does: the text of the error that ended it, or "" when none did.
template <class F>
std::string ErrorTextOf(F&& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// True when the host was shown an information message, that is a run's success.
inline bool ShowedSuccess(const RecordingHost& host) {
    for (const auto& m : host.messages)
        if (m.type == MessageType::Information) return true;
    return false;
}

}  // namespace tandel::test
