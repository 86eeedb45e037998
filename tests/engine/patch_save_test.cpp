// Saving the patch: its permissions, the refusal of a patch name that is one of the inputs, a
// patch name taken by a folder, and the progress reports while the patch is written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Create.h"
#include "EventPacer.h"
#include "FaultSupport.h"
#include "FileIo.h"
#include "Messages.h"
#include "RunState.h"
#include "TestSupport.h"

namespace tandel::test {
namespace {

using Msg = RecordingHost::Message;

// A difference list of n records, with recovery data, at offsets that give every length of the
// offset text from 1 to 16 digits.
void FillRecords(RunState& state, std::size_t n) {
    state.DiffList.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const uint64_t offset = i < 16 ? uint64_t{1} << (4 * i) : uint64_t{4} * i;
        state.DiffList.push_back(
            {offset, static_cast<uint32_t>(i * 2654435761u), static_cast<uint32_t>(~i)});
    }
    state.ProceedFlag = 1;
}

struct UmaskCase {
    mode_t umask;
    mode_t expected;
};

// The finished patch has the permissions of a plainly created file, whatever the earlier patch
// of that name had, and it is the only file left in the folder.
TEST(SavePatch, PermissionsAreThoseOfANewFileUnderTheUmask) {
    for (const UmaskCase& c :
         {UmaskCase{022, 0644}, UmaskCase{027, 0640}, UmaskCase{0, 0666}, UmaskCase{077, 0600}}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask);
        TempDir dir;
        const std::string patch = dir / "data.bin.TDP";
        WriteText(patch, "earlier\r\n");
        ASSERT_EQ(::chmod(patch.c_str(), 0604), 0);
        RunState state;
        FillRecords(state, 20);
        RecordingHost host;
        host.folder = dir.path();

        const mode_t saved = ::umask(c.umask);
        test::Save(host, state, "/elsewhere/data.bin", "/elsewhere/modified.bin", true);
        ::umask(saved);

        struct stat st;
        ASSERT_EQ(::stat(patch.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        EXPECT_EQ(host.messages,
                  (std::vector<Msg>{{MessageType::Information, msg::kPatchCreated}}));
        EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path(), patch);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

struct ConflictCase {
    const char* name;
    const char* modifiedName;  // the modified file's name in the folder
    enum { None, Symlink, HardLink } link;
    const char* linkTarget;  // what "data.TDP" links to: "data" (the original) or "mod"
    const char* folder;      // how the folder is spelled: "%s" for its path, or "%s/."
    bool folderThroughLink;  // the folder is given as a symbolic link to it
    const char* message;
};

void PrintTo(const ConflictCase& c, std::ostream* os) {
    *os << c.name;
}

class PatchNameIsAnInput : public ::testing::TestWithParam<ConflictCase> {};

// The original is "data", so the patch is "data.TDP". Whichever way that name reaches one of the
// inputs, the run ends with an error before anything is written; the folder stays as it was.
TEST_P(PatchNameIsAnInput, IsRefusedBeforeAnythingIsWritten) {
    const ConflictCase& c = GetParam();
    TempDir dir;
    const std::string original = dir / "data";
    const std::string modified = dir / c.modifiedName;
    WriteFile(original, {1, 2, 3, 4, 5, 6, 7, 8});
    WriteFile(modified, {1, 2, 3, 4, 5, 6, 7, 9});
    if (c.link == ConflictCase::Symlink)
        std::filesystem::create_symlink(c.linkTarget, dir / "data.TDP");
    else if (c.link == ConflictCase::HardLink)
        std::filesystem::create_hard_link(dir / c.linkTarget, dir / "data.TDP");
    std::string folder = c.folder;
    folder.replace(folder.find("%s"), 2, dir.path());
    TempDir elsewhere;
    if (c.folderThroughLink) {
        std::filesystem::create_directory_symlink(dir.path(), elsewhere / "link");
        folder = elsewhere / "link";
    }
    const auto before = FolderEntries(dir.path());

    RecordingHost host;
    host.folder = folder;
    RunState state;
    EXPECT_EQ(ErrorTextOf([&] { test::Create(host, state, original, modified, true); }), "");
    EXPECT_EQ(host.messages, (std::vector<Msg>{{MessageType::Error, c.message}}));
    EXPECT_EQ(FolderEntries(dir.path()), before);
    EXPECT_EQ(ReadFile(original), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ReadFile(modified), (Bytes{1, 2, 3, 4, 5, 6, 7, 9}));
}

INSTANTIATE_TEST_SUITE_P(
    Create, PatchNameIsAnInput,
    ::testing::Values(ConflictCase{"ModifiedHasThePatchName", "data.TDP", ConflictCase::None, "",
                                   "%s", false, msg::kPatchIsModified},
                      ConflictCase{"FolderSpelledWithADot", "data.TDP", ConflictCase::None, "",
                                   "%s/.", false, msg::kPatchIsModified},
                      ConflictCase{"FolderThroughASymlink", "data.TDP", ConflictCase::None, "",
                                   "%s", true, msg::kPatchIsModified},
                      ConflictCase{"SymlinkToModified", "mod", ConflictCase::Symlink, "mod", "%s",
                                   false, msg::kPatchIsModified},
                      ConflictCase{"HardLinkToModified", "mod", ConflictCase::HardLink, "mod", "%s",
                                   false, msg::kPatchIsModified},
                      ConflictCase{"SymlinkToOriginal", "mod", ConflictCase::Symlink, "data", "%s",
                                   false, msg::kPatchIsOriginal},
                      ConflictCase{"HardLinkToOriginal", "mod", ConflictCase::HardLink, "data",
                                   "%s", false, msg::kPatchIsOriginal}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder of the patch's name cannot be replaced: the run ends with the error that opening it
// gives, after the patch was written in full, and the written patch is removed again.
TEST(SavePatch, AFolderOfThePatchsNameStaysAndNothingIsLeft) {
    TempDir dir;
    std::filesystem::create_directory(dir / "data.bin.TDP");
    WriteText(dir / "data.bin.TDP/inside", "kept");
    const auto before = FolderEntries(dir.path());
    RunState state;
    FillRecords(state, 1000);
    RecordingHost host;
    host.folder = dir.path();
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(ErrorTextOf([&] {
                  test::Save(host, state, "/elsewhere/data.bin", "/elsewhere/mod.bin", false);
              }),
              "File access denied");
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_FALSE(ShowedSuccess(host));
    EXPECT_EQ(FolderEntries(dir.path()), before);
    EXPECT_EQ(ReadText(dir / "data.bin.TDP/inside"), "kept");
}

// A folder whose entries cannot be flushed to the disk after the patch took its name: the run
// fails with the error of the flush, the earlier patch is back under its name (or, with none,
// nothing is left), and no temporary stays.
TEST(SavePatch, AFolderThatCannotBeFlushedKeepsTheEarlierPatch) {
    static int folderSyncs = 0;
    SetFolderSyncForTesting([](int) {
        ++folderSyncs;
        errno = EIO;
        return -1;
    });
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "an earlier patch" : "no earlier patch");
        TempDir dir;
        if (earlier) WriteText(dir / "data.bin.TDP", "10\t0000C3FF\r\n");
        const auto before = FolderEntries(dir.path());
        RunState state;
        FillRecords(state, 1000);
        RecordingHost host;
        host.folder = dir.path();
        folderSyncs = 0;
        EXPECT_EQ(ErrorTextOf([&] {
                      test::Save(host, state, "/elsewhere/data.bin", "/elsewhere/mod.bin", true);
                  }),
                  "I/O error 1117");
        EXPECT_GE(folderSyncs, 1);
        EXPECT_FALSE(ShowedSuccess(host));
        EXPECT_EQ(FolderEntries(dir.path()), before);
    }
    // Without hard links the earlier patch is kept as a copy meanwhile, and put back the same.
    SetHardLinkForTesting([](const char*, const char*) {
        errno = EPERM;
        return -1;
    });
    {
        TempDir dir;
        WriteText(dir / "data.bin.TDP", "10\t0000C3FF\r\n");
        RunState state;
        FillRecords(state, 1000);
        RecordingHost host;
        host.folder = dir.path();
        EXPECT_EQ(ErrorTextOf([&] {
                      test::Save(host, state, "/elsewhere/data.bin", "/elsewhere/mod.bin", true);
                  }),
                  "I/O error 1117");
        // The copy is back under the name (a file of its own), and nothing else is left.
        EXPECT_EQ(FolderEntries(dir.path()).size(), 1u);
        EXPECT_EQ(ReadText(dir / "data.bin.TDP"), "10\t0000C3FF\r\n");
    }
    SetHardLinkForTesting(nullptr);
    // A file system that does not flush folders is no failure.
    SetFolderSyncForTesting([](int) {
        errno = EINVAL;
        return -1;
    });
    TempDir dir;
    RunState state;
    FillRecords(state, 10);
    RecordingHost host;
    host.folder = dir.path();
    test::Save(host, state, "/elsewhere/data.bin", "/elsewhere/mod.bin", true);
    SetFolderSyncForTesting(nullptr);
    EXPECT_TRUE(ShowedSuccess(host));
    EXPECT_EQ(FolderEntries(dir.path()).size(), 1u);
}

// A patch name too long for the temporary's prefix is cut at a character, never inside the
// bytes of one: the temporary's name is valid UTF-8 and within the system's limit.
TEST(SavePatch, TheTemporarysNameIsCutAtACharacter) {
    for (const std::string piece : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "a\xC3\xA9"}) {
        TempDir dir;
        std::string name;
        while (name.size() + piece.size() <= 251) name += piece;
        name += ".TDP";
        ReplacementFile file(dir / name);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename());
        ASSERT_EQ(names.size(), 1u);
        const std::string& temporary = names[0];
        EXPECT_LE(temporary.size(), 255u);
        // ".", then the name cut where a character starts, then ".part-" and six letters or
        // digits.
        const std::string kept = temporary.substr(1, temporary.size() - 1 - 12);
        EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
        ASSERT_LT(kept.size(), name.size());
        EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80) << kept.size();
        EXPECT_GE(kept.size(), 255u - 1 - 12 - 3);
        EXPECT_EQ(temporary.substr(temporary.size() - 12, 6), ".part-");
    }
}

