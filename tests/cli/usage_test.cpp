// tandel-cli's command line: the overview, each command's help, and the end of the options.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace tandel {
namespace {

using test::RunProgram;

const std::string kCli = TANDEL_CLI;

TEST(CliUsage, OverviewNamesEveryCommandAndEachCommandHasItsHelp) {
    const auto overview = RunProgram({kCli, "--help"});
    EXPECT_EQ(overview.status, 0);
    struct Command {
        std::string name, usage;
    };
    const std::vector<Command> commands = {
        {"create",
         "Usage: tandel-cli create [-q] [--recovery] [-o PATH] ORIGINAL MODIFIED [FOLDER]"},
        {"apply", "Usage: tandel-cli apply [-q] [--verify | --force] [--recover] TARGET PATCH"},
        {"check", "Usage: tandel-cli check [-q] [--recover] TARGET PATCH"},
        {"show", "Usage: tandel-cli show [-q] PATCH [TARGET]"},
        {"help", "Usage: tandel-cli help [COMMAND]"},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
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
    test::WriteText(dir / "p.TDP", "0\t44434241\r\n");
    const std::string patched = "Information: The file has been successfully patched!\n";
    auto r = RunProgram({kCli, "apply", "--", "-t", "p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, patched);
    EXPECT_EQ(test::ReadText(dir / "-t"), "ABCD");
    r = RunProgram({kCli, "apply", "check", "p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadText(dir / "check"), "ABCD");
    r = RunProgram({kCli, "apply", "-t", "p.TDP"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tandel-cli: unknown option '-t'\n", 0), 0u) << r.err;
    r = RunProgram({kCli, "apply", "--", "-t", "p.TDP", "x"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tandel-cli: wrong number of arguments\n", 0), 0u) << r.err;
}

}  // namespace
}  // namespace tandel
