// tandel-cli's progress line: drawn on a terminal during a long run and cleared before the
// message, never written into a pipe.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::TempDir;

// A sparse file of size bytes with one byte set at offset.
void SparseFile(const std::string& path, off_t size, off_t offset, char byte) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, &byte, 1, offset), 1);
    ::close(fd);
}

struct TerminalRun {
    int status = -1;     // the exit status, when the program exited
    int signal = 0;      // the signal that ended it, when one did
    std::string screen;  // everything the program wrote to its terminal
};

// Runs tandel-cli in folder with a pseudo-terminal as its standard input, output and error; of
// the given columns when they are not 0. onProgress, when given, is called once the progress line
// first shows, with the terminal's controlling side and the program's process id.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& folder,
                          unsigned short columns = 0,
                          const std::function<void(int, pid_t)>& onProgress = {}) {
    TerminalRun run;
    int master = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, columns > 0 ? &size : nullptr);
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(TANDEL_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The line from the run's start, however fast the machine runs it.
        ::setenv("TANDEL_PROGRESS_DELAY", "0", 1);
        if (::chdir(folder.c_str()) == 0) ::execv(TANDEL_CLI, argv.data());
        ::_exit(127);
    }
    if (pid < 0) return run;
    char buffer[4096];
    bool told = false;
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            run.screen.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;  // EIO once the program has closed the terminal
        if (onProgress && !told && run.screen.find("comparing ") != std::string::npos) {
            told = true;
            onProgress(master, pid);
        }
    }
    ::close(master);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
    return run;
}

// What a terminal of the given columns shows after text: its rows, blanks at their ends left
// out. A character written into the last column puts the cursor on hold there, and the next one
// goes to the start of the next row, as terminals wrap.
std::vector<std::string> Screen(const std::string& text, std::size_t columns) {
    std::vector<std::string> rows(1);
    std::size_t row = 0, column = 0;
    bool held = false;
    for (char c : text) {
        if (c == '\r') {
            column = 0;
            held = false;
        } else if (c == '\n') {
            if (++row == rows.size()) rows.emplace_back();
            held = false;
        } else {
            if (held) {
                if (++row == rows.size()) rows.emplace_back();
                column = 0;
                held = false;
            }
            std::string& line = rows[row];
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column] = c;
            if (++column == columns) {
                column = columns - 1;
                held = true;
            }
        }
    }
    for (std::string& line : rows)
        while (!line.empty() && line.back() == ' ') line.pop_back();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// The pieces of text between carriage returns that hold the progress line.
std::vector<std::string> ProgressLines(const std::string& screen) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < screen.size()) {
        const std::size_t end = std::min(screen.find_first_of("\r\n", start), screen.size());
        const std::string piece = screen.substr(start, end - start);
        if (piece.find("comparing ") != std::string::npos) lines.push_back(piece);
        start = end + 1;
    }
    return lines;
}

TEST(CliProgress, DrawnOnATerminalAndClearedBeforeTheMessage) {
    TempDir dir;
    // Two sparse files of 2 GiB: a comparison long enough for the line to be redrawn.
    const off_t size = off_t{2} << 30;
    SparseFile(dir / "a", size, size - 5, 1);
    SparseFile(dir / "b", size, size - 5, 2);
    const std::vector<std::string> args = {"create", "a", "b", "."};

    const TerminalRun run = RunOnTerminal(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_NE(run.screen.find("comparing "), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find(" of 2.0 GiB"), std::string::npos) << run.screen;
    // The message stands alone: the line before it was blanked and the cursor put back.
    const std::string message = "Information: The patch has been successfully created!";
    const std::size_t at = run.screen.find(message);
    ASSERT_NE(at, std::string::npos) << run.screen;
    ASSERT_GT(at, 0u);
    EXPECT_EQ(run.screen[at - 1], '\r');
    const std::size_t blankStart = run.screen.rfind('\r', at - 2);
    ASSERT_NE(blankStart, std::string::npos);
    const std::string blank = run.screen.substr(blankStart + 1, at - 2 - blankStart);
    EXPECT_FALSE(blank.empty());
    EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << "not blanked: " << blank;
    const std::string report = "./a.TDP: 1 record, 19 bytes";
    EXPECT_EQ(run.screen.substr(at + message.size()), "\r\n" + report + "\r\n");

    // The same run into pipes writes its message alone.
    const test::CliResult piped = test::RunCli(args, dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, message + "\n" + report + "\n");
}

}  // namespace
}  // namespace tandel