// A host that answers the patch's whole path itself, and notes the name it was offered.
class PathHost : public RecordingHost {
  public:
    std::optional<std::string> PickPatchPath(const std::string& name) override {
        offered.push_back(name);
        return path;
    }
    std::optional<std::string> path;
    std::vector<std::string> offered;
};

// The host may name the patch's path: the patch goes there, under any name, with the same checks
// as a patch in a picked folder; no answer writes nothing.
TEST(SavePatch, APathTheHostPicks) {
    TempDir dir;
    WriteFile(dir / "data", {1, 2, 3, 4});
    WriteFile(dir / "mod", {1, 2, 3, 5});
    struct Case {
        const char* name;
        std::optional<std::string> path;
        std::vector<Msg> messages;
        std::optional<std::string> patch;  // the patch file's text, when one is written
    } cases[] = {
        {"a name of its own",
         dir / "my.patch",
         {{MessageType::Information, msg::kPatchCreated}},
         "0\t05030201\r\n"},
        {"the original", dir / "data", {{MessageType::Error, msg::kPatchIsOriginal}}, {}},
        {"the modified file through a link",
         dir / "link",
         {{MessageType::Error, msg::kPatchIsModified}},
         {}},
        {"cancelled", std::nullopt, {}, {}},
    };
    std::filesystem::create_symlink("mod", dir / "link");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathHost host;
        host.path = c.path;
        RunState state;
        test::Create(host, state, dir / "data", dir / "mod", false);
        EXPECT_EQ(host.offered, std::vector<std::string>{"data.TDP"});
        EXPECT_EQ(host.folderRequests, 0);
        EXPECT_EQ(host.messages, c.messages);
        if (c.patch) {
            EXPECT_EQ(ReadText(*c.path), *c.patch);
        }
        EXPECT_EQ(ReadFile(dir / "data"), (Bytes{1, 2, 3, 4}));
        EXPECT_EQ(ReadFile(dir / "mod"), (Bytes{1, 2, 3, 5}));
    }
}

