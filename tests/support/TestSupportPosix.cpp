// The POSIX side of the test helpers.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "TestSupport.h"

namespace tandel::test {

namespace {

// The undo data of the applications the tests run goes to a folder of the tests' own, not the
// user's state folder (a test of undo data points it elsewhere again).
const bool kStateFolderForTests = [] {
    const std::string folder =
        (std::filesystem::temp_directory_path() / "tandel-test-state").string();
    return ::setenv("XDG_STATE_HOME", folder.c_str(), 1) == 0;
}();

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tandel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

int OpenDescriptorCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
        --n;  // the listing's own descriptor
    }
    return n;
}

TemporaryFolderAt::TemporaryFolderAt(const std::string& folder) {
    if (const char* now = std::getenv("TMPDIR")) saved_ = now;
    ::setenv("TMPDIR", folder.c_str(), 1);
}

TemporaryFolderAt::~TemporaryFolderAt() {
    if (saved_)
        ::setenv("TMPDIR", saved_->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

StateFolderAt::StateFolderAt(const std::string& folder) : folder_(folder) {
    if (const char* now = std::getenv("XDG_STATE_HOME")) saved_ = now;
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
}

StateFolderAt::~StateFolderAt() {
    if (saved_)
        ::setenv("XDG_STATE_HOME", saved_->c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

std::string StateFolderAt::UndoFolder() const {
    return folder_ + "/tandel/undo";
}

std::string NoSuchFolderText() {
    return "File not found";
}

int NoSuchFolderError() {
    return ENOENT;
}

bool ReadersKeepWritersOut() {
    return false;
}

bool ListsOpenFiles() {
    return true;
}

std::size_t NamesOfOpenNamelessFiles(std::size_t) {
    return 0;
}

bool MakeFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
    return true;
}

void WriteIntoFifo(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t put = ::write(fd, text.data(), text.size());
    (void)put;
    ::close(fd);
}

std::vector<std::string> OpenFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    const std::string start = std::filesystem::canonical(folder).string() + "/";
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.compare(0, start.size(), start) == 0) files.push_back(target);
    }
    return files;
}

namespace {

// Runs argv in cwd with the descriptor `in` as its standard input (closed here once the program
// has it; -1 when it could not be opened, and the program then does not start), its output and
// errors captured; feed, when given, runs here while the program runs.
ProgramResult RunWithInput(const std::vector<std::string>& argv, const std::string& cwd, int in,
                           const std::function<void()>& feed) {
    TempDir capture;
    const std::string outPath = capture / "out", errPath = capture / "err";
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || in < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (in >= 0) ::close(in);
    if (feed) feed();
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(outPath), ReadText(errPath)};
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::string& input) {
    return RunWithInput(argv, cwd,
                        ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY | O_CLOEXEC),
                        nullptr);
}

ProgramResult RunProgramWithPipe(const std::vector<std::string>& argv, const std::string& cwd,
                                 const std::string& text) {
    // Both ends close in the program, where the reading end is its standard input by then.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    return RunWithInput(argv, cwd, ends[0], [&] {
        // A program that stops reading early must not end the test.
        struct sigaction ignore = {}, before = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &before);
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t put = ::write(ends[1], text.data() + done, text.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        ::close(ends[1]);
        ::sigaction(SIGPIPE, &before, nullptr);
    });
}

}  // namespace tandel::test
