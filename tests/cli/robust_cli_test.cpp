// tandel-cli on a failing file system: the error line and status, never the success line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "CliSupport.h"
#include "FaultSupport.h"
#include "PatchFormat.h"
#include "TestSupport.h"

namespace tandel::test {
namespace {

// Devices and pipes are no files to compare or patch: /dev/zero would be read for ever, a pipe
// would block. (A patch may come through a pipe: it is read whole before the run.)
TEST(CliRobust, DevicesAndPipesAreRefusedByThePathCheck) {
    TempDir dir;
    WriteFile(dir / "file.bin", RandomBytes(16, 1));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    const std::string file = dir / "file.bin";
    const std::string device = ": not a regular file (a character device)\n";
    const std::string fifo = ": not a regular file (a fifo)\n";
    struct Run {
        std::vector<std::string> argv;
        std::string err;
    };
    const std::vector<Run> runs{
        {{kCli, "create", "/dev/zero", file, dir.path()}, "tandel-cli: /dev/zero" + device},
        {{kCli, "create", file, "/dev/urandom", dir.path()}, "tandel-cli: /dev/urandom" + device},
        {{kCli, "create", dir / "pipe", file, dir.path()}, "tandel-cli: " + dir / "pipe" + fifo},
        {{kCli, "apply", file, "/dev/zero"}, "tandel-cli: /dev/zero" + device},
        {{kCli, "apply", "/dev/null", file}, "tandel-cli: /dev/null" + device},
        {{kCli, "apply", dir / "pipe", file}, "tandel-cli: " + dir / "pipe" + fifo},
        {{kCli, "show", "/dev/zero"}, "tandel-cli: /dev/zero" + device},
    };
    for (const Run& run : runs) {
        auto r = RunProgram(run.argv);
        EXPECT_EQ(r.status, 1) << run.argv[2] << " " << run.argv[3];
        EXPECT_EQ(r.err, run.err);
    }
}

TEST(CliRobust, CreateIntoAFullFolderReportsDiskFull) {
    TempDir dir;
    const Bytes original = RandomBytes(256 * 1024, 3);
    Bytes modified = original;
    for (auto& b : modified) b ^= 0xFF;
    WriteFile(dir / "original.bin", original);
    WriteFile(dir / "modified.bin", modified);
    TmpfsMount small(dir / "small", "size=64k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();

    auto r = RunProgram(
        {kCli, "create", "--recovery", dir / "original.bin", dir / "modified.bin", small.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tandel-cli: " + small / "original.bin.TDP: No space left on device\n");
}

// A patch that its owner made read-only is not replaced by someone who may not write it, even
// though the folder would let them rename a file over it.
TEST(CliRobust, AnEarlierPatchThatCannotBeWrittenStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    WriteFile(dir / "data", {1, 2, 3, 4});
    WriteFile(dir / "mod", {1, 2, 3, 5});
    WriteText(dir / "data.TDP", "earlier\r\n");
    ASSERT_EQ(::chmod((dir / "data.TDP").c_str(), 0444), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(err, 2);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
        const std::string data = dir / "data", mod = dir / "mod";
        ::execl(kCli.c_str(), kCli.c_str(), "create", data.c_str(), mod.c_str(), dir.path().c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(ReadText(dir / "err"), "tandel-cli: " + dir / "data.TDP: Permission denied\n");
    EXPECT_EQ(ReadText(dir / "data.TDP"), "earlier\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              4);  // data, mod, data.TDP, err
}

// What a series of creation runs of 2 million records, each ended by a signal at another
// instant (most of them while the patch is being written), left behind.
struct KilledRuns {
    int keptEarlier = 0, finished = 0, leftovers = 0;
};

// Runs the series with the given signal; every run must leave the patch's name holding the
// earlier patch or the whole new one, never a part, and nothing else but hidden temporaries.
KilledRuns KillCreationRuns(int signal, int runs) {
    using Clock = std::chrono::steady_clock;
    KilledRuns result;
    TempDir dir;
    const Bytes original = RandomBytes(8 << 20, 5);
    Bytes modified = original;
    for (auto& b : modified) b ^= 0xFF;
    WriteFile(dir / "original.bin", original);
    WriteFile(dir / "modified.bin", modified);
    // A tmpfs where the machine allows one, so that forty patches of 50 MB do not wait for a
    // disk; the test's own folder otherwise.
    TmpfsMount out(dir / "out", "size=256m");
    const std::vector<std::string> create = {
        kCli, "create", "--recovery", dir / "original.bin", dir / "modified.bin", ""};
    auto createInto = [&](const std::string& folder) {
        auto argv = create;
        argv.back() = folder;
        return argv;
    };

    // The whole new patch, and the time a run takes.
    EXPECT_EQ(::mkdir((out / "whole").c_str(), 0755), 0);
    const auto started = Clock::now();
    EXPECT_EQ(RunProgram(createInto(out / "whole")).status, 0);
    const auto runTime = Clock::now() - started;
    const std::string whole = out / "whole/original.bin.TDP";
    EXPECT_GT(std::filesystem::file_size(whole), 50'000'000u);

    EXPECT_EQ(::mkdir((out / "runs").c_str(), 0755), 0);
    const std::string patch = out / "runs/original.bin.TDP";
    const std::string earlier = "0\t00000000\t00000000\r\n";
    const std::string temporaryStart = ".original.bin.TDP.part-";
    WriteText(patch, earlier);
    for (int i = 1; i <= runs; ++i) {
        const pid_t pid = StartQuietly(createInto(out / "runs"));
        EXPECT_GT(pid, 0);
        std::this_thread::sleep_for(runTime * i / runs);
        ::kill(pid, signal);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);

        if (SameBytes(patch, whole)) {
            ++result.finished;
            WriteText(patch, earlier);
        } else {
            // Not compared as texts: a failure would print megabytes.
            EXPECT_TRUE(ReadText(patch) == earlier)
                << "ended after " << i << "/" << runs << " of a run, the patch holds "
                << std::filesystem::file_size(patch) << " bytes, neither the earlier "
                << earlier.size() << " nor the whole " << std::filesystem::file_size(whole);
            ++result.keptEarlier;
        }
        for (const auto& e : std::filesystem::directory_iterator(out / "runs")) {
            const std::string name = e.path().filename();
            if (name == "original.bin.TDP") continue;
            EXPECT_EQ(name.substr(0, temporaryStart.size()), temporaryStart);
            EXPECT_EQ(name.size(), temporaryStart.size() + 6);
            std::filesystem::remove(e.path());
            ++result.leftovers;
        }
    }
    return result;
}

// A kill that no program can catch leaves at most a hidden temporary besides.
TEST(CliRobust, AKilledCreationLeavesTheEarlierPatchOrTheWholeNewOne) {
    const KilledRuns r = KillCreationRuns(SIGKILL, 40);
    // Some kills must have met the patch half written, or nothing was shown.
    EXPECT_GT(r.leftovers, 0);
    RecordProperty("kept_earlier", r.keptEarlier);
    RecordProperty("finished", r.finished);
    RecordProperty("killed_while_writing", r.leftovers);
}

// Ctrl-C, a closed terminal or a plain kill: the run removes its unfinished patch on the way out.
TEST(CliRobust, AnInterruptedCreationLeavesNoTemporary) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const KilledRuns r = KillCreationRuns(signal, 16);
        EXPECT_EQ(r.leftovers, 0);
        // The series must have met runs before their end, or nothing was shown.
        EXPECT_GT(r.keptEarlier, 0);
    }
}

// The free blocks and inodes of the file system that holds folder.
std::pair<uint64_t, uint64_t> FreeSpace(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return {0, 0};
    return {st.f_bfree, st.f_ffree};
}

// True when the process holds a file open in folder.
bool HoldsAFileIn(pid_t pid, const std::string& folder) {
    const std::string start = std::filesystem::canonical(folder).string() + "/";
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.compare(0, start.size(), start) == 0) return true;
    }
    return false;
}

// Every block of a 12 MiB pair differs: 48 MiB of differences, more than a run keeps in memory.
// A creation into a file writes the patch while it compares, so nothing goes to the temporary
// folder, and a run ended by a signal while it writes leaves no file in the patch's folder.
TEST(CliRobust, ADenseCreationLeavesNothingBehind) {
    TempDir dir;
    const Bytes original = RandomBytes(12 << 20, 6);
    Bytes modified = original;
    for (auto& b : modified) b ^= 0xFF;
    WriteFile(dir / "original.bin", original);
    WriteFile(dir / "modified.bin", modified);
    const std::string out = dir / "out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    // A tmpfs where the machine allows one, so that its space can be counted; a plain folder
    // otherwise.
    TmpfsMount temporary(dir / "temporary", "size=256m");
    const auto free = FreeSpace(temporary.path());
    const std::vector<std::string> create = {
        kCli, "create", "--recovery", dir / "original.bin", dir / "modified.bin", out};
    TemporaryFolderAt at(temporary.path());

    for (int signal : {0, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == 0 ? "to its end" : strsignal(signal));
        const pid_t pid = StartQuietly(create);
        ASSERT_GT(pid, 0);
        bool writing = false, used = false;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            used = used || !std::filesystem::is_empty(temporary.path()) ||
                   HoldsAFileIn(pid, temporary.path());
            if (!writing && HoldsAFileIn(pid, out)) {
                writing = true;
                if (signal != 0) ::kill(pid, signal);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(writing);
        EXPECT_FALSE(used);
        if (signal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            uint64_t length = 0;  // a line for every block
            for (uint64_t at = 0; at < original.size(); at += 4)
                length += RecordTextLength(at, true);
            EXPECT_EQ(std::filesystem::file_size(out + "/original.bin.TDP"), length);
            std::filesystem::remove(out + "/original.bin.TDP");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        }
        EXPECT_TRUE(std::filesystem::is_empty(out));
        if (temporary.mounted()) {
            EXPECT_EQ(FreeSpace(temporary.path()), free);
        }
    }
}

}  // namespace
}  // namespace tandel::test
