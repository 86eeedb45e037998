/*
 * Runs the create command as a separate program on inputs of a few bytes and compares its exit
 * status, its two output streams and the patch it leaves. The fixture supplies a folder, each test
 * writes its inputs there, and the patch is then looked for under the original's name with .TDP
 * added. The statuses expected are 0 for a patch written, 1 for files that are unusable or
 * identical, and 2 for a wrong command line. Most expected texts are exact, so a change to a
 * message's wording must be made here too.
 */
#include <gtest/gtest.h>

#include "CliSupport.h"
#include "Messages.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::Bytes;
using test::RunProgram;

using test::kCli;

// GoogleTest builds a new fixture for each test, so files left by one test are not seen by the
// next; cases looped over inside one test do share the folder.
class CliCreate : public ::testing::Test {
  protected:
    // Writes both inputs under fixed names, replacing those of an earlier call, so the patch
    // expected by default is orig.bin.TDP.
    void Files(const Bytes& o, const Bytes& m) {
        test::WriteFile(dir / "orig.bin", o);
        test::WriteFile(dir / "mod.bin", m);
    }
    test::TempDir dir;
};

TEST_F(CliCreate, WritesThePatchIntoTheGivenOrCurrentFolder) {
    // Only the last byte differs, yet the record covers the whole group of four at offset 4: 05 06
    // 07 09, read lowest byte first, is written 09070605.
    Files({1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 9});
    auto r =
        RunProgram({kCli, "create", "--recovery", dir / "orig.bin", dir / "mod.bin", dir.path()});
    EXPECT_EQ(r.status, 0);
    // The / binds tighter than the +, so the folder is joined to the whole rest of the report
    // line. The 21 bytes are 1 for the offset, two tabs, two values of 8 digits, and CR LF.
    EXPECT_EQ(r.out, "Information: The patch has been successfully created!\n" +
                         dir / "orig.bin.TDP: 1 record with recovery data, 21 bytes\n");
    EXPECT_EQ(r.err, "");
    // The new value comes before the old one; the old one is there only because of --recovery.
    EXPECT_EQ(test::ReadText(dir / "orig.bin.TDP"), "4\t09070605\t08070605\r\n");

    // With no FOLDER the patch goes to the current folder, not next to the original, and is
    // reported by its bare name. Without the old value and its tab it is 21 - 9 = 12 bytes.
    test::TempDir here;
    r = RunProgram({kCli, "create", dir / "orig.bin", dir / "mod.bin"}, here.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Information: The patch has been successfully created!\n"
              "orig.bin.TDP: 1 record, 12 bytes\n");
    EXPECT_EQ(test::ReadText(here / "orig.bin.TDP"), "4\t09070605\r\n");
}

