// tandel-cli's messages on a terminal: broken at words to the terminal's width, 80 columns at
// most, each further line indented; into a pipe one line each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliSupport.h"
#include "Output.h"
#include "TerminalSupport.h"
#include "TestSupport.h"

namespace tandel::test {
namespace {

// Checks how messages are fitted to a width, first by calling cli::BreakAtWords with a line and a
// width, then by running the whole program. Each run is made twice over, into pipes, where a
// message must stay one line however long it is, and on a terminal of a given width. Screen turns
// the terminal's raw output into the rows that are compared, so the breaks are checked as a reader
// would see them.
TEST(CliMessageLines, BrokenAtWords) {
    struct Case {
        const char* name;
        std::string line;
        std::size_t width;
        std::string broken;
    };
    // The indent of two counts towards the width. At 30 columns "tandel-cli: p.TDP:2: the block"
    // fills its line exactly, while "  at 0x8 starts past the end" has 28 and " of" would make 31.
    // Width is counted in characters: the line of umlauts has 32 bytes but 23 columns, and so fits
    // in 23.
    const std::vector<Case> cases = {
        {"fits", "tandel-cli: short", 80, "tandel-cli: short"},
        {"exactly the width", "Warning: The file does not match the patch at 0x7D0!", 52,
         "Warning: The file does not match the patch at 0x7D0!"},
        {"one column more", "Warning: The file does not match the patch at 0x7D0!", 51,
         "Warning: The file does not match the patch at\n  0x7D0!"},
        {"further lines indented, each within the width",
         "tandel-cli: p.TDP:2: the block at 0x8 starts past the end of the 6-byte target", 30,
         "tandel-cli: p.TDP:2: the block\n  at 0x8 starts past the end\n  of the 6-byte target"},
        {"a quoted name is one word",
         "tandel-cli: 'my game/save data.bin': No such file or directory", 30,
         "tandel-cli:\n  'my game/save data.bin': No\n  such file or directory"},
        {"a name in double quotes is one word, the mark after it stays",
         "Warning: Wrong patch file: \"x.TDP\" !", 35, "Warning: Wrong patch file:\n  \"x.TDP\" !"},
        {"the pieces of a shell-quoted name are one word",
         "tandel-cli: 'a b'$'\\n''c d': Is a directory", 16,
         "tandel-cli:\n  'a b'$'\\n''c d':\n  Is a directory"},
        {"an escaped quote glues the pieces around it",
         "tandel-cli: 'it'\\''s my file': Is a directory", 20,
         "tandel-cli:\n  'it'\\''s my file':\n  Is a directory"},
        {"an apostrophe in a word opens no quote",
         "the new bytes have 7 digits where the first line's have 8 (a line cut short?)", 40,
         "the new bytes have 7 digits where the\n  first line's have 8 (a line cut\n  short?)"},
        {"a word wider than its line stays whole",
         "tandel-cli: /a/very/long/path/to/one/file.bin: Is a directory", 20,
         "tandel-cli:\n  /a/very/long/path/to/one/file.bin:\n  Is a directory"},
        {"a character of several bytes takes one column",
         "tandel-cli: \xC3\x84\xC3\x96\xC3\x9C \xC3\x84\xC3\x96\xC3\x9C \xC3\x84\xC3\x96\xC3\x9C",
         23,
         "tandel-cli: \xC3\x84\xC3\x96\xC3\x9C \xC3\x84\xC3\x96\xC3\x9C \xC3\x84\xC3\x96\xC3\x9C"},
        {"no blank to break at", "tandel-cli:/a/long/path/without/a/blank", 20,
         "tandel-cli:/a/long/path/without/a/blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::BreakAtWords(c.line, c.width), c.broken);
    }
}

// The messages of one run on terminals of several widths, and into pipes.
TEST(CliMessageLines, ATerminalsWidthOrEightyColumnsAndOneLineInAPipe) {
    TempDir dir;
    // Six bytes, so the patch's second record, at 8, starts past the end and the run is refused
    // with two messages.
    WriteText(dir / "short.dat", "abcdef");
    // The blanks in the name put the rule that a quoted name is one word to the test in a real
    // run.
    WriteText(dir / "my long patch.TDP", "0\t44434241\t64636261\r\n8\t4C4B4A49\t6C6B6A69\r\n");
    const std::vector<std::string> args = {"apply", "short.dat", "my long patch.TDP"};
    const std::string refusal =
        "tandel-cli: 'my long patch.TDP':2: the block at 0x8 starts past the end of the 6-byte "
        "target";
    // The refusal puts the name in single quotes, this warning in double quotes; neither may be
    // broken inside them.
    const std::string warning = "Warning: Wrong patch file: \"my long patch.TDP\" !";

    const CliResult piped = RunCli(args, dir.path());
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, refusal + "\n" + warning + "\n");

    // The refusal is 92 columns long. Its last "the" before the break ends at column 78, and
    // "6-byte" would end at 85.
    const std::vector<std::string> eighty = {
        "tandel-cli: 'my long patch.TDP':2: the block at 0x8 starts past the end of the",
        "  6-byte target", warning};
    struct Case {
        unsigned short columns;  // 0: a terminal that does not tell its width
        std::vector<std::string> rows;
    };
    // At 120 columns the refusal would fit whole, yet it breaks as at 80, which shows the upper
    // limit. At 40 the warning breaks too: 26 columns, a blank and the quoted name's 19 make 46.
    const std::vector<Case> cases = {
        {40,
         {"tandel-cli: 'my long patch.TDP':2: the", "  block at 0x8 starts past the end of",
          "  the 6-byte target", "Warning: Wrong patch file:", "  \"my long patch.TDP\" !"}},
        {80, eighty},
        {120, eighty},
        {0, eighty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        const TerminalRun run = RunOnTerminal(args, dir.path(), c.columns);
        EXPECT_EQ(run.status, 1) << run.screen;
        // A terminal of unknown width is replayed at 200 columns, wider than any row expected, so
        // a break seen there is the program's own and not the terminal's wrapping.
        EXPECT_EQ(Screen(run.screen, c.columns > 0 ? c.columns : 200), c.rows) << run.screen;
    }
}

// A line on standard output is fitted to the terminal standard output goes to.
TEST(CliMessageLines, TheStateLineOnATerminal) {
    TempDir dir;
    WriteText(dir / "t", "0123456789abcdef");
    WriteText(dir / "p.TDP", "0\t44434241\t64636261\r\n8\t4C4B4A49\t6C6B6A69\r\n");
    // The line has 69 columns. At 40, "neither" ends at column 37 and "new" would end at 41, so
    // the break falls between them.
    const std::string state =
        "mismatch: 2 of 2 records find neither new nor old bytes, first at 0x0";
    const CliResult piped = RunCli({"check", "t", "p.TDP"}, dir.path());
    EXPECT_EQ(piped.status, 4);
    EXPECT_EQ(piped.out, state + "\n");
    const TerminalRun run = RunOnTerminal({"check", "t", "p.TDP"}, dir.path(), 40);
    // The status tells the state, and must be the same whether the line goes to a terminal or a
    // pipe.
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(Screen(run.screen, 40),
              (std::vector<std::string>{"mismatch: 2 of 2 records find neither",
                                        "  new nor old bytes, first at 0x0"}))
        << run.screen;
}

}  // namespace
}  // namespace tandel::test
