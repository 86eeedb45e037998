// Compressed patches from the command line: create writes them as the name or --compress asks,
// apply, check and show read them by their content, and damaged ones are refused with the
// reason.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "Messages.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::Bytes;
using test::RunCli;

// The system's own zstd and gzip, which prove the patches standard; empty where there are none.
std::string Tool(const std::string& name) {
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
        const std::string path = folder + name;
        if (std::filesystem::exists(path)) return path;
    }
    return "";
}

std::size_t Lines(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ++n;
    return n;
}

class CliCompressed : public ::testing::Test {
  protected:
    void SetUp() override {
        original = test::RandomBytes(64 * 1024, 7);
        modified = original;
        for (std::size_t at = 3; at < modified.size(); at += 301) modified[at] ^= 0x5A;
        test::WriteFile(dir / "orig.bin", original);
        test::WriteFile(dir / "mod.bin", modified);
        ASSERT_EQ(RunCli({"create", "--recovery", "orig.bin", "mod.bin"}, dir.path()).status, 0);
        plain = test::ReadText(dir / "orig.bin.TDP");
    }
    // The text the system's tool decompresses the file at path to.
    std::string Decompressed(const std::string& tool, const std::string& path) {
        const test::ProgramResult r = test::RunProgram({tool, "-dc", path});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    test::TempDir dir;
    Bytes original, modified;
    std::string plain;  // the plain patch with recovery data
};

// The name's ending or --compress chooses; decompressed by the system's tools, each is the plain
// patch byte for byte, and the line after the message says the compression and the file's size.
TEST_F(CliCompressed, CreateCompressesAsTheNameOrTheChoiceAsks) {
    struct Case {
        std::vector<std::string> args;
        std::string file;     // where the patch lands ("" for standard output)
        std::string written;  // the compression it is written with
    };
    const Case cases[] = {
        {{"-o", "p.zst"}, "p.zst", "zstd"},
        {{"-o", "p.TDP.gz"}, "p.TDP.gz", "gzip"},
        {{"-o", "p.TDP", "--compress", "zstd"}, "p.TDP", "zstd"},
        {{"-o", "p.ZST", "--compress", "gzip"}, "p.ZST", "gzip"},
        {{"-o", "p.zst", "--compress", "none"}, "p.zst", "none"},
        {{"-o", "-", "--compress", "gzip"}, "", "gzip"},
        {{"-o", "-"}, "", "none"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> args{"create", "--recovery"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"orig.bin", "mod.bin"});
        const test::ProgramResult r = RunCli(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = c.file.empty() ? r.out : test::ReadText(dir / c.file);
        const std::string suffix = c.written == "none" ? "" : " compressed with " + c.written;
        const std::string report = std::string(c.file.empty() ? "(standard output)" : c.file) +
                                   ": " + std::to_string(Lines(plain)) +
                                   " records with recovery data, " + std::to_string(bytes.size()) +
                                   " bytes" + suffix + "\n";
        EXPECT_NE((c.file.empty() ? r.err : r.out).find(report), std::string::npos)
            << (c.file.empty() ? r.err : r.out);
        if (c.written == "none") {
            EXPECT_EQ(bytes, plain);
            continue;
        }
        EXPECT_NE(bytes, plain);
        const std::string tool = Tool(c.written);
        if (tool.empty()) continue;  // no such tool here to prove it with
        test::WriteText(dir / "out", bytes);
        EXPECT_EQ(Decompressed(tool, dir / "out"), plain);
    }
}

// apply, check and show read a patch compressed by the system's tools (also several members of
// gzip one after the other, and from standard input) as they read the plain one.
TEST_F(CliCompressed, ReadAsThePlainPatch) {
    struct Packed {
        std::string what, file;
    };
    std::vector<Packed> packed;
    const std::string half = plain.substr(0, plain.find("\r\n", plain.size() / 2) + 2);
    if (const std::string zstd = Tool("zstd"); !zstd.empty()) {
        ASSERT_EQ(
            test::RunProgram({zstd, "-q", "-19", "-o", dir / "p.zst", dir / "orig.bin.TDP"}).status,
            0);
        packed.push_back({"zstd", dir / "p.zst"});
    }
    if (const std::string gzip = Tool("gzip"); !gzip.empty()) {
        test::WriteText(dir / "a", half);
        test::WriteText(dir / "b", plain.substr(half.size()));
        const auto a = test::RunProgram({gzip, "-c", dir / "a"});
        const auto b = test::RunProgram({gzip, "-9c", dir / "b"});
        ASSERT_EQ(a.status + b.status, 0);
        test::WriteText(dir / "p.gz", a.out + b.out);
        packed.push_back({"two gzip members", dir / "p.gz"});
    }
    // Without the tools, tandel-cli's own compression.
    ASSERT_EQ(
        RunCli({"create", "--recovery", "-o", "own.zst", "orig.bin", "mod.bin"}, dir.path()).status,
        0);
    packed.push_back({"tandel-cli's zstd", dir / "own.zst"});

    test::WriteFile(dir / "t", original);
    const auto check = RunCli({"check", "t", "orig.bin.TDP"}, dir.path());
    const auto show = RunCli({"show", "orig.bin.TDP", "t"}, dir.path());
    ASSERT_EQ(check.status, 0);
    for (const Packed& p : packed) {
        SCOPED_TRACE(p.what);
        test::WriteFile(dir / "t", original);
        EXPECT_EQ(RunCli({"check", "t", p.file}, dir.path()).out, check.out);
        EXPECT_EQ(RunCli({"show", p.file, "t"}, dir.path()).out, show.out);
        auto r = RunCli({"apply", "--no-undo", "t", p.file}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(test::ReadFile(dir / "t"), modified);
        r = RunCli({"apply", "--no-undo", "--recover", "t", "-"}, dir.path(), p.file);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(test::ReadFile(dir / "t"), original);
    }
}

// A compressed patch cut short or damaged is refused by apply, check and show with the reason on
// a line of its own and the warning; the target stays as it was.
TEST_F(CliCompressed, DamagedPatchesAreRefusedWithTheReason) {
    ASSERT_EQ(
        RunCli({"create", "--recovery", "-o", "p.zst", "orig.bin", "mod.bin"}, dir.path()).status,
        0);
    const std::string whole = test::ReadText(dir / "p.zst");
    std::string damaged = whole;
    damaged[damaged.size() - 2] ^= 0x01;  // its checksum
    struct Case {
        std::string what, bytes, reason;
    };
    const Case cases[] = {
        {"cut short", whole.substr(0, whole.size() / 2),
         "the compressed data ends early: the file is cut short"},
        {"damaged", damaged, "the compressed data is damaged ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteText(dir / "bad.zst", c.bytes);
        test::WriteFile(dir / "t", original);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"apply", "t", "bad.zst"},
              std::vector<std::string>{"check", "t", "bad.zst"},
              std::vector<std::string>{"show", "bad.zst"}}) {
            SCOPED_TRACE(args[0]);
            const auto r = RunCli(args, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("tandel-cli: bad.zst: " + c.reason, 0), 0u) << r.err;
            EXPECT_NE(r.err.find("\nWarning: " + msg::WrongPatch("bad.zst") + "\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(test::ReadFile(dir / "t"), original);
        }
    }
}

// --compress takes only the kinds it knows.
TEST_F(CliCompressed, AnUnknownKindIsWrongUsage) {
    const auto r = RunCli({"create", "--compress", "xz", "orig.bin", "mod.bin"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--compress"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tandel
