// The application run against a failing file system: a target that cannot be opened for
// writing, and a disk that runs full while the target is written.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Apply.h"
#include "FaultSupport.h"
#include "RunState.h"
#include "TestSupport.h"

extern char** environ;

namespace tandel::test {
namespace {

// Runs the application run as Start does; the text of the error that ended it, or "" when none did.
std::string ApplyCatching(RecordingHost& host, const std::string& target, const std::string& patch,
                          bool recover) {
    RunState state;
    return ErrorTextOf([&] { test::Apply(host, state, target, patch, recover); });
}

// A program started from a file for the life of the object; the system then refuses to open
// that file for writing.
class RunningProgram {
  public:
    explicit RunningProgram(const std::string& path) {
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("60"), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~RunningProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// A patch that is good for the target: only the opening of the target can fail.
TEST(ApplyTargetNotWritable, ReadOnlyFileSystem) {
    TempDir dir;
    const std::string patch = dir / "patch.TDP";
    WriteText(patch, "4\t44434241\r\n");
    TmpfsMount mount(dir / "ro", "size=1m");
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.error();
    const Bytes before = RandomBytes(64, 5);
    WriteFile(mount / "target.bin", before);
    ASSERT_EQ(::mount(nullptr, mount.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    RecordingHost host;
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(ApplyCatching(host, mount / "target.bin", patch, false), "File access denied");
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_FALSE(ShowedSuccess(host));
    EXPECT_EQ(ReadFile(mount / "target.bin"), before);
}

// A program file that is running cannot be written ("Text file busy", the closest the system
// comes to a file held open by another program).
TEST(ApplyTargetNotWritable, RunningProgram) {
    TempDir dir;
    const std::string target = dir / "program";
    std::filesystem::copy_file("/bin/sleep", target);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    const Bytes before = ReadFile(target);
    const std::string patch = dir / "patch.TDP";
    WriteText(patch, "4\t44434241\r\n");
    RunningProgram program(target);
    if (!program.running()) GTEST_SKIP() << "cannot start a program from " << dir.path();

    RecordingHost host;
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(ApplyCatching(host, target, patch, false), "I/O error 26");
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_FALSE(ShowedSuccess(host));
    EXPECT_EQ(ReadFile(target), before);
}

// A sparse target on a file system with room for two more pages: records 64 KiB apart each need
// a page of their own, so the third write finds the disk full. The records written before stay.
TEST(ApplyDiskFull, WhileTheTargetIsWritten) {
    TempDir dir;
    const std::string patch = dir / "patch.TDP";
    WriteText(patch,
              "0\t11111111\t00000000\r\n"
              "10000\t22222222\t00000000\r\n"
              "20000\t33333333\t00000000\r\n"
              "30000\t44444444\t00000000\r\n");
    TmpfsMount mount(dir / "small", "size=256k");
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.error();
    const std::string target = mount / "target.bin";
    MakeSparse(target, 1 << 20);
    FillUp(mount, 2);

    RecordingHost host;
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(ApplyCatching(host, target, patch, false), "Disk full");
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_FALSE(ShowedSuccess(host));

    Bytes expected(1 << 20, 0);
    for (int i = 0; i < 4; ++i) expected[0x00000 + i] = 0x11;
    for (int i = 0; i < 4; ++i) expected[0x10000 + i] = 0x22;
    EXPECT_EQ(ReadFile(target), expected);
}

// A patch too large to hold keeps its records in the temporary folder between its two passes; a
// folder that runs full on the way is no error: the patch is read again, and the target gets the
// same bytes.
TEST(ApplyTemporaryFolderFull, WhileTheRecordsAreKept) {
    TempDir dir;
    const Bytes original = RandomBytes(1 << 21, 7);
    Bytes modified = original;
    for (uint8_t& b : modified) b ^= 0xA5;
    std::string patch;
    char line[40];
    for (std::size_t at = 0; at < original.size(); at += 4) {
        const auto value = [&](const Bytes& b) {
            return static_cast<unsigned>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                         static_cast<unsigned>(b[at + 3]) << 24);
        };
        std::snprintf(line, sizeof line, "%zX\t%08X\t%08X\r\n", at, value(modified),
                      value(original));
        patch += line;
    }
    WriteText(dir / "patch.TDP", patch);
    TmpfsMount small(dir / "small", "size=64k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
    const TemporaryFolderAt temporary(small.path());
    for (const bool recover : {false, true}) {
        SCOPED_TRACE(recover ? "recovered" : "applied");
        WriteFile(dir / "target.bin", recover ? modified : original);
        RecordingHost host;
        RunState state;
        state.LoadMemory = 0;
        EXPECT_EQ(ErrorTextOf([&] {
                      test::Apply(host, state, dir / "target.bin", dir / "patch.TDP", recover);
                  }),
                  "");
        EXPECT_TRUE(ShowedSuccess(host));
        EXPECT_TRUE(ReadFile(dir / "target.bin") == (recover ? original : modified));
        EXPECT_TRUE(std::filesystem::is_empty(small.path()));
    }
}

}  // namespace
}  // namespace tandel::test
