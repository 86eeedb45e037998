// tandel-cli check, apply --verify and show: states, exit statuses, refusals and output.

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using test::WriteText;

using test::CliResult;
using test::RunCli;

// Runs tandel-cli on small patches and targets written to a temporary folder and compares its exit
// status, standard output and standard error with the exact text expected. The two table tests
// give each case a folder of its own and read the target back afterwards, since neither check nor
// a refused apply may change it. The other tests share one folder among several runs, so the order
// counts where one run's result is the next one's input. This helper turns text into the Bytes
// that WriteFile takes and ReadFile gives back for those comparisons. The memory test forks the
// program itself, because it needs the child's resource usage.
Bytes B(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// "abcdefghijklmnop" with its blocks at 0 and 8 changed to "ABCD" and "IJKL".
const std::string kRecovery = "0\t44434241\t64636261\r\n8\t4C4B4A49\t6C6B6A69\r\n";
// The same new bytes without the third field, so a target can be known as patched but not as
// original. A number's lowest byte comes first in the target: 44434241 stands for 41 42 43 44,
// "ABCD".
const std::string kNoRecovery = "0\t44434241\r\n8\t4C4B4A49\r\n";
// Sixteen bytes: both 4-byte blocks lie whole inside, and bytes 4 to 7 and 12 to 15 belong to no
// record.
const std::string kOriginal = "abcdefghijklmnop";
const std::string kModified = "ABCDefghIJKLmnop";

// Status 0 means the target is ready for the direction asked, 3 that it already holds that
// direction's result, 4 that it is partly patched, foreign or cannot be told, and 1 that the run
// was refused. So --recover swaps 0 and 3: the original gives 0 without it and 3 with it.
TEST(CliCheck, StatesAndExitStatuses) {
    struct Case {
        const char* name;
        std::string patch;
        std::string target;
        bool recover;
        int status;
        std::string out;  // the state line, or empty
        std::string err;
    };
    // The refused patch's line and what is wrong with it, then the run's own warning.
    const auto wrong = [](int line, const std::string& reason) {
        // The name is the one the loop below gives every patch. Lines count from 1, so a fault in
        // the second record is p.TDP:2 and one in a line appended to kRecovery is p.TDP:3.
        return "tandel-cli: p.TDP:" + std::to_string(line) + ": " + reason +
               "\nWarning: Wrong patch file: \"p.TDP\" !\n";
    };
    // The first line's new bytes set the record length, two digits to a byte: 42 makes 1-byte
    // records, 434241 3-byte ones, and later lines must have as many digits. One foreign record
    // outweighs those that match: in "ABCDefghXjklmnop" block 0 holds its new bytes, but block 8
    // holds "Xjkl", neither "IJKL" nor "ijkl", so the state is mismatch and not partly-patched.
    const std::vector<Case> cases = {
        {"unpatched, apply", kRecovery, kOriginal, false, 0,
         "unpatched: every record finds its old bytes (2 records)", ""},
        {"unpatched, recover", kRecovery, kOriginal, true, 3,
         "unpatched: every record finds its old bytes (2 records)", ""},
        {"patched, apply", kRecovery, kModified, false, 3,
         "patched: every record finds its new bytes (2 records)", ""},
        {"patched, recover", kRecovery, kModified, true, 0,
         "patched: every record finds its new bytes (2 records)", ""},
        {"half patched", kRecovery, "ABCDefghijklmnop", false, 4,
         "partly-patched: 1 of 2 records find their new bytes, 1 their old bytes", ""},
        {"half patched, recover", kRecovery, "abcdefghIJKLmnop", true, 4,
         "partly-patched: 1 of 2 records find their new bytes, 1 their old bytes", ""},
        {"foreign", kRecovery, "0123456789abcdef", false, 4,
         "mismatch: 2 of 2 records find neither new nor old bytes, first at 0x0", ""},
        {"one record foreign", kRecovery, "ABCDefghXjklmnop", true, 4,
         "mismatch: 1 of 2 records find neither new nor old bytes, first at 0x8", ""},
        {"no recovery data, original", kNoRecovery, kOriginal, false, 4,
         "unknown: 0 of 2 records find their new bytes; no recovery data tells more", ""},
        {"no recovery data, patched", kNoRecovery, kModified, false, 3,
         "patched: every record finds its new bytes (2 records)", ""},
        {"no recovery data, recover", kNoRecovery, kModified, true, 1, "",
         "Error: Recovery info is not avalable.\nPatching process aborted!\n"},
        {"too short: a record starts past the end", kRecovery, "abcdef", false, 1, "",
         wrong(2, "the block at 0x8 starts past the end of the 6-byte target")},
        // The record at 8 starts at the end of an 8-byte target and only runs past it.
        {"too short: a record runs past the end", kRecovery, "abcdefgh", false, 4,
         "mismatch: 1 of 2 records find neither new nor old bytes, first at 0x8", ""},
        // A 10-byte file patched by a 12-byte block: the run cuts the 2 bytes past the end.
        {"size not a multiple of 4, patched", "8\t34333231\t64636261\r\n", "abcdefgh12", false, 3,
         "patched: every record finds its new bytes (1 record)", ""},
        {"size not a multiple of 4, unpatched", "8\t34333231\t64636261\r\n", "abcdefghab", false, 0,
         "unpatched: every record finds its old bytes (1 record)", ""},
        {"record length 1", "1\t42\t62\r\n2\t43\t63\r\n", "abc", false, 0,
         "unpatched: every record finds its old bytes (2 records)", ""},
        {"record length 2", "0\t4241\t6261\r\n2\t4443\t6463\r\n", "ABcd", false, 4,
         "partly-patched: 1 of 2 records find their new bytes, 1 their old bytes", ""},
        {"record length 3", "0\t434241\t636261\r\n", "ABC", true, 0,
         "patched: every record finds its new bytes (1 record)", ""},
        {"record length 5 is refused", "0\t4544434241\t6564636261\r\n", "abcdefgh", false, 1, "",
         wrong(1, "the new bytes '4544434241' are not a hexadecimal number of at most 8 digits")},
        {"record length 5 with leading zeros", "0\t004241\r\n4\t0044434241\r\n", "abcdefgh", false,
         1, "",
         wrong(2,
               "the new bytes have 10 digits where the first line's have 6 (a line cut short?)")},
        {"record length 0", "0\t4\r\n", "abcdefgh", false, 1, "",
         wrong(1, "the new bytes have 1 digit; a record holds 1 to 4 bytes")},
        {"a line without the original bytes", kRecovery + "10\t44434241\r\n", kOriginal, false, 1,
         "", wrong(3, "the original bytes are missing, which the first line has")},
        {"original bytes cut short", "0\t44434241\t64636261\r\n8\t4C4B4A49\t6C6B\r\n", kOriginal,
         false, 1, "",
         wrong(
             2,
             "the original bytes have 4 digits where the first line's have 8 (a line cut short?)")},
        {"original bytes broken", "0\t44434241\t64636261\r\n8\t4C4B4A49\t6C6B6A6Z\r\n", kOriginal,
         false, 1, "", wrong(2, "the original bytes '6C6B6A6Z' are not a hexadecimal number")},
        {"an offset that is no number", kRecovery + "1G\t44434241\t64636261\r\n", kOriginal, false,
         1, "", wrong(3, "the offset '1G' is not a hexadecimal number below 2^64")},
        {"no TAB", "0 44434241\r\n", kOriginal, false, 1, "",
         wrong(1, "no TAB after the offset: not a record")},
        // A record whose new and old bytes agree counts as both.
        {"equal new and old, unpatched", "0\t64636261\t64636261\r\n4\t48474645\t68676665\r\n",
         kOriginal, false, 0, "unpatched: every record finds its old bytes (2 records)", ""},
        {"equal new and old, patched", "0\t64636261\t64636261\r\n4\t48474645\t68676665\r\n",
         "abcdEFGHijklmnop", false, 3, "patched: every record finds its new bytes (2 records)", ""},
        {"empty patch, apply", "", kOriginal, false, 3,
         "patched: every record finds its new bytes (0 records)", ""},
        {"empty patch, recover", "", kOriginal, true, 3,
         "unpatched: every record finds its old bytes (0 records)", ""},
        // An application run reads only the fields it uses: a broken old field is no recovery data.
        {"broken old field, patched", "0\t44434241\tXYZ\r\n", kModified, false, 3,
         "patched: every record finds its new bytes (1 record)", ""},
        {"broken old field, original", "0\t44434241\tXYZ\r\n", kOriginal, false, 4,
         "unknown: 0 of 1 record find their new bytes; no recovery data tells more", ""},
        {"broken old field, recover", "0\t44434241\tXYZ\r\n", kModified, true, 1, "",
         wrong(1, "the original bytes 'XYZ' are not a hexadecimal number of at most 8 digits")},
        {"invalid line", kRecovery + "\r\n", kOriginal, false, 1, "",
         wrong(3, "an empty line, not a record")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteText(dir / "p.TDP", c.patch);
        WriteFile(dir / "t", B(c.target));
        std::vector<std::string> args{"check", "t", "p.TDP"};
        // The option goes in right after the command: check --recover t p.TDP.
        if (c.recover) args.insert(args.begin() + 1, "--recover");
        const CliResult r = RunCli(args, dir.path());
        EXPECT_EQ(r.status, c.status);
        // The newline belongs to the state line. A refused patch must print nothing here, not even
        // an empty line.
        EXPECT_EQ(r.out, c.out.empty() ? "" : c.out + "\n");
        EXPECT_EQ(r.err, c.err);
        // This holds for status 0 too: check tells that a run could go ahead but must not do it.
        EXPECT_EQ(ReadFile(dir / "t"), B(c.target));
    }
}

// A path that cannot be used gives status 1, a faulty command line status 2, so a script can tell
// the two apart.
TEST(CliCheck, PathChecksAndUsage) {
    TempDir dir;
    WriteText(dir / "p.TDP", kRecovery);
    WriteFile(dir / "t", B(kOriginal));
    CliResult r = RunCli({"check", "missing", "p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tandel-cli: missing: No such file or directory\n");
    r = RunCli({"check", "t"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Usage: tandel-cli"), std::string::npos);
    // --verify is an option of apply. check must refuse it and not silently ignore it.
    r = RunCli({"check", "--verify", "t", "p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match only at the very start, so this tests a prefix and leaves
    // open what follows the error line.
    EXPECT_EQ(r.err.rfind("tandel-cli: unknown option '--verify'\n", 0), 0u) << r.err;
}

// With --verify, apply writes only from the state its direction starts from. Here every other
// outcome ends in status 1, where check would tell them apart as 1, 3 and 4.
TEST(CliApplyVerify, RefusesWithTheTargetByteIdentical) {
    struct Case {
        const char* name;
        std::string patch;
        std::string target;
        bool recover;
        std::string err;
    };
    // The first five cases print the state line and then the reason for refusing. The last two
    // have no state to report and give the same messages as check does for them.
    const std::vector<Case> cases = {
        {"already patched", kRecovery, kModified, false,
         "patched: every record finds its new bytes (2 records)\n"
         "tandel-cli: not applied: TARGET already holds every record's new bytes\n"},
        {"not patched, recover", kRecovery, kOriginal, true,
         "unpatched: every record finds its old bytes (2 records)\n"
         "tandel-cli: not recovered: TARGET already holds every record's original bytes\n"},
        {"half patched", kRecovery, "ABCDefghijklmnop", false,
         "partly-patched: 1 of 2 records find their new bytes, 1 their old bytes\n"
         "tandel-cli: not applied: TARGET is partly patched\n"},
        {"foreign", kRecovery, "0123456789abcdef", false,
         "mismatch: 2 of 2 records find neither new nor old bytes, first at 0x0\n"
         "tandel-cli: not applied: TARGET is not the file the patch was made for\n"},
        {"no recovery data", kNoRecovery, kOriginal, false,
         "unknown: 0 of 2 records find their new bytes; no recovery data tells more\n"
         "tandel-cli: not applied: the patch has no recovery data to verify TARGET with\n"},
        {"no recovery data, recover", kNoRecovery, kModified, true,
         "Error: Recovery info is not avalable.\nPatching process aborted!\n"},
        {"too short", kRecovery, "abcdef", false,
         "tandel-cli: p.TDP:2: the block at 0x8 starts past the end of the 6-byte target\n"
         "Warning: Wrong patch file: \"p.TDP\" !\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteText(dir / "p.TDP", c.patch);
        WriteFile(dir / "t", B(c.target));
        std::vector<std::string> args{"apply", "--verify", "t", "p.TDP"};
        // Gives apply --recover --verify t p.TDP, so both options are read together.
        if (c.recover) args.insert(args.begin() + 1, "--recover");
        const CliResult r = RunCli(args, dir.path());
        EXPECT_EQ(r.status, 1);
        // check prints the state line to standard output, but here it is part of the refusal and
        // goes to standard error.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        // Status and messages alone would not show a record written before the refusal, so the
        // bytes are compared as well.
        EXPECT_EQ(ReadFile(dir / "t"), B(c.target));
    }
}

// The two runs form a chain: the first leaves the modified bytes that the recovery run needs to
// find. Swapped, the recovery would be refused, as the target would still hold its original bytes.
TEST(CliApplyVerify, WritesFromTheExpectedState) {
    TempDir dir;
    WriteText(dir / "p.TDP", kRecovery);
    WriteFile(dir / "t", B(kOriginal));
    // Both directions report success with this same line.
    const std::string patched = "Information: The file has been successfully patched!\n";
    CliResult r = RunCli({"apply", "--verify", "t", "p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, patched);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "t"), B(kModified));
    r = RunCli({"apply", "--recover", "--verify", "t", "p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, patched);
    EXPECT_EQ(ReadFile(dir / "t"), B(kOriginal));
}

// show describes and does not judge: a target that mismatches or cannot be told still gives status
// 0. Only the patch that cannot be read gives 1.
TEST(CliShow, SmallPatchWithAndWithoutTarget) {
    TempDir dir;
    // Offsets are hexadecimal, so the second record is at byte 16. Its new bytes 0A00217A are
    // shown lowest first as 7A 21 00 0A, and as text "z!..", with a dot for each byte that does
    // not print.
    WriteText(dir / "p.TDP", "4\t44434241\t64636261\r\n10\t0A00217A\t0A00215A\r\n");
    WriteText(dir / "n.TDP", "4\t44434241\r\n");
    // Eighteen bytes: the record at 4 finds "abcd", its old bytes, while the one at 0x10 has only
    // the two bytes "Y!" to meet.
    WriteFile(dir / "t", B("0123abcd89abcdefY!"));
    CliResult r = RunCli({"show", "p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "  offset  old         -> new          text\n"
              "       4  61 62 63 64 -> 41 42 43 44  |ABCD|\n"
              "      10  5A 21 00 0A -> 7A 21 00 0A  |z!..|\n"
              "2 records of 4 bytes, with recovery data\n");
    // The mark = stands for old bytes found and ! for neither. At 0x10 the target has 59 21 and
    // then its end, shown as dots; 59 is neither 5A nor 7A. With a target given, the last line is
    // the state line that check would print.
    r = RunCli({"show", "p.TDP", "t"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "  offset  old         -> new          text    target      mark\n"
              "       4  61 62 63 64 -> 41 42 43 44  |ABCD|  61 62 63 64  =\n"
              "      10  5A 21 00 0A -> 7A 21 00 0A  |z!..|  59 21 .. ..  !\n"
              "mismatch: 1 of 2 records find neither new nor old bytes, first at 0x10\n");
    // Without the third field the old column shows two dashes. The target's "abcd" is not the new
    // "ABCD", and nothing tells whether it is the original, so the mark is a question mark.
    r = RunCli({"show", "n.TDP", "t"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "  offset  old         -> new          text    target      mark\n"
              "       4  --          -> 41 42 43 44  |ABCD|  61 62 63 64  ?\n"
              "unknown: 0 of 1 record find their new bytes; no recovery data tells more\n");
    // A record that differs only past the end of an 18-byte target finds both.
    WriteText(dir / "e.TDP", "10\t4C4B2159\t6C6B2159\r\n");
    // Cut to the two bytes the target has, new and old are both 59 21. The record counts as both,
    // marked ~, and the state line then says patched.
    r = RunCli({"show", "e.TDP", "t"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "  offset  old         -> new          text    target      mark\n"
              "      10  59 21 6B 6C -> 59 21 4B 4C  |Y!KL|  59 21 .. ..  ~\n"
              "patched: every record finds its new bytes (1 record)\n");
    WriteText(dir / "bad.TDP", "4\t44434241\r\nX\t1\r\n");
    r = RunCli({"show", "bad.TDP"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tandel-cli: bad.TDP:2: the offset 'X' is not a hexadecimal number below 2^64\n"
              "Warning: Wrong patch file: \"bad.TDP\" !\n");
}

#ifndef _WIN32
// Runs tandel-cli show PATCH with its output thrown away; the child's peak resident memory in KiB.
long ShowPeakKiB(const std::string& patch) {
    // wait4 gives the usage of this one child. A figure for all children waited for so far would
    // carry the highest peak from one call into the next and spoil the difference taken below.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        // _exit ends the forked copy without running the test program's exit handlers or flushing
        // its copied buffers. Status 127 then fails the check in the parent.
        if (null < 0) ::_exit(127);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(TANDEL_CLI, TANDEL_CLI, "show", patch.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // A run that failed early would use little memory and make the measurement look good, so only
    // a finished run counts.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return usage.ru_maxrss;
}

// Writes a patch of n three-field records 16 bytes apart.
void WriteLargePatch(const std::string& path, std::size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT leaves only this function, which must return void for it; the calling test goes on.
    ASSERT_NE(f, nullptr);
    // For i = 2 the line is 20, 0000000E, 00000006. The largest value, 1999999 * 7 = 13999993,
    // still fits in 8 digits, so every line has the length the first one sets.
    for (std::size_t i = 0; i < n; ++i)
        std::fprintf(f, "%zX\t%08zX\t%08zX\r\n", i * 16, i * 7, i * 3);
    // Buffered text may fail to reach the disk only now, and a patch cut short would weaken the
    // memory test.
    ASSERT_EQ(std::fclose(f), 0);
}

// Kept records would take 16 bytes each, 32 MiB for the large patch; streaming takes nothing more.
TEST(CliShow, LargePatchInBoundedMemory) {
    TempDir dir;
    WriteLargePatch(dir / "small.TDP", 1000);
    WriteLargePatch(dir / "large.TDP", 2'000'000);
    const long small = ShowPeakKiB(dir / "small.TDP");
    const long large = ShowPeakKiB(dir / "large.TDP");
    // The difference leaves out what the program takes for any patch. 4 MiB over 1999000 further
    // records is about 2 bytes each, too little to keep even one record's new bytes.
    EXPECT_LT(large - small, 4 * 1024)
        << "peak " << small << " KiB for 1000 records, " << large << " KiB for 2000000";
}
#endif

}  // namespace
}  // namespace tandel
