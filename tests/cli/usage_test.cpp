// tandel-cli's command line: the overview, each command's help, and the end of the options.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "CliSupport.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::RunProgram;

using test::kCli;

// Runs the command line program through RunProgram and checks the exit status, output and error
// text it returns. Help must end with status 0, and a wrong command line with status 2 and its
// message in the error text. The first two tests look for fixed pieces of text and apply a small
// patch to files with misleading names. The later ones split the text with Lines, to measure its
// width or to compare an error message line by line. The tests share no files or state, so their
// order doesn't matter.
TEST(CliUsage, OverviewNamesEveryCommandAndEachCommandHasItsHelp) {
    const auto overview = RunProgram({kCli, "--help"});
    EXPECT_EQ(overview.status, 0);
    struct Command {
        std::string name, usage;
    };
    const std::vector<Command> commands = {
        {"create", "Usage: tandel-cli create [OPTION]... ORIGINAL MODIFIED [FOLDER]"},
        {"apply", "Usage: tandel-cli apply [OPTION]... TARGET PATCH"},
        {"undo", "Usage: tandel-cli undo [-q] [--force] TARGET | --list [TARGET]"},
        {"check", "Usage: tandel-cli check [-q] [--recover] TARGET PATCH"},
        {"show", "Usage: tandel-cli show [-q] PATCH [TARGET]"},
        {"help", "Usage: tandel-cli help [COMMAND]"},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        // The line break, two-space indent and four spaces behind the name tie the match to the
        // command's own row, so the name inside a sentence doesn't count.
        EXPECT_NE(overview.out.find("\n  " + c.name + "    "), std::string::npos);
        for (const char* flag : {"--help", "-h"}) {
            const auto r = RunProgram({kCli, c.name, flag});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find(c.usage), std::string::npos) << r.out;
        }
    }
}

