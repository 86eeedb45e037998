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
#include "ProgressLine.h"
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
        // Every line keeps its bar: figures that do not fit are shortened or left out first.
        for (const std::string& line : lines) {
            EXPECT_LT(line.size(), columns) << line;
            EXPECT_NE(line.find("  ["), std::string::npos) << line;
        }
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

// The line for a terminal's columns: figures shortened ("1.2/2.0 GiB"), then the rate, the time
// left and the sizes left out, before the bar goes.
TEST(CliProgress, LayoutShortensTheFiguresBeforeTheBar) {
    constexpr uint64_t kGiB = uint64_t{1} << 30, kMiB = uint64_t{1} << 20;
    struct Case {
        const char* name;
        const char* label;
        uint64_t done, total;
        double rate;
        int columns;  // of the terminal
        std::string line;
    };
    // Long figures: 1000.0 GiB of 1023.9 GiB at 1000.0 MiB/s, 0:24 left.
    const uint64_t done = 1000 * kGiB, total = 1024 * kGiB - 100 * kMiB;
    const double rate = 1000.0 * kMiB;
    const std::vector<Case> cases = {
        {"long figures, 120 columns", "writing target", done, total, rate, 120,
         "writing target  [#######################################"
         " ]  97%  1000.0 GiB of 1023.9 GiB  0:24 left  1000.0 MiB/s"},
        {"long figures, 80 columns: the sizes short", "writing target", done, total, rate, 80,
         "writing target  [######### ]  97%  1000.0/1023.9 GiB  0:24 left  1000.0 MiB/s"},
        {"long figures, 60 columns: no rate, no time left", "writing target", done, total, rate, 60,
         "writing target  [############## ]  97%  1000.0/1023.9 GiB"},
        {"long figures, 40 columns: the bar alone", "writing target", done, total, rate, 40,
         "writing target  [############# ]  97%"},
        {"long figures, 30 columns: no room for a bar", "writing target", done, total, rate, 30,
         "writing target   97%"},
        {"long figures, rate not known yet, 80 columns", "writing target", done, total, 0, 80,
         "writing target  [########################### ]  97%  1000.0 GiB of 1023.9 GiB"},
        // Short sizes are in the total's unit.
        {"sizes of two units, 80 columns", "comparing", 512 * kMiB, 2 * kGiB, 100.0 * kMiB, 80,
         "comparing       [####             ]  25%  0.5/2.0 GiB  0:15 left  100.0 MiB/s"},
        {"sizes of two units, 60 columns", "comparing", 512 * kMiB, 2 * kGiB, 100.0 * kMiB, 60,
         "comparing       [##        ]  25%  0.5/2.0 GiB  0:15 left"},
        {"bytes, 50 columns", "reading patch", 500, 1000, 0, 50,
         "reading patch   [######      ]  50%  500/1000 B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t room = cli::ProgressLine::RoomFor(c.columns);
        const std::string line = cli::ProgressLine::Layout(c.label, c.done, c.total, c.rate, room);
        EXPECT_EQ(line, c.line);
        EXPECT_LE(line.size(), room);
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