// Paths of any length the system takes are used as they are: none is refused for being longer
// than another platform's limit.
TEST(SavePatch, PathsLongerThanTheOldLimit) {
    TempDir dir;
    std::string folder = dir.path();
    while (folder.size() <= 600) {
        folder += "/" + std::string(100, 'd');
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    WriteFile(folder + "/data", {1, 2, 3, 4});
    WriteFile(folder + "/mod", {1, 2, 3, 5});
    RecordingHost host;
    host.folder = folder;
    RunState state;
    test::Create(host, state, folder + "/data", folder + "/mod", true);
    EXPECT_EQ(host.messages, (std::vector<Msg>{{MessageType::Information, msg::kPatchCreated}}));
    EXPECT_EQ(ReadText(folder + "/data.TDP"), "0\t05030201\t04030201\r\n");
}

// Records every report of the patch writer; each one lingers past the event budget, so that
// the writer reports again at its next occasion.
class ActivityHost : public RecordingHost {
  public:
    void ReportActivity(Activity activity, uint64_t done, uint64_t total) override {
        if (activity != Activity::WritingPatch) return;
        reports.emplace_back(done, total);
        clock.Advance(kEventBudget);
    }
    std::vector<std::pair<uint64_t, uint64_t>> reports;
};

// The total is the patch's exact size, known before the first byte; done grows to it.
TEST(SavePatch, ReportsBytesWrittenOfTheExactTotal) {
    TempDir dir;
    RunState state;
    FillRecords(state, 400000);  // about 10 MB, about ten buffers
    for (bool recovery : {true, false}) {
        SCOPED_TRACE(recovery ? "with recovery data" : "without recovery data");
        ActivityHost host;
        host.folder = dir.path();
        test::Save(host, state, "data.bin", "mod.bin", recovery);
        const uint64_t size = std::filesystem::file_size(dir / "data.bin.TDP");
        ASSERT_GE(host.reports.size(), 2u);
        EXPECT_EQ(host.reports.front(), std::make_pair(uint64_t{0}, size));
        EXPECT_EQ(host.reports.back(), std::make_pair(size, size));
        // Reports while it writes, one buffer apart at the most, not one per record.
        EXPECT_GE(host.reports.size(), size / (1 << 20));
        EXPECT_LE(host.reports.size(), size / (1 << 20) + 4);
        for (std::size_t i = 1; i < host.reports.size(); ++i) {
            EXPECT_LE(host.reports[i - 1].first, host.reports[i].first);
            EXPECT_EQ(host.reports[i].second, size);
        }
    }
}

}  // namespace
}  // namespace tandel::test
