// tandel-cli with a patch path of its own, a patch on standard output or read from standard
// input, a pipe or a fifo, and --quiet.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CliSupport.h"
#include "TestSupport.h"

namespace tandel::test {
namespace {

// "abcdefghijklmnop" with its blocks at 0 and 8 changed.
const std::string kOriginal = "abcdefghijklmnop";
const std::string kModified = "ABCDefghIJKLmnop";
const std::string kPatch = "0\t44434241\t64636261\r\n8\t4C4B4A49\t6C6B6A69\r\n";

// Every way of naming where the patch goes writes the same bytes; only the report line and
// where the messages go differ.
TEST(CliStreams, ThePatchsPathOrStandardOutput) {
    TempDir dir;
    WriteText(dir / "game.dat", kOriginal);
    WriteText(dir / "game-new.dat", kModified);
    ASSERT_TRUE(std::filesystem::create_directory(dir / "out"));
    WriteText(dir / "earlier.patch", "earlier\r\n");
    const std::string created = "Information: The patch has been successfully created!\n";
    struct Case {
        std::vector<std::string> where;
        std::string path;  // the patch written, "" for standard output
        std::string report;
    };
    const std::vector<Case> cases = {
        {{}, "game.dat.TDP", "game.dat.TDP"},
        {{"out"}, "out/game.dat.TDP", "out/game.dat.TDP"},
        {{"-o", "my.patch"}, "my.patch", "my.patch"},
        {{"--output", "out/other.patch"}, "out/other.patch", "out/other.patch"},
        // An existing folder takes the patch under its usual name.
        {{"-o", "out/"}, "out/game.dat.TDP", "out/game.dat.TDP"},
        {{"-o", "earlier.patch"}, "earlier.patch", "earlier.patch"},
        {{"-o", "-"}, "", "(standard output)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.where));
        std::vector<std::string> args{"create", "--recovery", "game.dat", "game-new.dat"};
        args.insert(args.end(), c.where.begin(), c.where.end());
        const CliResult r = RunCli(args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string report = c.report + ": 2 records with recovery data, 42 bytes\n";
        if (c.path.empty()) {
            EXPECT_EQ(r.out, kPatch);
            EXPECT_EQ(r.err, created + report);
        } else {
            EXPECT_EQ(ReadText(dir / c.path), kPatch);
            EXPECT_EQ(r.out, created + report);
            EXPECT_EQ(r.err, "");
        }
    }
    // Nothing is left in the temporary folder by the run that wrote to standard output, and a
    // run that fails writes nothing there.
    WriteText(dir / "same.dat", kOriginal);
    const CliResult r = RunCli({"create", "game.dat", "same.dat", "-o", "-"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: The current files are identical!\n");
    // The folder and -o name the same thing twice.
    const CliResult both =
        RunCli({"create", "game.dat", "game-new.dat", "out", "-o", "x"}, dir.path());
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err.substr(0, both.err.find('\n')),
              "tandel-cli: FOLDER and -o do not go together");
}

#ifndef _WIN32
// Writes text into the fifo at path once a reader has opened it; gives up after ten seconds.
void FeedFifo(const std::string& path, const std::string& text) {
    // A reader that goes away early ends the write with EPIPE, not the test with SIGPIPE: the
    // signal stays held in this thread and goes with it.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
}
#endif

// How a run is given its patch.
enum class PatchGiven { ByPath, StdinPipe, StdinFile, Fifo, DevStdin };

// The ways this system has: fifos among the files and /dev/stdin on POSIX only.
std::vector<PatchGiven> OtherWays() {
#ifdef _WIN32
    return {PatchGiven::StdinPipe, PatchGiven::StdinFile};
#else
    return {PatchGiven::StdinPipe, PatchGiven::StdinFile, PatchGiven::Fifo, PatchGiven::DevStdin};
#endif
}

std::string Name(PatchGiven g) {
    switch (g) {
        case PatchGiven::ByPath:
            return "by its path";
        case PatchGiven::StdinPipe:
            return "- from a pipe";
        case PatchGiven::StdinFile:
            return "- from a file";
        case PatchGiven::Fifo:
            return "a fifo by its name";
        case PatchGiven::DevStdin:
            break;
    }
    return "/dev/stdin on a pipe";
}

// Runs the command with the patch text given as g; the PATCH word in args is replaced.
CliResult RunWithPatch(std::vector<std::string> args, const TempDir& dir, const std::string& patch,
                       PatchGiven g) {
    const std::string word = g == PatchGiven::ByPath     ? "p.TDP"
                             : g == PatchGiven::Fifo     ? "fifo"
                             : g == PatchGiven::DevStdin ? "/dev/stdin"
                                                         : "-";
    for (std::string& a : args)
        if (a == "PATCH") a = word;
    switch (g) {
        case PatchGiven::ByPath:
            WriteText(dir / "p.TDP", patch);
            return RunCli(args, dir.path());
        case PatchGiven::StdinFile:
            return RunCliWithInput(args, dir.path(), patch, InputFrom::File);
#ifndef _WIN32
        case PatchGiven::Fifo: {
            ::unlink((dir / "fifo").c_str());
            EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
            std::thread feeder(FeedFifo, dir / "fifo", patch);
            const CliResult r = RunCli(args, dir.path());
            feeder.join();
            return r;
        }
#endif
        default:
            return RunCliWithInput(args, dir.path(), patch, InputFrom::Pipe);
    }
}

// A patch read from standard input, a pipe or a fifo gives what the same patch read from a file
// gives: the same output, status and target; it is studied whole before anything is written.
TEST(CliStreams, PatchesFromStandardInputAPipeOrAFifo) {
    // A patch larger than a pipe holds and than one part of the readers that share the work.
    std::string large;
    for (int i = 0; i < 600000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%X\t%08X\t00000000\r\n", i * 16, i + 1);
        large += line;
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string patch, target;
    };
    const std::vector<Case> cases = {
        {"apply", {"apply", "t", "PATCH"}, kPatch, kOriginal},
        {"apply --verify", {"apply", "--verify", "t", "PATCH"}, kPatch, kModified},
        {"recover", {"apply", "--recover", "t", "PATCH"}, kPatch, kModified},
        {"check", {"check", "t", "PATCH"}, kPatch, kOriginal},
        {"show", {"show", "PATCH", "t"}, kPatch, kModified},
        {"show without target", {"show", "PATCH"}, kPatch, kOriginal},
        // Refused at its third line: nothing is written.
        {"refused", {"apply", "t", "PATCH"}, kPatch + "X\r\n", kOriginal},
        {"foreign target", {"apply", "t", "PATCH"}, kPatch, "0123456789abcdef"},
        {"large", {"apply", "t", "PATCH"}, large, std::string(600000 * 16, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteText(dir / "t", c.target);
        const CliResult expected = RunWithPatch(c.args, dir, c.patch, PatchGiven::ByPath);
        const Bytes written = ReadFile(dir / "t");
        for (PatchGiven g : OtherWays()) {
            SCOPED_TRACE(Name(g));
            WriteText(dir / "t", c.target);
            const CliResult r = RunWithPatch(c.args, dir, c.patch, g);
            EXPECT_EQ(r.status, expected.status);
            EXPECT_EQ(r.out, expected.out);
            std::string err = expected.err;
            const std::string name = g == PatchGiven::Fifo       ? "fifo"
                                     : g == PatchGiven::DevStdin ? "/dev/stdin"
                                                                 : "(standard input)";
            for (std::size_t at; (at = err.find("p.TDP")) != std::string::npos;)
                err.replace(at, 5, name);
            EXPECT_EQ(r.err, err);
            EXPECT_TRUE(ReadFile(dir / "t") == written);
        }
    }
}

// A refused patch from standard input says so by the name of standard input.
TEST(CliStreams, ARefusedPatchFromStandardInput) {
    TempDir dir;
    WriteText(dir / "t", kOriginal);
    const CliResult r =
        RunCliWithInput({"check", "t", "-"}, dir.path(), "0\t44434241\r\n\r\n", InputFrom::Pipe);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tandel-cli: (standard input):2: an empty line, not a record\n"
              "Warning: Wrong patch file: \"(standard input)\" !\n");
}

// --quiet leaves stdout empty and changes nothing else: the status, the messages on stderr and
// what is written.
TEST(CliStreams, QuietPrintsNothingOnStandardOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string target;
        int status;
        std::string err;
        std::string after;  // the target afterwards
    };
    const std::vector<Case> cases = {
        {"create", {"create", "o", "m", "-o", "q.TDP"}, kOriginal, 0, "", kOriginal},
        {"create, sizes differ",
         {"create", "o", "longer", "-o", "q.TDP"},
         kOriginal,
         0,
         "Warning: Warning! The files size are not identical!\n",
         kOriginal},
        {"apply", {"apply", "t", "p.TDP"}, kOriginal, 0, "", kModified},
        {"apply, refused",
         {"apply", "t", "p.TDP"},
         "0123456789abcdef",
         1,
         "Warning: The file does not match the patch at 2 blocks, first at 0x0!\n"
         "tandel-cli: nothing was written; see 'tandel-cli check'; --force writes anyway\n",
         "0123456789abcdef"},
        {"check, unpatched", {"check", "t", "p.TDP"}, kOriginal, 0, "", kOriginal},
        {"check, patched", {"check", "t", "p.TDP"}, kModified, 3, "", kModified},
        {"check, foreign", {"check", "t", "p.TDP"}, "0123456789abcdef", 4, "", "0123456789abcdef"},
        {"show", {"show", "p.TDP", "t"}, kOriginal, 0, "", kOriginal},
        {"missing file",
         {"check", "nosuch", "p.TDP"},
         kOriginal,
         1,
         "tandel-cli: nosuch: No such file or directory\n",
         kOriginal},
    };
    for (const Case& c : cases) {
        for (const char* quiet : {"-q", "--quiet"}) {
            SCOPED_TRACE(std::string(c.name) + " " + quiet);
            TempDir dir;
            WriteText(dir / "p.TDP", kPatch);
            WriteText(dir / "o", kOriginal);
            WriteText(dir / "m", kModified);
            WriteText(dir / "longer", kModified + "more");
            WriteText(dir / "t", c.target);
            std::vector<std::string> args = c.args;
            args.insert(args.begin() + 1, quiet);
            const CliResult r = RunCli(args, dir.path());
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(ReadText(dir / "t"), c.after);
            if (c.args[0] == "create") {
                EXPECT_EQ(ReadText(dir / "q.TDP"), "0\t44434241\r\n8\t4C4B4A49\r\n");
            }
        }
    }
}

}  // namespace
}  // namespace tandel::test