// After "--" every word is a path, also one that looks like an option or a command.
TEST(CliUsage, DoubleDashEndsTheOptions) {
    test::TempDir dir;
    test::WriteFile(dir / "-t", {1, 2, 3, 4});
    test::WriteFile(dir / "check", {1, 2, 3, 4});
    // One record: offset 0 and eight hex digits, so four bytes, written lowest byte first.
    // 44434241 becomes 41 42 43 44, the "ABCD" expected below, and replaces the whole four-byte
    // file.
    test::WriteText(dir / "p.TDP", "0\t44434241\r\n");
    const std::string patched = "Information: The file has been successfully patched!\n";
    // Running inside the folder lets the target be given as the bare word "-t". With the folder in
    // front it would no longer begin with a dash and would test nothing.
    auto r = RunProgram({kCli, "apply", "--", "-t", "p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, patched);
    EXPECT_EQ(test::ReadText(dir / "-t"), "ABCD");
    // Once "apply" has been read as the command, "check" is an ordinary path even without "--".
    r = RunProgram({kCli, "apply", "check", "p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadText(dir / "check"), "ABCD");
    r = RunProgram({kCli, "apply", "-t", "p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 matches only at the start of the text, so whatever follows the first
    // line is left open here.
    EXPECT_EQ(r.err.rfind("tandel-cli: unknown option '-t'\n", 0), 0u) << r.err;
    // "--" lifts the option check but not the count: "x" is a third path where apply takes two.
    r = RunProgram({kCli, "apply", "--", "-t", "p.TDP", "x"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tandel-cli: wrong number of arguments\n", 0), 0u) << r.err;
}

}  // namespace
}  // namespace tandel

namespace tandel {
namespace {

using test::RunProgram;

const std::string kCommandLine = TANDEL_CLI;

// Every line of text, for its width.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a further line break find returns npos, and min turns that into the end of the
        // text; start then lies past the end and the loop stops. "a\n\nb" gives "a", "" and "b",
        // while "a\n" gives only "a", with no empty line after it.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every help text fits a terminal of 80 columns; 'help' prints what --help prints.
TEST(CliUsage, HelpFitsEightyColumnsAndHelpCommandSaysTheSame) {
    const std::vector<std::vector<std::string>> same = {
        {"--help"}, {"-h"}, {"help"}, {"help", "help"}, {"help", "--help"}};
    for (const auto& args : same) {
        std::vector<std::string> argv{kCommandLine};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = RunProgram(argv);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
        // size() counts bytes, so a character of several bytes would count more than the columns
        // it fills.
        for (const std::string& line : Lines(r.out)) EXPECT_LE(line.size(), 80u) << line;
    }
    // Status, output and errors together, so that a difference shows all three.
    const auto said = [](const test::ProgramResult& r) {
        return std::tuple(r.status, r.out, r.err);
    };
    EXPECT_EQ(said(RunProgram({kCommandLine, "help"})), said(RunProgram({kCommandLine, "--help"})));
    for (const char* command : {"create", "apply", "check", "show"}) {
        SCOPED_TRACE(command);
        const auto help = RunProgram({kCommandLine, "help", command});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(said(help), said(RunProgram({kCommandLine, command, "--help"})));
        for (const std::string& line : Lines(help.out)) EXPECT_LE(line.size(), 80u) << line;
    }
}

// A wrong command line gets the usage of its command alone, and a hint where a word is close to
// one the program knows.
TEST(CliUsage, TheUsageOfTheCommandAndAHint) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
        std::string command;  // whose usage follows; "" for every command's
    };
    // Hints depend on the command: create is pointed to --recovery and apply to --recover, and
    // check gets no hint for --verify, which apply knows. A short option is reported by its long
    // name, -o as --output. In the last case the escape byte 1B must come out as the text \033, so
    // that the message can't control the terminal.
    const std::vector<Case> cases = {
        {{"apply", "--recovery", "t", "p"},
         "unknown option '--recovery'; did you mean '--recover'?",
         "apply"},
        {{"create", "--recover", "a", "b"},
         "unknown option '--recover'; did you mean '--recovery'?",
         "create"},
        {{"apply", "--verfiy", "t", "p"},
         "unknown option '--verfiy'; did you mean '--verify'?",
         "apply"},
        {{"check", "--quite", "t", "p"},
         "unknown option '--quite'; did you mean '--quiet'?",
         "check"},
        {{"show", "--frobnicate", "p"}, "unknown option '--frobnicate'", "show"},
        {{"check", "--verify", "t", "p"}, "unknown option '--verify'", "check"},
        {{"show"}, "wrong number of arguments", "show"},
        {{"create", "a", "b", "c", "d"}, "wrong number of arguments", "create"},
        {{"apply", "--force", "--verify", "t", "p"}, "--verify excludes --force", "apply"},
        {{"create", "a", "b", "-o"}, "--output: 1 required PATH missing", "create"},
        {{"aply", "t", "p"}, "unknown command 'aply'; did you mean 'apply'?", ""},
        {{"chekc", "t", "p"}, "unknown command 'chekc'; did you mean 'check'?", ""},
        {{"frobnicate"}, "unknown command 'frobnicate'", ""},
        {{"--verison"}, "unknown option '--verison'; did you mean '--version'?", ""},
        {{}, "no command given", ""},
        {{"help", "shwo"}, "unknown command 'shwo'; did you mean 'show'?", "help"},
        {{"help", "a", "b"}, "wrong number of arguments", "help"},
        {{"apply", "t", "p", "-\x1b[2J"}, "unknown option '-'$'\\033''[2J'", "apply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> argv{kCommandLine};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = RunProgram(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_GE(lines.size(), 3u) << r.err;
        EXPECT_EQ(lines[0], "tandel-cli: " + c.problem);
        if (c.command.empty()) {
            // With no command to single out, the problem comes first and the hint last, with eight
            // lines between them.
            EXPECT_EQ(lines.size(), 10u) << r.err;
            EXPECT_EQ(lines.back(), "Try 'tandel-cli help' for more information.");
        } else {
            EXPECT_EQ(lines.size(), 3u) << r.err;
            // The space after the command keeps a longer name with the same beginning from
            // matching.
            EXPECT_EQ(lines[1].rfind("Usage: tandel-cli " + c.command + " ", 0), 0u) << lines[1];
            EXPECT_EQ(lines[2], "Try 'tandel-cli help " + c.command + "' for more information.");
        }
    }
}

}  // namespace
}  // namespace tandel
