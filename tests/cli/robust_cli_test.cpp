// tandel-cli on a failing file system: the error line and status, never the success line.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FaultSupport.h"
#include "TestSupport.h"

namespace tandel::test {
namespace {

const std::string kCli = TANDEL_CLI;

// Devices and pipes are no files to patch: /dev/zero would be read for ever, a pipe would block.
TEST(CliRobust, DevicesAndPipesAreRefusedByThePathCheck) {
    TempDir dir;
    WriteFile(dir / "file.bin", RandomBytes(16, 1));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    const std::string file = dir / "file.bin";
    const std::vector<std::vector<std::string>> runs{
        {kCli, "create", "/dev/zero", file, dir.path()},
        {kCli, "create", file, "/dev/urandom", dir.path()},
        {kCli, "apply", file, "/dev/zero"},
        {kCli, "apply", "/dev/null", file},
        {kCli, "apply", file, dir / "pipe"},
    };
    for (const auto& argv : runs) {
        auto r = RunProgram(argv);
        EXPECT_EQ(r.status, 1) << argv[2] << " " << argv[3];
        EXPECT_EQ(r.err, "Warning: Some files paths is not set correctly!\n");
    }
}

TEST(CliRobust, CreateIntoAFullFolderReportsDiskFull) {
    TempDir dir;
    const Bytes original = RandomBytes(256 * 1024, 3);
    Bytes modified = original;
    for (auto& b : modified) b ^= 0xFF;
    WriteFile(dir / "original.bin", original);
    WriteFile(dir / "modified.bin", modified);
    TmpfsMount small(dir / "small", "size=64k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();

    auto r = RunProgram(
        {kCli, "create", "--recovery", dir / "original.bin", dir / "modified.bin", small.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tandel-cli: Disk full.\n");
}

}  // namespace
}  // namespace tandel::test
