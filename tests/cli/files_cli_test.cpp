// tandel-cli names every file it cannot use with the system's reason, quotes names that a
// terminal must not get raw, and takes paths of any length the system takes.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "TestSupport.h"

namespace tandel::test {
namespace {

struct FileCase {
    std::vector<std::string> args;
    std::string err;
};

// A folder with the files every case needs: two inputs that differ, a patch, a folder (and one
// named as a patch would be), a plain file, and on POSIX a fifo and a link to nothing.
class FileErrors : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(dir / "good", {1, 2, 3, 4, 5, 6, 7, 8});
        WriteFile(dir / "good2", {1, 2, 3, 4, 5, 6, 7, 9});
        WriteText(dir / "p.TDP", "4\t09070605\r\n");
        ASSERT_TRUE(std::filesystem::create_directory(dir / "folder"));
        ASSERT_TRUE(std::filesystem::create_directory(dir / "good2.TDP"));
#ifndef _WIN32
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
        std::filesystem::create_symlink("nowhere", dir / "dangling");
#endif
        WriteText(dir / "plain", "plain");
    }
    // Runs each case in the folder: status 1, nothing on stdout, the expected lines on stderr,
    // and no file changed.
    void Check(const std::vector<FileCase>& cases, const std::string& folder) {
        const auto before = Contents();
        for (const FileCase& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.args));
            const CliResult r = RunCli(c.args, folder);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(Contents(), before);
        }
    }
    std::vector<std::pair<std::string, std::string>> Contents() const {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (e.is_regular_file() && !e.is_symlink())
                files.emplace_back(e.path().string(), ReadText(e.path().string()));
            else
                files.emplace_back(e.path().string(), "");
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    TempDir dir;
};

TEST_F(FileErrors, EachFileIsNamedWithTheSystemsReason) {
    const std::string missing = ": No such file or directory\n";
    const std::string folder = ": Is a directory\n";
    const std::string hint = "tandel-cli: FOLDER must be an existing folder; -o ";
    const std::string notFolder = ": Not a directory\n";
    std::vector<FileCase> cases = {
        // The inputs of a creation, and where its patch goes.
        {{"create", "nosuch", "good"}, "tandel-cli: nosuch" + missing},
        {{"create", "good", "folder"}, "tandel-cli: folder" + folder},
        {{"create", "good", "good2", "nosuch"},
         "tandel-cli: nosuch" + missing + hint + "nosuch writes the patch to that path\n"},
        {{"create", "good", "good2", "plain"},
         "tandel-cli: plain" + notFolder + hint + "plain writes the patch to that path\n"},
        {{"create", "good", "good2", "-o", "nosuch/p"}, "tandel-cli: nosuch/p" + missing},
        {{"create", "good", "good2", "-o", "plain/p"}, "tandel-cli: plain/p" + notFolder},
        // A patch name taken by a folder.
        {{"create", "good2", "good", "."}, "tandel-cli: ./good2.TDP" + folder},
        // The target and the patch of an application.
        {{"apply", "nosuch", "p.TDP"}, "tandel-cli: nosuch" + missing},
        {{"apply", "folder", "p.TDP"}, "tandel-cli: folder" + folder},
        {{"apply", "good", "nosuch"}, "tandel-cli: nosuch" + missing},
        {{"apply", "good", "folder"}, "tandel-cli: folder" + folder},
        {{"check", "nosuch", "p.TDP"}, "tandel-cli: nosuch" + missing},
        {{"check", "good", "folder"}, "tandel-cli: folder" + folder},
        {{"show", "nosuch"}, "tandel-cli: nosuch" + missing},
        {{"show", "folder"}, "tandel-cli: folder" + folder},
    };
#ifndef _WIN32
    const std::string fifo = ": not a regular file (a fifo)\n";
    const std::vector<FileCase> posix = {
        {{"create", "fifo", "good"}, "tandel-cli: fifo" + fifo},
        {{"create", "good", "dangling"}, "tandel-cli: dangling" + missing},
        {{"create", "nosuch", "dangling"},
         "tandel-cli: nosuch" + missing + "tandel-cli: dangling" + missing},
        {{"create", "good", "good2", "dangling"},
         "tandel-cli: dangling" + missing + hint + "dangling writes the patch to that path\n"},
        // A device or a fifo is never replaced by a patch.
        {{"create", "good", "good2", "-o", "/dev/null"},
         "tandel-cli: /dev/null: not a regular file (a character device)\n"},
        {{"create", "good", "good2", "-o", "fifo"}, "tandel-cli: fifo" + fifo},
        {{"apply", "fifo", "p.TDP"}, "tandel-cli: fifo" + fifo},
        {{"apply", "dangling", "p.TDP"}, "tandel-cli: dangling" + missing},
        {{"apply", "good", "dangling"}, "tandel-cli: dangling" + missing},
        {{"apply", "nosuch", "dangling"},
         "tandel-cli: nosuch" + missing + "tandel-cli: dangling" + missing},
        {{"check", "fifo", "p.TDP"}, "tandel-cli: fifo" + fifo},
        {{"check", "good", "dangling"}, "tandel-cli: dangling" + missing},
        {{"show", "p.TDP", "dangling"}, "tandel-cli: dangling" + missing},
        {{"show", "p.TDP", "fifo"}, "tandel-cli: fifo" + fifo},
    };
    cases.insert(cases.end(), posix.begin(), posix.end());
#endif
    Check(cases, dir.path());
}

