// tandel-cli writes a patch only into the file it was made for unless told otherwise, keeps
// the signals its caller ignored, and fails when it cannot write what it prints.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CliSupport.h"
#ifndef _WIN32
#include "FaultSupport.h"
#endif
#include "TestSupport.h"

namespace tandel::test {
namespace {

// An original and a modified copy in dir with three changed blocks, and the patch with recovery
// data between them, dir/game.dat.TDP.
void MakePatch(const TempDir& dir) {
    Bytes original = RandomBytes(4096, 11), modified = original;
    for (std::size_t at : {10u, 2000u, 4095u}) modified[at] ^= 0x5A;
    WriteFile(dir / "game.dat", original);
    WriteFile(dir / "game-new.dat", modified);
    ASSERT_EQ(RunCli({"create", "--recovery", "game.dat", "game-new.dat"}, dir.path()).status, 0);
}

TEST(CliApplyGuard, ForeignTargetIsRefusedUnlessForced) {
    TempDir dir;
    MakePatch(dir);
    Bytes foreign = ReadFile(dir / "game.dat");
    foreign[2001] ^= 0xFF;  // the block at 7D0 holds other bytes
    WriteFile(dir / "other.dat", foreign);

    CliResult r = RunCli({"apply", "other.dat", "game.dat.TDP"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Warning: The file does not match the patch at 0x7D0!\n"
              "tandel-cli: nothing was written; see 'tandel-cli check'; --force writes anyway\n");
    EXPECT_EQ(ReadFile(dir / "other.dat"), foreign);
    r = RunCli({"apply", "--recover", "other.dat", "game.dat.TDP"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(dir / "other.dat"), foreign);
    EXPECT_EQ(RunCli({"check", "other.dat", "game.dat.TDP"}, dir.path()).status, 4);

    // --verify keeps its stricter meaning and does not go with --force.
    r = RunCli({"apply", "--force", "--verify", "other.dat", "game.dat.TDP"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ReadFile(dir / "other.dat"), foreign);

    r = RunCli({"apply", "--force", "other.dat", "game.dat.TDP"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Information: The file has been successfully patched!\n");
    EXPECT_EQ(ReadFile(dir / "other.dat"), ReadFile(dir / "game-new.dat"));

    // The right file, patched twice, and back.
    EXPECT_EQ(RunCli({"apply", "game.dat", "game.dat.TDP"}, dir.path()).status, 0);
    EXPECT_EQ(RunCli({"apply", "game.dat", "game.dat.TDP"}, dir.path()).status, 0);
    EXPECT_EQ(ReadFile(dir / "game.dat"), ReadFile(dir / "game-new.dat"));
    EXPECT_EQ(RunCli({"apply", "--recover", "game.dat", "game.dat.TDP"}, dir.path()).status, 0);
}

// A patch whose lines reach into each other: the file the application produced checks as
// patched, and the original as unpatched.
TEST(CliApplyGuard, CheckJudgesOverlappingRecordsAsTheRunLeavesThem) {
    TempDir dir;
    WriteFile(dir / "t", {0, 1, 2, 3, 4, 5, 6, 7});
    WriteText(dir / "p",
              "0\t11111111\t03020100\r\n2\t22222222\t05041111\r\n"
              "2\t22222222\t05041111\r\n");
    CliResult r = RunCli({"check", "t", "p"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, 10), "unpatched:");
    EXPECT_EQ(RunCli({"apply", "t", "p"}, dir.path()).status, 0);
    r = RunCli({"check", "t", "p"}, dir.path());
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(r.out.substr(0, 8), "patched:");
    r = RunCli({"show", "p", "t"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\npatched: every record finds its new bytes (3 records)\n"),
              std::string::npos)
        << r.out;
}

#ifndef _WIN32
// Output that cannot be written is an error, whatever printed it.
TEST(CliApplyGuard, OutputThatCannotBeWrittenIsAnError) {
    TempDir dir;
    MakePatch(dir);
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    ::close(full);
    for (const std::string command :
         {"show game.dat.TDP", "show game.dat.TDP game.dat", "check game.dat game.dat.TDP",
          "--version", "apply --verify game.dat game.dat.TDP"}) {
        SCOPED_TRACE(command);
        const CliResult r = RunProgram(
            {"/bin/sh", "-c", "exec \"$0\" " + command + " >/dev/full", kCli}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tandel-cli: write error: No space left on device\n");
    }
}

// Runs argv with the given signals ignored, its output to files in dir; its process id.
pid_t StartIgnoring(const std::vector<std::string>& argv, const std::vector<int>& ignored,
                    const TempDir& dir, rlim_t sizeLimit = 0) {
    // The signals are held back from the fork until the child ignores them: one sent before
    // would end the child before it is the program under test.
    sigset_t held, before;
    sigemptyset(&held);
    for (int s : ignored) sigaddset(&held, s);
    ::sigprocmask(SIG_BLOCK, &held, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (int s : ignored) ::signal(s, SIG_IGN);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        if (sizeLimit != 0) {
            const rlimit limit{sizeLimit, sizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return pid;
}

int WaitFor(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
}

// Started under nohup or in the background of a script, the run is not ended by the signals
// its caller told it to ignore.
TEST(CliSignals, IgnoredSignalsStayIgnored) {
    TempDir dir;
    const Bytes original = RandomBytes(4 << 20, 5);
    Bytes modified = original;
    for (auto& b : modified) b ^= 0xFF;
    WriteFile(dir / "original.bin", original);
    WriteFile(dir / "modified.bin", modified);
    const pid_t pid = StartIgnoring(
        {kCli, "create", "--recovery", dir / "original.bin", dir / "modified.bin", dir.path()},
        {SIGINT, SIGHUP}, dir);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(pid, i % 2 ? SIGINT : SIGHUP);
    }
    const int status = WaitFor(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto size = std::filesystem::file_size(dir / "original.bin.TDP");
    EXPECT_GT(size, 20'000'000u);
    EXPECT_EQ(ReadText(dir / "out"), "Information: The patch has been successfully created!\n" +
                                         dir /
                                             "original.bin.TDP: 1048576 records with recovery "
                                             "data, " +
                                         std::to_string(size) + " bytes\n");
}

// A file-size limit (ulimit -f) ends the run with the error of the write that met it: the
// earlier patch stays and no temporary is left.
TEST(CliSignals, AFileSizeLimitIsAnError) {
    TempDir dir;
    const Bytes original = RandomBytes(256 * 1024, 5);
    Bytes modified = original;
    for (auto& b : modified) b ^= 0xFF;
    WriteFile(dir / "original.bin", original);
    WriteFile(dir / "modified.bin", modified);
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    WriteText(dir / "out/original.bin.TDP", "earlier\r\n");
    const auto before = FolderEntries(dir / "out");
    const pid_t pid = StartIgnoring(
        {kCli, "create", "--recovery", dir / "original.bin", dir / "modified.bin", dir / "out"}, {},
        dir, 64 * 1024);
    ASSERT_GT(pid, 0);
    const int status = WaitFor(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadText(dir / "err"),
              "tandel-cli: " + dir / "out/original.bin.TDP: File too large\n");
    EXPECT_EQ(FolderEntries(dir / "out"), before);
}

// Applications ended by SIGTERM once they have begun to write the target: the target is left
// partly written, and the program says so on its way out, with how to finish and how to undo.
TEST(CliSignals, AnInterruptedApplicationSaysTheTargetIsPartlyPatched) {
    using Clock = std::chrono::steady_clock;
    TempDir dir;
    const Bytes original = RandomBytes(48 << 20, 8);
    Bytes modified = original;
    for (std::size_t at = 0; at < modified.size(); at += 16) modified[at] ^= 0x3C;
    WriteFile(dir / "original.bin", original);
    WriteFile(dir / "modified.bin", modified);
    ASSERT_EQ(RunCli({"create", "--recovery", "original.bin", "modified.bin"}, dir.path()).status,
              0);
    const std::string target = dir / "target.bin";
    const std::vector<std::string> apply = {kCli, "apply", target, dir / "original.bin.TDP"};
    const std::string note = "tandel-cli: interrupted: " + target +
                             " is partly patched; run the same command again to finish, or "
                             "'tandel-cli undo " +
                             target + "' to undo it.\n";
    int partly = 0;
    for (int run = 0; run < 5; ++run) {
        WriteFile(target, original);
        const pid_t pid = StartIgnoring(apply, {}, dir);
        ASSERT_GT(pid, 0);
        // The first record changes the target's first byte: the writing has begun.
        const int fd = ::open(target.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        uint8_t first = original[0];
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (first == original[0] && Clock::now() < deadline)
            ASSERT_EQ(::pread(fd, &first, 1, 0), 1);
        ::close(fd);
        ::kill(pid, SIGTERM);
        const int status = WaitFor(pid);
        const Bytes after = ReadFile(target);
        const std::string err = ReadText(dir / "err");
        if (after != original && after != modified) {
            ++partly;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
            EXPECT_EQ(err, note) << "run " << run;
        } else {
            EXPECT_TRUE(err.empty() || err == note) << err;
        }
    }
    // The signals must have met the target half written, or nothing was shown.
    RecordProperty("partly_patched", partly);
    EXPECT_GT(partly, 0);
}

#endif

}  // namespace
}  // namespace tandel::test
