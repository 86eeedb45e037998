// Files far beyond 4 GiB: sparse files of 5 GiB whose changes lie above the 32-bit mark.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Apply.h"
#include "Create.h"
#include "FaultSupport.h"
#include "RunState.h"
#include "TestSupport.h"

namespace tandel::test {
namespace {

constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kSize = 5 * kGiB;

// A pair of sparse 5 GiB files that differ in four blocks, three of them above 4 GiB. They live on
// a tmpfs of their own, where holes read back many times faster than from a disk file system.
class LargeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!mount_.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount_.error();
        original_ = mount_ / "large.img";
        modified_ = mount_ / "large-modified.img";
        MakeOriginal(original_);
        MakeSparse(modified_, kSize);
        const uint8_t below[] = {1, 2, 3, 4};
        const uint8_t newAtFour[] = {0xAA, 0x22, 0x33, 0x44};
        const uint8_t single[] = {0x7F};
        const uint8_t last[] = {0xFF, 0xFF, 0xFF, 0xFF};
        PokeBytes(modified_, 0xFFFFFFFC, below, 4);       // the last block below 4 GiB
        PokeBytes(modified_, 0x100000000, newAtFour, 4);  // exactly at 4 GiB
        PokeBytes(modified_, 0x123456789, single, 1);     // one byte inside a block
        PokeBytes(modified_, kSize - 4, last, 4);         // the file's last block
    }

    // The original: a hole with 4 bytes at 4 GiB.
    static void MakeOriginal(const std::string& path) {
        const uint8_t oldAtFour[] = {0x11, 0x22, 0x33, 0x44};
        MakeSparse(path, kSize);
        PokeBytes(path, 0x100000000, oldAtFour, 4);
    }

    TempDir dir_;
    TmpfsMount mount_{dir_ / "sparse", "size=64m"};
    std::string original_, modified_;
};

TEST_F(LargeFiles, CreationWritesOffsetsAboveThirtyTwoBits) {
    RecordingHost host;
    host.folder = mount_.path();
    RunState state;
    test::Create(host, state, original_, modified_, true);
    ASSERT_EQ(host.messages,
              (std::vector<RecordingHost::Message>{
                  {MessageType::Information, "The patch has been successfully created!"}}));
    EXPECT_EQ(ReadText(mount_ / "large.img.TDP"),
              "FFFFFFFC\t04030201\t00000000\r\n"
              "100000000\t443322AA\t44332211\r\n"
              "123456788\t00007F00\t00000000\r\n"
              "13FFFFFFC\tFFFFFFFF\t00000000\r\n");
}

// The patch of the test above applied to a copy of the original, and then used to recover it.
TEST_F(LargeFiles, ApplicationAndRecoveryWriteAboveFourGiB) {
    const std::string patch = mount_ / "large.img.TDP";
    WriteText(patch,
              "FFFFFFFC\t04030201\t00000000\r\n"
              "100000000\t443322AA\t44332211\r\n"
              "123456788\t00007F00\t00000000\r\n"
              "13FFFFFFC\tFFFFFFFF\t00000000\r\n");
    const std::string target = mount_ / "target.img";
    MakeOriginal(target);
    const std::vector<RecordingHost::Message> patched{
        {MessageType::Information, "The file has been successfully patched!"}};

    RecordingHost host;
    RunState state;
    test::Apply(host, state, target, patch, false);
    EXPECT_EQ(host.messages, patched);
    EXPECT_TRUE(SameBytes(target, modified_));

    RecordingHost recovering;
    test::Apply(recovering, state, target, patch, true);
    EXPECT_EQ(recovering.messages, patched);
    EXPECT_TRUE(SameBytes(target, original_));
}

}  // namespace
}  // namespace tandel::test
