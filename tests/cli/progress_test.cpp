// tandel-cli's progress line: drawn on a terminal during a long run and cleared before the
// message, never written into a pipe.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
    int status = -1;
    std::string screen;  // everything the program wrote to its terminal
};

// Runs tandel-cli in folder with a pseudo-terminal as its standard input, output and error.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& folder) {
    TerminalRun run;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(TANDEL_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (::chdir(folder.c_str()) == 0) ::execv(TANDEL_CLI, argv.data());
        ::_exit(127);
    }
    if (pid < 0) return run;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            run.screen.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;  // EIO once the program has closed the terminal
    }
    ::close(master);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

TEST(CliProgress, DrawnOnATerminalAndClearedBeforeTheMessage) {
    TempDir dir;
    // Two sparse files of 2 GiB: a comparison that takes well over the line's delay.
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