namespace tandel {
namespace {

using test::TempDir;

// At 80 columns and less the line is never wider than the terminal less one column: it is
// redrawn on its one row, and the messages after it stand alone on the screen.
TEST(CliProgress, FitsTheTerminalAndStaysOnOneRow) {
    TempDir dir;
    const off_t size = off_t{2} << 30;
    SparseFile(dir / "a", size, size - 5, 1);
    SparseFile(dir / "b", size, size - 5, 2);
    for (const unsigned short columns : {80, 60}) {
        SCOPED_TRACE(columns);
        const TerminalRun run =
            RunOnTerminal({"create", "a", "b", "-o", "p.TDP"}, dir.path(), columns);
        EXPECT_EQ(run.status, 0) << run.screen;
        const std::vector<std::string> lines = ProgressLines(run.screen);
        ASSERT_FALSE(lines.empty()) << run.screen;
        for (const std::string& line : lines) EXPECT_LT(line.size(), columns) << line;
        // The widest line has the bar and the sizes where they fit.
        if (columns == 80) {
            EXPECT_NE(lines.back().find("] 100%  2.0 GiB of 2.0 GiB"), std::string::npos)
                << lines.back();
        }
        EXPECT_EQ(Screen(run.screen, columns),
                  (std::vector<std::string>{"Information: The patch has been successfully created!",
                                            "p.TDP: 1 record, 19 bytes"}))
            << run.screen;
    }
}

// The width is read again when the terminal is resized.
TEST(CliProgress, FollowsTheTerminalsWidth) {
    TempDir dir;
    const off_t size = off_t{2} << 30;
    SparseFile(dir / "a", size, size - 5, 1);
    SparseFile(dir / "b", size, size - 5, 2);
    const TerminalRun run =
        RunOnTerminal({"create", "a", "b", "-o", "p.TDP"}, dir.path(), 120, [](int master, pid_t) {
            struct winsize narrow {};
            narrow.ws_row = 24;
            narrow.ws_col = 50;
            ::ioctl(master, TIOCSWINSZ, &narrow);
        });
    EXPECT_EQ(run.status, 0) << run.screen;
    const std::vector<std::string> lines = ProgressLines(run.screen);
    ASSERT_FALSE(lines.empty());
    // Drawn first at 120 columns with every figure, then within the 50 the terminal has left.
    EXPECT_GT(lines.front().size(), 50u) << lines.front();
    EXPECT_NE(lines.front().find(" of 2.0 GiB"), std::string::npos) << lines.front();
    EXPECT_LT(lines.back().size(), 50u) << lines.back();
}

// Ctrl-C ends the run and takes the line with it: nothing is left on the screen.
TEST(CliProgress, GoneWhenASignalEndsTheRun) {
    TempDir dir;
    const off_t size = off_t{4} << 30;
    SparseFile(dir / "a", size, size - 5, 1);
    SparseFile(dir / "b", size, size - 5, 2);
    for (const unsigned short columns : {80, 60}) {
        SCOPED_TRACE(columns);
        const TerminalRun run = RunOnTerminal({"create", "a", "b"}, dir.path(), columns,
                                              [](int, pid_t pid) { ::kill(pid, SIGINT); });
        EXPECT_EQ(run.signal, SIGINT) << run.screen;
        EXPECT_FALSE(ProgressLines(run.screen).empty()) << run.screen;
        EXPECT_EQ(Screen(run.screen, columns), std::vector<std::string>{}) << run.screen;
        EXPECT_EQ(::access((dir / "a.TDP").c_str(), F_OK), -1);
    }
}

}  // namespace
}  // namespace tandel
