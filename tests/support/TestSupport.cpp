#include "TestSupport.h"

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tandel::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tandel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

Bytes RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

void RecordingHost::ShowMessage(MessageType type, const std::string& text) {
    Message m{type, text};
    if (onMessage) onMessage(m);
    messages.push_back(m);
}

std::optional<std::string> RecordingHost::PickFolder() {
    ++folderRequests;
    return folder;
}

void RecordingHost::ProcessEvents() {
    ++eventCalls;
    if (onEvents) onEvents(eventCalls);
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

}  // namespace tandel::test

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tandel::test {

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd) {
    TempDir capture;
    const std::string outPath = capture / "out", errPath = capture / "err";
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = ::open("/dev/null", O_RDONLY);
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
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(outPath), ReadText(errPath)};
}

}  // namespace tandel::test
