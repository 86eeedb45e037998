// The creation run against a failing file system: a patch folder that runs full, cannot be
// written or meets a file-size limit, a temporary folder that cannot take the difference list,
// and input files that disappear or shrink while the run is going on.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "Create.h"
#include "EventPacer.h"
#include "FaultSupport.h"
#include "Messages.h"
#include "RunState.h"
#include "TestSupport.h"

namespace tandel::test {
namespace {

// Runs the creation run as Start does; the text of the error that ended it, or "" when none did.
std::string CreateCatching(RecordingHost& host, const std::string& original,
                           const std::string& modified, bool recovery) {
    RunState state;
    return ErrorTextOf([&] { test::Create(host, state, original, modified, recovery); });
}

struct PatchFolderFault {
    const char* name;
    const char* options;  // the patch folder's tmpfs
    bool readOnly;        // remounted read-only once the folder's files are in place
    rlim_t sizeLimit;     // a file-size limit (RLIMIT_FSIZE) while the run goes on, 0 for none
    const char* error;
};

void PrintTo(const PatchFolderFault& c, std::ostream* os) {
    *os << c.name;
}

class PatchFolderFaults : public ::testing::TestWithParam<PatchFolderFault> {};

// Every block of a 256 KiB pair differs: a patch of about 1.6 MB that cannot be written. The
// folder holds an earlier patch of the same name, or another file in its place: either is left
// exactly as it was, and nothing is added.
TEST_P(PatchFolderFaults, EndWithTheSystemsErrorAndLeaveTheFolderAsItWas) {
    const PatchFolderFault& c = GetParam();
    TempDir dir;
    const Bytes original = RandomBytes(256 * 1024, 7);
    Bytes modified = original;
    for (auto& b : modified) b = static_cast<uint8_t>(~b);
    WriteFile(dir / "original.bin", original);
    WriteFile(dir / "modified.bin", modified);

    for (const char* kept : {"original.bin.TDP", "unrelated.txt"}) {
        SCOPED_TRACE(kept);
        TmpfsMount small(dir / ("small-" + std::string(kept)), c.options);
        if (!small.mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
        }
        WriteText(small / kept, "10\t0000C3FF\t00000000\r\n");
        if (c.readOnly) {
            ASSERT_EQ(::mount("tandel-test", small.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                              c.options),
                      0);
        }
        const auto before = FolderEntries(small.path());

        RecordingHost host;
        host.folder = small.path();
        const int descriptors = OpenDescriptorCount();
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto savedSignal = ::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
        if (c.sizeLimit) {
            rlimit limit = saved;
            limit.rlim_cur = c.sizeLimit;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        const std::string error =
            CreateCatching(host, dir / "original.bin", dir / "modified.bin", true);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, savedSignal);

        EXPECT_EQ(error, c.error);
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
        EXPECT_FALSE(ShowedSuccess(host));
        EXPECT_EQ(host.folderRequests, 1);
        EXPECT_EQ(FolderEntries(small.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Create, PatchFolderFaults,
    ::testing::Values(PatchFolderFault{"FullWhileWriting", "size=64k", false, 0, "Disk full"},
                      // The root folder and the file already there take both inodes.
                      PatchFolderFault{"NoRoomForTheFile", "nr_inodes=2", false, 0, "Disk full"},
                      PatchFolderFault{"ReadOnlyFolder", "size=1m", true, 0, "File access denied"},
                      PatchFolderFault{"FileSizeLimit", "size=8m", false, 64 * 1024,
                                       "I/O error 27"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TemporaryFolderFault {
    const char* name;
    const char* options;  // the temporary folder's tmpfs
    bool readOnly;
    const char* error;
};

void PrintTo(const TemporaryFolderFault& c, std::ostream* os) {
    *os << c.name;
}

class TemporaryFolderFaults : public ::testing::TestWithParam<TemporaryFolderFault> {};

// Every block of a 256 KiB pair differs, and the difference list may keep only 4 KiB in memory:
// its 512 KiB go to the temporary folder, which cannot take them. The comparison ends with the
// system's error, before any folder picker; the patch folder keeps its earlier patch, and the
// temporary folder is left empty, its space given back.
TEST_P(TemporaryFolderFaults, EndTheComparisonAndKeepTheEarlierPatch) {
    const TemporaryFolderFault& c = GetParam();
    TempDir dir;
    const Bytes original = RandomBytes(256 * 1024, 8);
    Bytes modified = original;
    for (auto& b : modified) b = static_cast<uint8_t>(~b);
    WriteFile(dir / "original.bin", original);
    WriteFile(dir / "modified.bin", modified);
    const std::string out = dir / "out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    WriteText(out + "/original.bin.TDP", "10\t0000C3FF\t00000000\r\n");
    const auto before = FolderEntries(out);

    TmpfsMount temporary(dir / "temporary", c.options);
    if (!temporary.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << temporary.error();
    if (c.readOnly) {
        ASSERT_EQ(::mount("tandel-test", temporary.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                          c.options),
                  0);
    }
    struct statvfs empty {};
    ASSERT_EQ(::statvfs(temporary.path().c_str(), &empty), 0);
    const int descriptors = OpenDescriptorCount();
    RecordingHost host;
    host.folder = out;
    {
        TemporaryFolderAt at(temporary.path());
        RunState state;
        state.ScanMemory = 4096;
        EXPECT_EQ(ErrorTextOf([&] {
                      test::Create(host, state, dir / "original.bin", dir / "modified.bin", true);
                  }),
                  c.error);
    }
    EXPECT_FALSE(ShowedSuccess(host));
    EXPECT_EQ(host.folderRequests, 0);
    EXPECT_EQ(FolderEntries(out), before);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
    struct statvfs after {};
    ASSERT_EQ(::statvfs(temporary.path().c_str(), &after), 0);
    EXPECT_EQ(after.f_bfree, empty.f_bfree);
    EXPECT_EQ(after.f_ffree, empty.f_ffree);
}

INSTANTIATE_TEST_SUITE_P(
    Create, TemporaryFolderFaults,
    ::testing::Values(TemporaryFolderFault{"FullWhileSpilling", "size=64k", false, "Disk full"},
                      // The root folder takes the only inode.
                      TemporaryFolderFault{"NoRoomForTheFile", "nr_inodes=1", false, "Disk full"},
                      TemporaryFolderFault{"ReadOnlyFolder", "size=1m", true,
                                           "File access denied"}),
    [](const auto& info) { return std::string(info.param.name); });

// A host that can act on the files at a given point of the run.
class ActingHost : public RecordingHost {
  public:
    // Where the action happens.
    enum class When {
        SizeWarning,  // the size warning, shown once both files are open, before the comparison
        DuringScan,   // the first event processing of the comparison
    };
    ActingHost(When when, std::function<void()> action) : when_(when), action_(std::move(action)) {
        onEvents = [this](int) {
            if (when_ == When::DuringScan && scanStarted_) Act();
        };
        onMessage = [this](const Message& m) {
            if (when_ == When::SizeWarning && m.text == msg::kSizeDiffers) Act();
        };
    }
    // The comparison reports 0 before its first read; lingering here uses up the event budget,
    // so that it processes events after its first buffer.
    void ReportProgress(int64_t position, int64_t commonLength) override {
        RecordingHost::ReportProgress(position, commonLength);
        if (progress.size() == 1 && when_ == When::DuringScan) {
            clock.Advance(kEventBudget);
            scanStarted_ = true;
        }
    }
    bool acted() const { return acted_; }

  private:
    void Act() {
        if (acted_) return;
        acted_ = true;
        action_();
    }
    When when_;
    std::function<void()> action_;
    bool scanStarted_ = false;
    bool acted_ = false;
};

struct VanishingCase {
    const char* name;
    ActingHost::When when;
    bool truncate;  // shrink the file to 64 KiB instead of removing it
    bool onOriginal;
    // The error text, or "" when the run goes on to its patch (a removed file that is already
    // open stays readable).
    const char* error;
};

void PrintTo(const VanishingCase& c, std::ostream* os) {
    *os << c.name;
}

class FilesChangingUnderTheRun : public ::testing::TestWithParam<VanishingCase> {};

TEST_P(FilesChangingUnderTheRun, EndAsTheFilesAllow) {
    const VanishingCase& c = GetParam();
    TempDir dir;
    const std::string original = dir / "original.bin";
    const std::string modified = dir / "modified.bin";
    // 1 MiB, a few blocks changed and 4 bytes appended: the sizes differ, so the size warning
    // comes after the files are open and before the comparison.
    const Bytes before = RandomBytes(1 << 20, 11);
    Bytes after = before;
    for (std::size_t at : {std::size_t{5}, std::size_t{300000}, std::size_t{1000000}})
        after[at] ^= 0x5A;
    after.insert(after.end(), {1, 2, 3, 4});
    WriteFile(original, before);
    WriteFile(modified, after);

    const std::string victim = c.onOriginal ? original : modified;
    ActingHost host(c.when, [&] {
        if (c.truncate)
            ASSERT_EQ(::truncate(victim.c_str(), 64 * 1024), 0);
        else
            ASSERT_EQ(::unlink(victim.c_str()), 0);
    });
    host.folder = dir.path();
    const int descriptors = OpenDescriptorCount();
    const std::string expected = c.error;

    EXPECT_EQ(CreateCatching(host, original, modified, true), expected);
    EXPECT_TRUE(host.acted());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    if (expected.empty()) {
        // The run read the files it had opened: the whole patch, one record per changed block.
        EXPECT_TRUE(ShowedSuccess(host));
        EXPECT_EQ(host.folderRequests, 1);
        const std::string patch = ReadText(dir / "original.bin.TDP");
        EXPECT_EQ(std::count(patch.begin(), patch.end(), '\n'), 3);
        EXPECT_EQ(patch.substr(0, 2), "4\t");
    } else {
        EXPECT_FALSE(ShowedSuccess(host));
        EXPECT_EQ(host.folderRequests, 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "original.bin.TDP"));
    }
}

using When = ActingHost::When;
INSTANTIATE_TEST_SUITE_P(
    Create, FilesChangingUnderTheRun,
    ::testing::Values(
        // Sizes are taken when the files are opened: a file that is shorter when it is read has
        // shrunk since, and the run ends before any folder picker.
        VanishingCase{"OriginalTruncatedBeforeTheComparison", When::SizeWarning, true, true,
                      "Read beyond end of file"},
        VanishingCase{"ModifiedTruncatedBeforeTheComparison", When::SizeWarning, true, false,
                      "Read beyond end of file"},
        VanishingCase{"OriginalTruncatedDuringTheComparison", When::DuringScan, true, true,
                      "Read beyond end of file"},
        VanishingCase{"ModifiedTruncatedDuringTheComparison", When::DuringScan, true, false,
                      "Read beyond end of file"},
        VanishingCase{"OriginalRemovedBeforeTheComparison", When::SizeWarning, false, true, ""},
        VanishingCase{"ModifiedRemovedDuringTheComparison", When::DuringScan, false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandel::test