#ifndef _WIN32
// Runs tandel-cli as the unprivileged user 65534 in folder; what it printed.
CliResult RunAsNobody(const std::vector<std::string>& args, const std::string& folder) {
    TempDir capture;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((capture / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
        if (::chdir(folder.c_str()) != 0) ::_exit(125);
        std::vector<char*> argv{const_cast<char*>(TANDEL_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(TANDEL_CLI, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(capture / "out"),
            ReadText(capture / "err")};
}

// Files the user may not read or write: the same line, with the system's "Permission denied".
TEST_F(FileErrors, FilesTheUserMayNotUse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    WriteFile(dir / "secret", {1, 2, 3, 4});
    WriteText(dir / "secret.TDP", "0\t04030201\r\n");
    ASSERT_EQ(::chmod((dir / "secret").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((dir / "secret.TDP").c_str(), 0600), 0);
    WriteFile(dir / "mine", {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(::chmod((dir / "mine").c_str(), 0666), 0);
    ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0755), 0);
    const std::string denied = ": Permission denied\n";
    const std::string good = dir / "good", good2 = dir / "good2";
    struct Case {
        std::vector<std::string> args;
        std::string folder, err;
    };
    const std::vector<Case> cases = {
        {{"create", "good", "secret"}, dir.path(), "tandel-cli: secret" + denied},
        // An earlier patch the user may not replace.
        {{"create", "secret", "good"},
         dir.path(),
         "tandel-cli: secret" + denied + "tandel-cli: secret.TDP" + denied},
        {{"create", "good", "good2", "locked"}, dir.path(), "tandel-cli: locked" + denied},
        {{"create", "good", "good2", "-o", "locked/p.TDP"},
         dir.path(),
         "tandel-cli: locked/p.TDP" + denied},
        // The current folder, where the patch goes by default.
        {{"create", good, good2}, dir / "locked", "tandel-cli: good.TDP" + denied},
        // A target that may be read but not written.
        {{"apply", "good", "p.TDP"}, dir.path(), "tandel-cli: good" + denied},
        {{"apply", "mine", "secret.TDP"}, dir.path(), "tandel-cli: secret.TDP" + denied},
        {{"check", "secret", "p.TDP"}, dir.path(), "tandel-cli: secret" + denied},
        {{"check", "mine", "secret.TDP"}, dir.path(), "tandel-cli: secret.TDP" + denied},
        {{"show", "secret.TDP"}, dir.path(), "tandel-cli: secret.TDP" + denied},
        {{"show", "p.TDP", "secret"}, dir.path(), "tandel-cli: secret" + denied},
    };
    const auto before = Contents();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliResult r = RunAsNobody(c.args, c.folder);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Contents(), before);
    }
}

// True when text holds a control character other than the line end.
bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    return false;
}

// Names with characters a terminal would act on, or a shell would read otherwise, are quoted as
// 'ls --quoting-style=shell-escape' quotes them; plain names are not.
TEST(FileNames, HostileNamesAreQuoted) {
    struct Case {
        std::string name, quoted;
    };
    const std::vector<Case> cases = {
        {"plain.bin", "plain.bin"},
        {"a%b+,-.:_@]", "a%b+,-.:_@]"},
        {"two words", "'two words'"},
        {"don't", "\"don't\""},
        {"it's $5", "'it'\\''s $5'"},
        {"a\nb", "'a'$'\\n''b'"},
        {"\n", "''$'\\n'"},
        {"line\n", "'line'$'\\n'"},
        {"a\tb", "'a'$'\\t''b'"},
        {"evil\x1b[31mred", "'evil'$'\\033''[31mred'"},
        {"a\n\tb", "'a'$'\\n\\t''b'"},
        {"a'\nb", "'a'\\'''$'\\n''b'"},
        {"x\x7fy", "'x'$'\\177''y'"},
        {"\xff\xfe", "''$'\\377\\376'"},
        {"caf\xc3\xa9", "'caf'$'\\303\\251'"},  // not printable in the C locale
        {"#start", "'#start'"},
        {"end#", "end#"},
        {"~home", "'~home'"},
        {"{", "'{'"},
        {"a{b}", "a{b}"},
        {"a*b", "'a*b'"},
        {"a\\b", "'a\\b'"},
        {"", "''"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        const CliResult r =
            RunProgram({"/usr/bin/env", "LC_ALL=C", kCli, "show", "--", c.name}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tandel-cli: " + c.quoted + ": No such file or directory\n");
    }
    // A UTF-8 locale prints the letters of every script as they are, but no control character.
    for (const Case& c : std::vector<Case>{{"caf\xc3\xa9", "caf\xc3\xa9"},
                                           {"a\xc2\x9b"
                                            "b",
                                            "'a'$'\\302\\233''b'"}}) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        const CliResult r =
            RunProgram({"/usr/bin/env", "LC_ALL=C.UTF-8", kCli, "show", "--", c.name}, dir.path());
        EXPECT_EQ(r.err, "tandel-cli: " + c.quoted + ": No such file or directory\n");
    }
}

// Wherever a name appears (the refused patch's line, the warning, the patch written), nothing
// of it reaches the terminal raw.
TEST(FileNames, NamesInEveryMessageAreQuoted) {
    TempDir dir;
    const std::string patch = "p\x1b]0;title\x07\n.TDP",
                      quoted = "'p'$'\\033'']0;title'$'\\a\\n''.TDP'";
    WriteText(dir / patch, "0\t44434241\r\nX\r\n");
    WriteFile(dir / "t", {1, 2, 3, 4});
    WriteFile(dir / "m", {1, 2, 3, 5});
    CliResult r = RunCli({"apply", "t", patch}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tandel-cli: " + quoted + ":2: no TAB after the offset: not a record\n" +
                         "Warning: Wrong patch file: \"" + quoted + "\" !\n");
    r = RunCli({"create", "t", "m", "-o", patch}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Information: The patch has been successfully created!\n" + quoted +
                         ": 1 record, 12 bytes\n");
    EXPECT_EQ(ReadText(dir / patch), "0\t05030201\r\n");
    r = RunCli({"check", "nosuch\x1b[2J", patch}, dir.path());
    EXPECT_EQ(r.err, "tandel-cli: 'nosuch'$'\\033''[2J': No such file or directory\n");
    for (const std::string& text : {r.out, r.err}) EXPECT_FALSE(HasControl(text)) << text;
}

// Paths longer than another platform's 259 characters are used as they are; what the system
// refuses is refused with its reason.
TEST(FileNames, PathsAsLongAsTheSystemTakes) {
    TempDir dir;
    std::string folder = dir.path();
    while (folder.size() <= 400) {
        folder += "/" + std::string(100, 'd');
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    WriteFile(folder + "/original", {1, 2, 3, 4});
    WriteFile(folder + "/modified", {1, 2, 3, 5});
    CliResult r =
        RunCli({"create", folder + "/original", folder + "/modified", folder}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(folder + "/original.TDP"), "0\t05030201\r\n");
    r = RunCli({"apply", folder + "/original", folder + "/original.TDP"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(folder + "/original"), (Bytes{1, 2, 3, 5}));

    const std::string name(300, 'n');
    r = RunCli({"show", name}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tandel-cli: " + name + ": File name too long\n");
}

#endif

}  // namespace
}  // namespace tandel::test
