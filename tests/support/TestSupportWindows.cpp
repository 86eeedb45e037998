// The Windows side of the test helpers.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "platform/File.h"
#include "platform/Random.h"

namespace tandel::test {

namespace {

// The undo data of the applications the tests run goes to a folder of the tests' own, not the
// user's (a test of undo data points it elsewhere again).
const bool kStateFolderForTests = [] {
    const std::string folder =
        (std::filesystem::temp_directory_path() / "tandel-test-state").string();
    return ::_putenv_s("LOCALAPPDATA", folder.c_str()) == 0;
}();

}  // namespace

namespace {

std::wstring Wide(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}

// A command line that CommandLineToArgvW, as the C run-time, splits back into argv.
std::wstring CommandLine(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& argument : argv) {
        if (!line.empty()) line += L' ';
        line += L'"';
        std::size_t backslashes = 0;
        for (wchar_t c : Wide(argument)) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, L'\\');
        line += L'"';
    }
    return line;
}

HANDLE Inheritable(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    return handle;
}

}  // namespace

TempDir::TempDir() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = TemporaryFolder() + "\\tandel-test-" + platform::RandomLetters(6);
        if (::CreateDirectoryW(Wide(path_).c_str(), nullptr)) return;
    }
    throw std::runtime_error("cannot make a temporary folder");
}

int OpenDescriptorCount() {
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return static_cast<int>(count);
}

TemporaryFolderAt::TemporaryFolderAt(const std::string& folder) {
    if (const char* now = std::getenv("TMP")) saved_ = now;
    ::SetEnvironmentVariableW(L"TMP", Wide(folder).c_str());
}

TemporaryFolderAt::~TemporaryFolderAt() {
    ::SetEnvironmentVariableW(L"TMP", saved_ ? Wide(*saved_).c_str() : nullptr);
}

StateFolderAt::StateFolderAt(const std::string& folder) : folder_(folder) {
    if (const char* now = std::getenv("LOCALAPPDATA")) saved_ = now;
    ::_putenv_s("LOCALAPPDATA", folder.c_str());
}

StateFolderAt::~StateFolderAt() {
    ::_putenv_s("LOCALAPPDATA", saved_ ? saved_->c_str() : "");
}

std::string StateFolderAt::UndoFolder() const {
    return folder_ + "\\tandel\\undo";
}

std::string NoSuchFolderText() {
    return "Invalid filename";
}

int NoSuchFolderError() {
    return ERROR_PATH_NOT_FOUND;
}

bool ReadersKeepWritersOut() {
    return true;
}

bool ListsOpenFiles() {
    return false;
}

std::size_t NamesOfOpenNamelessFiles(std::size_t open) {
    return open;
}

bool MakeFifo(const std::string&) {
    // The system's named pipes live in a namespace of their own, not among the files.
    return false;
}

void WriteIntoFifo(const std::string&, const std::string&) {}

std::vector<std::string> OpenFilesIn(const std::string&) {
    // The system lists no process's open files.
    return {};
}

namespace {

// Runs argv in cwd with in as its standard input (handed over: closed here once the program has
// it), its output and errors captured; feed, when given, runs beside the program until it ends.
ProgramResult RunWithInput(const std::vector<std::string>& argv, const std::string& cwd, HANDLE in,
                           const std::function<void()>& feed) {
    TempDir capture;
    const std::string outPath = capture / "out", errPath = capture / "err";
    HANDLE out = Inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = Inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::wstring line = CommandLine(argv);
    const std::wstring folder = Wide(cwd);
    bool started = false;
    DWORD startError = 0;
    // A busy machine can refuse a start for want of resources for a moment; another try then
    // tells that apart from a program that cannot start at all.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) ::Sleep(500);
        started =
            ::CreateProcessW(Wide(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             cwd.empty() ? nullptr : folder.c_str(), &startup, &process);
        startError = started ? 0 : ::GetLastError();
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    ::CloseHandle(in);
    // Without a program the feed's writes fail at once: no one holds the reading end.
    std::thread feeder;
    if (feed) feeder = std::thread(feed);
    if (started) ::WaitForSingleObject(process.hProcess, INFINITE);
    if (feeder.joinable()) feeder.join();
    if (!started) return {-1, "", "CreateProcessW failed with error " + std::to_string(startError)};
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    return {static_cast<int>(status), ReadText(outPath), ReadText(errPath)};
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::string& input) {
    return RunWithInput(argv, cwd,
                        Inheritable(input.empty() ? "NUL" : input, GENERIC_READ, OPEN_EXISTING),
                        nullptr);
}

ProgramResult RunProgramWithPipe(const std::vector<std::string>& argv, const std::string& cwd,
                                 const std::string& text) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE reader = nullptr, writer = nullptr;
    if (!::CreatePipe(&reader, &writer, &inherit, 0)) throw std::runtime_error("no pipe");
    // Only the reading end goes to the program; it sees the end of its input once this one
    // closes the writing end.
    ::SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
    return RunWithInput(argv, cwd, reader, [writer, &text] {
        std::size_t done = 0;
        while (done < text.size()) {
            const DWORD want =
                static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 16));
            DWORD put = 0;
            // A program that stops reading early closes its end: the write fails and ends here.
            if (!::WriteFile(writer, text.data() + done, want, &put, nullptr) || put == 0) break;
            done += put;
        }
        ::CloseHandle(writer);
    });
}

}  // namespace tandel::test
