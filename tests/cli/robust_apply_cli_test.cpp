// tandel-cli apply on a failing file system: the error line and status, never the success line.

#include <gtest/gtest.h>

#include "CliSupport.h"
#include "FaultSupport.h"
#include "TestSupport.h"

namespace tandel::test {
namespace {

TEST(CliRobust, ApplyOnAFullDiskReportsDiskFull) {
    TempDir dir;
    const std::string patch = dir / "patch.TDP";
    WriteText(patch, "0\t11111111\r\n10000\t22222222\r\n");
    TmpfsMount small(dir / "small", "size=256k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
    MakeSparse(small / "target.bin", 1 << 20);
    FillUp(small, 0);

    auto r = RunProgram({kCli, "apply", small / "target.bin", patch});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The records written before the disk filled stay: the run says how to finish or undo.
    EXPECT_EQ(r.err, "tandel-cli: " + small / "target.bin: No space left on device\n" +
                         "tandel-cli: " + small / "target.bin" +
                         " is partly patched; run the same command again to finish, or "
                         "'tandel-cli undo " +
                         small / "target.bin" + "' to undo it.\n");
}

}  // namespace
}  // namespace tandel::test