TEST_F(CliCreate, MessageLinesAndExitStatuses) {
    struct Case {
        const char* name;
        Bytes o, m;
        int status;
        std::string out, err;
    } cases[] = {
        {"size warning alone does not fail",
         {1, 2, 3, 4},
         {1, 2, 3, 4, 5},
         0,
         "Information: The patch has been successfully created!\n",
         "Warning: Warning! The files size are not identical!\n"},
        {"records and size after the message",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {0, 2, 3, 4, 5, 6, 7, 8, 0, 10, 11, 12},
         0,
         "Information: The patch has been successfully created!\n",
         ""},
        {"identical files",
         {1, 2, 3, 4},
         {1, 2, 3, 4},
         1,
         "",
         "Error: The current files are identical!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The patch of the case before is still in the folder, so the second case also needs
        // create to replace an existing patch.
        Files(c.o, c.m);
        auto r = RunProgram({kCli, "create", "orig.bin", "mod.bin"}, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(r.err, c.err);
        if (c.status == 0) {
            // Inputs of equal length that succeed here differ in the groups at offsets 0 and 8,
            // giving 2 records; the longer modified file matches in its first four bytes, giving
            // 0. A new successful case has to fit this rule or extend it.
            const std::string records = std::to_string(c.o.size() == c.m.size() ? 2 : 0);
            const std::string size = std::to_string(test::ReadFile(dir / "orig.bin.TDP").size());
            EXPECT_EQ(r.out.substr(c.out.size()),
                      "orig.bin.TDP: " + records + " records, " + size + " bytes\n");
        }
    }
}

TEST_F(CliCreate, BadPathsAndErrors) {
    Files({1, 2, 3, 4}, {1, 2, 3, 5});
    auto r = RunProgram({kCli, "create", "nothing", "mod.bin"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tandel-cli: nothing: No such file or directory\n");
    // Every input that cannot be read is named; a folder is no file.
    r = RunProgram({kCli, "create", "nothing", "."}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tandel-cli: nothing: No such file or directory\n"
              "tandel-cli: .: Is a directory\n");
    // Both inputs are readable and differ, so the folder alone can cause the failure.
    r = RunProgram({kCli, "create", "orig.bin", "mod.bin", "missing-folder"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tandel-cli: missing-folder: No such file or directory\n"
              "tandel-cli: FOLDER must be an existing folder; -o missing-folder writes the patch "
              "to that path\n");
}

// A folder that cannot take the patch fails before either input is read: identical inputs would
// otherwise end the run with their own error once both were read.
TEST_F(CliCreate, FolderIsCheckedBeforeTheInputsAreRead) {
    Files({1, 2, 3, 4}, {1, 2, 3, 4});
    test::WriteFile(dir / "plain", {1});
    struct Case {
        std::string folder;
        int status;
        std::string err;
    } cases[] = {
        {dir / "missing-folder", 1,
         "tandel-cli: " + dir / "missing-folder: No such file or directory\n"},
        {dir / "plain", 1, "tandel-cli: " + dir / "plain: Not a directory\n"},
        {"", 2, "tandel-cli: FOLDER must not be empty\nUsage: tandel-cli create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        auto r = RunProgram({kCli, "create", dir / "orig.bin", dir / "mod.bin", c.folder});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        // Only the start is compared, as further text, such as the rest of the usage, may follow.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    }
    // The same inputs with a usable folder do reach the error about identical files, which shows
    // that the folder came first in the cases above.
    auto r = RunProgram({kCli, "create", dir / "orig.bin", dir / "mod.bin", dir.path()});
    EXPECT_EQ(r.err, "Error: The current files are identical!\n");
}

// The modified file given under the patch's own name would be replaced by its patch.
TEST_F(CliCreate, APatchNameThatIsAnInputIsRefused) {
    test::WriteFile(dir / "data", {1, 2, 3, 4, 5, 6, 7, 8});
    test::WriteFile(dir / "data.TDP", {1, 2, 3, 4, 5, 6, 7, 9});
    auto r = RunProgram({kCli, "create", dir / "data", dir / "data.TDP", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Error: ") + msg::kPatchIsModified + "\n");
    // The status and message alone would not show that the input kept its bytes.
    EXPECT_EQ(test::ReadFile(dir / "data.TDP"), (Bytes{1, 2, 3, 4, 5, 6, 7, 9}));
}

// A patch name at the system's limit of 255 bytes: the temporary name it is written under is cut
// to fit that limit too.
TEST_F(CliCreate, APatchNameOfTheLongestLength) {
    // 251 letters and the 4 of ".TDP" make exactly 255.
    const std::string name(255 - 4, 'n');
    test::WriteFile(dir / name, {1, 2, 3, 4});
    test::WriteFile(dir / "mod.bin", {1, 2, 3, 5});
    auto r = RunProgram({kCli, "create", name, "mod.bin", "."}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadText(dir / (name + ".TDP")), "0\t05030201\r\n");
}

TEST_F(CliCreate, UsageHelpAndVersion) {
    auto r = RunProgram({kCli, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tandel-cli 1.2.1\n");
    r = RunProgram({kCli, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("tandel-cli create [OPTION]... ORIGINAL MODIFIED [FOLDER]"),
              std::string::npos);
    // In turn: no command, too few operands, too many, an option create does not take, and an
    // unknown command. The test creates no files for these operands, and status 2 instead of 1
    // tells wrong usage from a file that cannot be read.
    for (std::vector<std::string> bad :
         std::vector<std::vector<std::string>>{{kCli},
                                               {kCli, "create", "a"},
                                               {kCli, "create", "a", "b", "c", "d"},
                                               {kCli, "create", "--recover", "a", "b"},
                                               {kCli, "frobnicate", "a", "b"}}) {
        r = RunProgram(bad);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Usage: tandel-cli create"), std::string::npos);
    }
}

}  // namespace
}  // namespace tandel
