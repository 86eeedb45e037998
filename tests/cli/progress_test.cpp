// tandel-cli's progress line: drawn on a terminal during a long run and cleared before the
// message, never written into a pipe.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "TerminalSupport.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::RunOnTerminal;
using test::Screen;
using test::TempDir;
using test::TerminalRun;

// A sparse file of size bytes with one byte set at offset.
void SparseFile(const std::string& path, off_t size, off_t offset, char byte) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, &byte, 1, offset), 1);
    ::close(fd);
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
