// Helpers shared by the engine and CLI tests: temporary folders, files, a recording host.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Apply.h"
#include "Clock.h"
#include "Create.h"
#include "Host.h"
#include "Messages.h"

namespace tandel::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path()/name
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

using Bytes = std::vector<uint8_t>;

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);
Bytes ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
// Random bytes from a fixed seed.
Bytes RandomBytes(std::size_t n, uint32_t seed);

// The number of random cases for a test that starts threads for each of them: n in the release
// build, a third of n where each case is slow: on Windows, whose suite runs under wine, where a
// thread takes some milliseconds to start, and in the AddressSanitizer build.
constexpr int RandomCases(int n) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    return n / 3;
#else
    return n;
#endif
}

// A clock that moves only when told: by Advance, or by step at every reading. It may be read on
// any thread, as a run's parts read their host's clock.
class TestClock : public Clock {
  public:
    time_point Now() const override {
        return time_point(duration(ticks_.fetch_add(step.count()) + step.count()));
    }
    void Advance(duration d) { ticks_.fetch_add(d.count()); }
    duration step{};

  private:
    mutable std::atomic<duration::rep> ticks_{0};
};

// The width of the window's progress bar for a report of the comparison: 118 pixels stand for
// the common length.
int BarWidth(int64_t position, int64_t commonLength);

// A host that records every call as the window would show it; the folder picker answers with
// `folder`. Its clock stands still unless a test moves it.
class RecordingHost : public Host {
  public:
    using Message = RunMessage;
    std::optional<std::string> folder;
    std::vector<Message> messages;
    std::vector<int> progress;  // the bar's widths
    int folderRequests = 0;
    int eventCalls = 0;
    TestClock clock;
    // Called from ProcessEvents with the call's number (1 for the first call).
    std::function<void(int)> onEvents;
    // Called with each message before it is recorded.
    std::function<void(const Message&)> onMessage;

    // Records a message box.
    void ShowMessage(MessageType type, const std::string& text);
    void WarnSizesDiffer() override;
    std::optional<std::string> PickFolder() override;
    void ReportProgress(int64_t position, int64_t commonLength) override {
        progress.push_back(BarWidth(position, commonLength));
    }
    void ProcessEvents() override;
    const Clock& RunClock() const override { return clock; }
};

// The runs as the window starts them: the message a run's result ends with is shown to the host;
// the error that ended a run is thrown again (an IoError with its code, system error and file,
// or a RunError with its text), as the window's error box would show it.
CreateResult Create(RecordingHost& host, RunState& state, const std::string& originalPath,
                    const std::string& modifiedPath, bool includeRecovery);
CreateResult Save(RecordingHost& host, RunState& state, const std::string& originalPath,
                  const std::string& modifiedPath, bool includeRecovery);
ApplyResult Apply(RecordingHost& host, RunState& state, const std::string& targetPath,
                  const std::string& patchPath, bool recover, ApplyGuard guard = ApplyGuard::Study);
// A patch line as the format writes it: the offset, the data field and, when given, the other
// field, each of 2 * length digits; CR LF.
std::string PatchLine(uint64_t offset, uint32_t value, std::size_t length,
                      std::optional<uint32_t> other = std::nullopt);
// The little-endian value of length bytes of b at offset (0 past its end).
uint32_t ValueAt(const Bytes& b, uint64_t offset, std::size_t length);

// The records of a list, in order.
std::vector<DiffRecord> RecordsOf(const RecordList& list);
// True when the list keeps its records in a temporary file: it holds no chunk of them in memory.
bool KeepsRecordsInFile(const RecordList& list);

// Throws the error a failure stands for.
[[noreturn]] void ThrowFailure(const RunFailure& failure);

// The number of open file descriptors of this process.
int OpenDescriptorCount();

// Points TMPDIR, the folder for temporary files, at folder for the life of the object; then
// TMPDIR is set back as it was (or unset again).
class TemporaryFolderAt {
  public:
    explicit TemporaryFolderAt(const std::string& folder);
    ~TemporaryFolderAt();
    TemporaryFolderAt(const TemporaryFolderAt&) = delete;
    TemporaryFolderAt& operator=(const TemporaryFolderAt&) = delete;

  private:
    std::optional<std::string> saved_;
};

// Points the user's state folder (XDG_STATE_HOME on POSIX, LOCALAPPDATA on Windows), where the
// undo data goes, at folder for the life of the object; then it is set back as it was.
class StateFolderAt {
  public:
    explicit StateFolderAt(const std::string& folder);
    ~StateFolderAt();
    StateFolderAt(const StateFolderAt&) = delete;
    StateFolderAt& operator=(const StateFolderAt&) = delete;
    // The undo data's folder in it.
    std::string UndoFolder() const;

  private:
    std::string folder_;
    std::optional<std::string> saved_;
};

// The run-time's text for a path through a folder that is not there: "File not found" on POSIX
// (ENOENT); "Invalid filename" on Windows, whose error for it (ERROR_PATH_NOT_FOUND) is code 3.
std::string NoSuchFolderText();
// The system's error number for that path.
int NoSuchFolderError();

// True where OpenFilesIn finds the files this process holds open (POSIX, through /proc).
bool ListsOpenFiles();
// True where a file that a run reads cannot be written meanwhile (Windows, by its sharing modes).
bool ReadersKeepWritersOut();
// The names that `open` files made by OpenNamelessFile, and still open, leave in their folder:
// none on POSIX, where they have none; one each on Windows, where such a file keeps its name
// until it is closed.
std::size_t NamesOfOpenNamelessFiles(std::size_t open);

// Makes a fifo, a named pipe, at path: false where the system has none (Windows), and the tests
// that need one skip there; throws when the system has fifos but cannot make this one.
bool MakeFifo(const std::string& path);
// Opens the fifo at path for writing (which waits for its reader), writes text into it and
// closes it; quietly nothing when it cannot be opened.
void WriteIntoFifo(const std::string& path, const std::string& text);

// The files this process holds open in folder, by the path the system gives them (a file that
// has no name, or no longer one, is still listed).
std::vector<std::string> OpenFilesIn(const std::string& folder);

}  // namespace tandel::test

namespace tandel::test {

struct ProgramResult {
    int status;  // exit status, or -1 when the program did not exit normally
    std::string out, err;
};

// Runs a program with arguments (no shell) in folder `cwd` (or here when empty), its standard
// input the file at `input` (or an empty device when empty), and collects its exit status,
// standard output and standard error.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                         const std::string& input = "");
// RunProgram with text written into a pipe that is the program's standard input.
ProgramResult RunProgramWithPipe(const std::vector<std::string>& argv, const std::string& cwd,
                                 const std::string& text);

}  // namespace tandel::test
