#include "Files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "Output.h"
#include "Terminal.h"

namespace tandel::cli {

namespace {

// Why a file of this kind is no file to read or patch.
std::string NotRegular(mode_t mode) {
    if (S_ISDIR(mode)) return Reason(EISDIR);
    const char* kind = S_ISFIFO(mode)   ? "a fifo"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a file";
    return std::string("not a regular file (") + kind + ")";
}

int Open(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Copies everything from fd into the file copy; failures name `name` for reading, the temporary
// folder for writing.
void CopyAll(int fd, const File& copy, const std::string& name) {
    constexpr std::size_t kBuffer = std::size_t{1} << 16;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), kBuffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileFailure{name, Reason(errno)};
        }
        if (got == 0) return;
        const char* p = buffer.get();
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0) {
            const ssize_t put = ::write(copy.fd(), p, left);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) throw FileFailure{TemporaryFolder(), Reason(put < 0 ? errno : ENOSPC)};
            p += put;
            left -= static_cast<std::size_t>(put);
        }
    }
}

}  // namespace

const std::string& StandardInput() {
    static const std::string name("\0standard input", 15);
    return name;
}

const std::string& StandardOutput() {
    static const std::string name("\0standard output", 16);
    return name;
}

std::string Shown(const std::string& name) {
    if (!name.empty() && name[0] == '\0') return std::string(1, '(').append(name, 1) + ')';
    return Quote(name);
}

int Report(const FileFailure& failure) {
    return FileError(failure.name, failure.reason);
}

int64_t CheckRegularFile(const std::string& path, int flags) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw FileFailure{path, Reason(errno)};
    if (!S_ISREG(st.st_mode)) throw FileFailure{path, NotRegular(st.st_mode)};
    const int fd = Open(path, flags);
    if (fd < 0) throw FileFailure{path, Reason(errno)};
    ::close(fd);
    return st.st_size;
}

void CheckFolder(const std::string& folder, const std::string& name) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) throw FileFailure{name, Reason(errno)};
    if (!S_ISDIR(st.st_mode)) throw FileFailure{name, Reason(ENOTDIR)};
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw FileFailure{name, Reason(errno)};
}

void CheckReplaceable(const std::string& path, const std::string& name) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw FileFailure{name, Reason(errno)};
    }
    if (!S_ISREG(st.st_mode)) throw FileFailure{name, NotRegular(st.st_mode)};
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        throw FileFailure{name, Reason(errno)};
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> SizeAt(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

std::string RandomLetters(std::size_t n) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string letters;
    uint64_t x =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::getpid()) << 40);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char byte;
        if (::getrandom(&byte, 1, GRND_NONBLOCK) != 1) {
            // No entropy yet (early boot): the clock and the process id still differ per run.
            x = x * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<unsigned char>(x >> 56);
        }
        letters += kChars[byte % (sizeof kChars - 1)];
    }
    return letters;
}

File UnnamedTemporary() {
    const std::string folder = TemporaryFolder();
    int fd = Open(folder, O_RDWR | O_TMPFILE | O_EXCL);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // A file system without unnamed files: a named one, its name removed at once.
        std::string pattern = JoinPath(folder, ".tandel-cli-XXXXXX");
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(pattern.c_str());
    }
    if (fd < 0) throw FileFailure{folder, Reason(errno)};
    return File(fd);
}

PatchSource::PatchSource(const std::string& argument) : name_(argument) {
    int input = -1;
    File opened;
    if (argument == "-") {
        name_ = StandardInput();
        struct stat st;
        if (::fstat(STDIN_FILENO, &st) != 0) throw FileFailure{name_, Reason(errno)};
        if (S_ISDIR(st.st_mode)) throw FileFailure{name_, Reason(EISDIR)};
        if (S_ISREG(st.st_mode) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
            // A file given with "<": read as it is, from the start.
            path_ = "/proc/self/fd/0";
            return;
        }
        input = STDIN_FILENO;
    } else {
        struct stat st;
        if (::stat(argument.c_str(), &st) != 0) throw FileFailure{name_, Reason(errno)};
        if (S_ISREG(st.st_mode)) {
            CheckRegularFile(argument, O_RDONLY);
            path_ = argument;
            return;
        }
        // A pipe (also /dev/stdin or <(...)) is read once; a device or a folder is no patch.
        if (!S_ISFIFO(st.st_mode)) throw FileFailure{name_, NotRegular(st.st_mode)};
        opened = File(Open(argument, O_RDONLY));
        if (!opened.is_open()) throw FileFailure{name_, Reason(errno)};
        input = opened.fd();
    }
    copy_ = UnnamedTemporary();
    CopyAll(input, copy_, name_);
    path_ = "/proc/self/fd/" + std::to_string(copy_.fd());
}

std::optional<PatchSource> OpenTargetAndPatch(const std::string& target, int flags,
                                              const std::string& patch) {
    bool failed = false;
    try {
        CheckRegularFile(target, flags);
    } catch (const FileFailure& f) {
        Report(f);
        failed = true;
    }
    std::optional<PatchSource> source;
    try {
        source.emplace(patch);
    } catch (const FileFailure& f) {
        Report(f);
        failed = true;
    }
    if (failed) return std::nullopt;
    return source;
}

}  // namespace tandel::cli
