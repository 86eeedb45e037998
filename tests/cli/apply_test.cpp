// tandel-cli apply: message lines, path check and exit statuses of the real binary.

#include <filesystem>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliSupport.h"
#include "Paths.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::Bytes;
using test::RandomBytes;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using test::WriteText;

using test::CliResult;
using test::RunCli;

// A run that applies, one that recovers and one with an empty patch all print this same line, so
// the tests also compare the target's bytes.
const std::string kPatchedLine = "Information: The file has been successfully patched!\n";

// The round trip the README shows: create with recovery data, apply, recover.
TEST(CliApply, RoundTrip) {
    TempDir dir;
    const Bytes original = RandomBytes(1001, 3);
    Bytes modified = original;
    // XOR with a nonzero mask changes the byte whatever the random data holds. With blocks of four
    // bytes, offset 5 falls in the block at 4, while 1000 is the lone byte left after 250 whole
    // blocks, so a short last block makes the trip too.
    modified[5] ^= 0xFF;
    modified[1000] ^= 0x0F;
    WriteFile(dir / "game.dat", original);
    WriteFile(dir / "game-new.dat", modified);
    const CliResult create =
        RunCli({"create", "--recovery", "game.dat", "game-new.dat", "."}, dir.path());
    ASSERT_EQ(create.status, 0) << create.err;

    const CliResult apply = RunCli({"apply", "game.dat", "game.dat.TDP"}, dir.path());
    EXPECT_EQ(apply.status, 0);
    EXPECT_EQ(apply.out, kPatchedLine);
    EXPECT_EQ(apply.err, "");
    EXPECT_EQ(ReadFile(dir / "game.dat"), modified);

    // Runs on the file the apply above has just changed, so getting the original back shows that
    // the old bytes came out of the patch.
    const CliResult recover =
        RunCli({"apply", "--recover", "game.dat", "game.dat.TDP"}, dir.path());
    EXPECT_EQ(recover.status, 0);
    EXPECT_EQ(recover.out, kPatchedLine);
    EXPECT_EQ(recover.err, "");
    EXPECT_EQ(ReadFile(dir / "game.dat"), original);
}

// All cases share one target, compared after each run, so a refusal that had already written
// something would show.
TEST(CliApply, RefusalsAreOneMessageOnStderrAndStatusOne) {
    TempDir dir;
    const Bytes before = RandomBytes(16, 5);
    WriteFile(dir / "t", before);
    // Only an offset and the new bytes: without a third column, --recover has nothing to put back.
    WriteText(dir / "two.TDP", "4\t44434241\r\n");
    // Offsets are hexadecimal: 14 is 20, beyond the 16 bytes of the target.
    WriteText(dir / "far.TDP", "14\t44434241\r\n");
    // The first record passes with seven digits and the empty second line is refused. The
    // unchanged target shows that record one was not written before line two was read.
    WriteText(dir / "bad.TDP", "4\t4443424\r\n\r\n");
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"apply", "--recover", "t", "two.TDP"},
         "Error: Recovery info is not avalable.\nPatching process aborted!\n"},
        // The path exactly as typed, the line that refuses the patch and why.
        {{"apply", "t", "./far.TDP"},
         "tandel-cli: ./far.TDP:1: the block at 0x14 starts past the end of the 16-byte target\n"
         "Warning: Wrong patch file: \"./far.TDP\" !\n"},
        {{"apply", "t", "bad.TDP"},
         "tandel-cli: bad.TDP:2: an empty line, not a record\n"
         "Warning: Wrong patch file: \"bad.TDP\" !\n"},
        {{"apply", "missing", "two.TDP"}, "tandel-cli: missing: No such file or directory\n"},
        {{"apply", "t", "missing"}, "tandel-cli: missing: No such file or directory\n"},
        {{"apply", "folder", "two.TDP"}, "tandel-cli: folder: Is a directory\n"},
        {{"apply", "t", ""}, "tandel-cli: '': No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliResult r = RunCli(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ReadFile(dir / "t"), before);
    }
}

// A path longer than another platform's limit of 259 characters works as it does by a relative
// path.
TEST(CliApply, LongPathsWork) {
#ifdef _WIN32
    GTEST_SKIP()
        << "paths past MAX_PATH need the \\\\?\\ form, which the Windows build does not use";
#endif
    TempDir dir;
    std::string folder = dir.path();
    // Each turn adds 101 characters, so a 20-character start grows to 121, 222 and then 323. The
    // levels are made one by one because create_directory does not create missing parents.
    while (folder.size() <= 300) {
        folder += "/" + std::string(100, 'd');
        ASSERT_TRUE(std::filesystem::create_directory(folder));
    }
    WriteText(folder + "/p.TDP", "0\t44434241\r\n");
    WriteFile(folder + "/t", Bytes(8, 0));
    const CliResult r = RunCli({"apply", folder + "/t", folder + "/p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kPatchedLine);
    // The value's lowest byte goes first: 44434241 lands as 41 42 43 44, which is ABCD.
    EXPECT_EQ(ReadFile(folder + "/t"), (Bytes{'A', 'B', 'C', 'D', 0, 0, 0, 0}));
}

// A patch of no lines is valid and changes nothing, unlike one holding an empty line, which is
// refused.
TEST(CliApply, EmptyPatchSucceeds) {
    TempDir dir;
    WriteFile(dir / "t", Bytes(8, 1));
    WriteText(dir / "p.TDP", "");
    const CliResult r = RunCli({"apply", "t", "p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPatchedLine);
    EXPECT_EQ(ReadFile(dir / "t"), Bytes(8, 1));
}

TEST(CliApply, WrongUsageIsStatusTwo) {
    TempDir dir;
    WriteFile(dir / "t", Bytes(8, 1));
    // A valid record that would change the first four bytes, so the comparison after the loop
    // would reveal a run that went ahead despite its arguments.
    WriteText(dir / "p.TDP", "0\t44434241\r\n");
    // One operand too few, one too many, and an option that create takes but apply does not.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"apply", "t"},
             {"apply", "t", "p.TDP", "extra"},
             {"apply", "--recovery", "t", "p.TDP"},
         }) {
        SCOPED_TRACE(testing::PrintToString(args));
        const CliResult r = RunCli(args, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: tandel-cli"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(dir / "t"), Bytes(8, 1));
}

}  // namespace
}  // namespace tandel
