// tandel-cli undo and apply -o: every application can be undone, a patched copy leaves the target
// alone; and the holes around files that are one another.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CliSupport.h"
#include "TestSupport.h"

namespace tandel::test {
namespace {

const std::string kPatched = "Information: The file has been successfully patched!\n";

// An original of 4 KiB, a copy with changed blocks, and the patches between them.
struct Pair {
    Bytes original = RandomBytes(4096, 31);
    Bytes modified = Changed(original);

    static Bytes Changed(Bytes b) {
        for (std::size_t at = 3; at < b.size(); at += 301) b[at] ^= 0x5A;
        return b;
    }
    // Writes both and their patches (o.TDP without recovery data, r.TDP with) into dir.
    void WriteInto(const TempDir& dir) const {
        WriteFile(dir / "o", original);
        WriteFile(dir / "m", modified);
        ASSERT_EQ(RunCli({"create", "o", "m", "-o", "o.TDP"}, dir.path()).status, 0);
        ASSERT_EQ(RunCli({"create", "--recovery", "o", "m", "-o", "r.TDP"}, dir.path()).status, 0);
    }
};

// Applied (or recovered) and undone: the target is back, and there is nothing left to undo.
TEST(CliUndo, EveryApplicationIsUndone) {
    TempDir dir, state;
    const StateFolderAt at(state.path());
    const Pair pair;
    ASSERT_NO_FATAL_FAILURE(pair.WriteInto(dir));
    const Bytes foreign = RandomBytes(4096, 77);
    struct Case {
        const char* what;
        std::vector<std::string> apply;
        const Bytes& before;
    };
    const std::vector<Case> cases = {
        {"without recovery data", {"apply", "t", "o.TDP"}, pair.original},
        {"with recovery data", {"apply", "t", "r.TDP"}, pair.original},
        {"a recovery", {"apply", "--recover", "t", "r.TDP"}, pair.modified},
        {"forced into another file", {"apply", "--force", "t", "r.TDP"}, foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "t", c.before);
        const CliResult applied = RunCli(c.apply, dir.path());
        ASSERT_EQ(applied.status, 0) << applied.err;
        EXPECT_EQ(applied.out, kPatched);
        ASSERT_NE(ReadFile(dir / "t"), c.before);
        const CliResult undone = RunCli({"undo", "t"}, dir.path());
        EXPECT_EQ(undone.status, 0) << undone.err;
        EXPECT_EQ(undone.out.rfind("Undone: t holds again what it held before the ", 0), 0u)
            << undone.out;
        EXPECT_TRUE(ReadFile(dir / "t") == c.before) << "not put back";
        const CliResult again = RunCli({"undo", "t"}, dir.path());
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.err, "tandel-cli: t: no application to undo\n");
    }
    // Every application is listed, undone.
    const CliResult list = RunCli({"undo", "--list", "t"}, dir.path());
    EXPECT_EQ(list.status, 0);
    std::size_t lines = 0, undone = 0;
    for (std::size_t at = 0; (at = list.out.find('\n', at)) != std::string::npos; ++at) ++lines;
    for (std::size_t at = 0; (at = list.out.find(", undone\n", at)) != std::string::npos; ++at)
        ++undone;
    EXPECT_EQ(lines, cases.size()) << list.out;
    EXPECT_EQ(undone, cases.size()) << list.out;
    EXPECT_NE(list.out.find(std::filesystem::absolute(dir / "r.TDP").string()), std::string::npos)
        << list.out;
}

// --no-undo keeps nothing; a target changed since is refused, unless forced; undo data that
// cannot be kept stops the application before the target changes.
TEST(CliUndo, KeptOnlyWhereItCanBeAndUsedOnlyWhereItFits) {
    TempDir dir, state;
    const StateFolderAt at(state.path());
    const Pair pair;
    ASSERT_NO_FATAL_FAILURE(pair.WriteInto(dir));
    WriteFile(dir / "t", pair.original);
    ASSERT_EQ(RunCli({"apply", "--no-undo", "t", "o.TDP"}, dir.path()).status, 0);
    EXPECT_EQ(RunCli({"undo", "t"}, dir.path()).status, 1);

    WriteFile(dir / "t", pair.original);
    ASSERT_EQ(RunCli({"apply", "t", "r.TDP"}, dir.path()).status, 0);
    Bytes changed = ReadFile(dir / "t");
    changed[3] ^= 0xFF;  // a place the patch writes
    WriteFile(dir / "t", changed);
    const CliResult refused = RunCli({"undo", "t"}, dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("has changed since; --force undoes anyway"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(ReadFile(dir / "t") == changed);
    EXPECT_EQ(RunCli({"undo", "--force", "t"}, dir.path()).status, 0);
    EXPECT_TRUE(ReadFile(dir / "t") == pair.original);

    // The state folder inside a file: nothing written, the folder named with the reason.
    WriteText(dir / "file", "x");
    const StateFolderAt inFile(dir / "file");
    const CliResult failed = RunCli({"apply", "t", "o.TDP"}, dir.path());
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find(inFile.UndoFolder()), std::string::npos) << failed.err;
    EXPECT_EQ(failed.err.find("partly"), std::string::npos) << failed.err;
    EXPECT_TRUE(ReadFile(dir / "t") == pair.original) << "written without undo data";
}

// apply -o: the target stays as it is and OUT is the patched copy, only when the patch is
// written; standard output takes it with -o -; OUT may be neither input.
TEST(CliApplyCopy, WritesThePatchedCopyOnly) {
    TempDir dir, state;
    const StateFolderAt at(state.path());
    const Pair pair;
    ASSERT_NO_FATAL_FAILURE(pair.WriteInto(dir));
    WriteFile(dir / "t", pair.original);
    CliResult r = RunCli({"apply", "t", "r.TDP", "-o", "out"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir / "t") == pair.original);
    EXPECT_TRUE(ReadFile(dir / "out") == pair.modified);
    EXPECT_TRUE(std::filesystem::is_empty(state.path())) << "undo data for a copy";
    r = RunCli({"apply", "t", "r.TDP", "-o", "-"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == pair.modified);
    EXPECT_EQ(r.err, kPatched);

    // Refused patches leave no OUT.
    WriteText(dir / "bad.TDP", "nonsense\r\n");
    WriteFile(dir / "foreign", RandomBytes(4096, 99));
    struct Refusal {
        const char* what;
        std::vector<std::string> args;
    };
    const std::vector<Refusal> refusals = {
        {"not a patch", {"apply", "t", "bad.TDP", "-o", "new"}},
        {"no recovery data", {"apply", "--recover", "t", "o.TDP", "-o", "new"}},
        {"a foreign target", {"apply", "foreign", "r.TDP", "-o", "new"}},
        {"verified, already patched", {"apply", "--verify", "out", "r.TDP", "-o", "new"}},
        {"OUT is the target", {"apply", "t", "r.TDP", "-o", "t"}},
        {"OUT is the patch", {"apply", "t", "r.TDP", "-o", "r.TDP"}},
        {"OUT is the target through a link", {"apply", "t", "r.TDP", "-o", "link"}},
    };
    std::filesystem::create_symlink(dir / "t", dir / "link");
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.what);
        r = RunCli(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(std::filesystem::exists(dir / "new"));
        EXPECT_TRUE(ReadFile(dir / "t") == pair.original);
        EXPECT_TRUE(ReadText(dir / "r.TDP").find('\t') != std::string::npos);
    }
    // No temporary stays beside OUT.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

#ifndef _WIN32
// Runs a shell command line with tandel-cli as $0, in folder.
CliResult Shell(const std::string& line, const std::string& folder) {
    return RunProgram({"/bin/bash", "-c", line, kCli}, folder);
}

// Files that are one another: a patch that is its own target, standard output that is an input
// of the run, a reader that goes away early.
TEST(CliHoles, FilesThatAreOneAnother) {
    TempDir dir, state;
    const StateFolderAt at(state.path());
    const Pair pair;
    ASSERT_NO_FATAL_FAILURE(pair.WriteInto(dir));
    const std::string patch = ReadText(dir / "o.TDP");

    // apply P P, also through a hard link: refused, P as it was.
    std::filesystem::create_hard_link(dir / "o.TDP", dir / "hard.TDP");
    for (const char* target : {"o.TDP", "hard.TDP"}) {
        const CliResult r = RunCli({"apply", target, "o.TDP"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: The patch file would patch itself!\n");
        EXPECT_EQ(ReadText(dir / "o.TDP"), patch);
    }

    // create A B -o - >> A: refused before anything is read; A as it was.
    CliResult r = Shell("exec \"$0\" create o m -o - >> o", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tandel-cli: standard output is o, which the run reads\n");
    EXPECT_TRUE(ReadFile(dir / "o") == pair.original);
    WriteFile(dir / "t", pair.original);
    r = Shell("exec \"$0\" apply t o.TDP >> t", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ReadFile(dir / "t") == pair.original);

    // A reader that goes away after 100 bytes of a patch of some MB, SIGPIPE ignored: a write
    // error, and no success.
    WriteFile(dir / "big1", RandomBytes(1 << 20, 5));
    WriteFile(dir / "big2", RandomBytes(1 << 20, 6));
    r = Shell(
        "trap '' PIPE; \"$0\" create big1 big2 -o - | head -c 100 >/dev/null; "
        "echo \"status ${PIPESTATUS[0]}\" >&2",
        dir.path());
    EXPECT_NE(r.err.find("tandel-cli: write error: Broken pipe\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("status 1\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("successfully"), std::string::npos) << r.err;
}

// Kills at every stage of an application (its undo data half written, the target half written):
// afterwards either nothing has changed, or undo puts the target back exactly; and the same
// application run again finishes exactly.
TEST(CliUndo, KillsAtAnyInstantLeaveSomethingToFinishOrUndo) {
    TempDir dir;
    // 256 Ki blocks, one in four changed: a patch of about 2 MB with recovery data.
    const Bytes original = RandomBytes(1 << 20, 41);
    Bytes modified = original;
    for (std::size_t at = 0; at < modified.size(); at += 16) modified[at] ^= 0x77;
    WriteFile(dir / "o", original);
    WriteFile(dir / "m", modified);
    ASSERT_EQ(RunCli({"create", "--recovery", "o", "m"}, dir.path()).status, 0);
    const std::vector<std::string> apply = {kCli, "apply", dir / "t", dir / "o.TDP"};
    const auto runOnce = [&] {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(RunProgram(apply).status, 0);
        return std::chrono::steady_clock::now() - started;
    };
    WriteFile(dir / "t", original);
    const auto runTime = runOnce();
    const int runs = 16;
    int undone = 0, untouched = 0;
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE("killed after " + std::to_string(i) + "/" + std::to_string(runs));
        TempDir state;
        const StateFolderAt at(state.path());
        WriteFile(dir / "t", original);
        const pid_t pid = StartQuietly(apply);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(runTime * i / runs);
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const Bytes after = ReadFile(dir / "t");
        if (i % 2 == 0) {
            // Undo, where there is something to undo.
            const CliResult r = RunCli({"undo", "t"}, dir.path());
            if (r.status == 0) {
                ++undone;
            } else {
                EXPECT_EQ(r.err, "tandel-cli: t: no application to undo\n");
                EXPECT_TRUE(after == original) << "written without undo data";
                ++untouched;
            }
            EXPECT_TRUE(ReadFile(dir / "t") == original) << "not put back exactly";
        } else {
            // The same command again.
            EXPECT_EQ(RunProgram(apply).status, 0);
            EXPECT_TRUE(ReadFile(dir / "t") == modified) << "not finished exactly";
        }
    }
    EXPECT_EQ(undone + untouched, runs / 2);
}

// Ctrl-C at any instant of create -o - leaves nothing in the temporary folder.
TEST(CliHoles, AnInterruptedCreationToStandardOutputLeavesNothing) {
    TempDir dir, temporary;
    WriteFile(dir / "a", RandomBytes(4 << 20, 11));
    WriteFile(dir / "b", RandomBytes(4 << 20, 12));
    const std::string line =
        "TMPDIR=\"" + temporary.path() + "\" exec \"$0\" create a b -o - >/dev/null";
    const std::vector<std::string> argv = {"/bin/bash", "-c",
                                           "cd \"" + dir.path() + "\" && " + line, kCli};
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(RunProgram(argv).status, 0);
    const auto runTime = std::chrono::steady_clock::now() - started;
    const int runs = 20;
    for (int i = 1; i <= runs; ++i) {
        const pid_t pid = StartQuietly(argv);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(runTime * i / runs);
        ::kill(pid, SIGINT);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(std::filesystem::is_empty(temporary.path()))
            << "left in the temporary folder after " << i << "/" << runs << " of a run";
    }
}

// A creation into a file needs no temporary folder, however many blocks differ: it writes the
// patch while it compares. One for standard output, which is made whole in that folder first,
// names a folder that cannot be used with the system's reason.
TEST(CliHoles, OnlyACreationForStandardOutputNeedsTheTemporaryFolder) {
    TempDir dir;
    // Two unrelated files of 12 MiB: more differing blocks than a comparison keeps in memory.
    WriteFile(dir / "a", RandomBytes(12 << 20, 1));
    WriteFile(dir / "b", RandomBytes(12 << 20, 2));
    const CliResult toFile = Shell("TMPDIR=\"$PWD/gone\" exec \"$0\" create -q a b", dir.path());
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_GT(std::filesystem::file_size(dir / "a.TDP"), 12u << 20);

    const CliResult toStdout =
        Shell("TMPDIR=\"$PWD/gone\" exec \"$0\" create a b -o - >/dev/null", dir.path());
    EXPECT_EQ(toStdout.status, 1);
    EXPECT_EQ(toStdout.err, "tandel-cli: " + dir / "gone" + ": No such file or directory\n");
}
#endif

}  // namespace
}  // namespace tandel::test
