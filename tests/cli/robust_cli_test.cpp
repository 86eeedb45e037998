// tandel-cli on a failing file system: the error line and status, never the success line.

#include <gtest/gtest.h>

#include "FaultSupport.h"
#include "TestSupport.h"

namespace tandel::test {
namespace {

const std::string kCli = TANDEL_CLI;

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
