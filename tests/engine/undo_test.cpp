// Undo data: every application keeps what it replaces before it writes, and undo puts the target
// back exactly; what is kept, and what happens when it cannot be.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Apply.h"
#include "FaultSupport.h"
#include "FileIo.h"
#include "IoBuffer.h"
#include "PatchFormat.h"
#include "TestSupport.h"
#include "UndoStore.h"
#include "platform/Replacement.h"

namespace tandel {
namespace {

using test::Bytes;
using test::RecordingHost;
using test::TempDir;

struct UndoCase {
    const char* what;
    Bytes target;
    std::string patch;
    bool recover;
};

std::vector<UndoCase> Cases() {
    const Bytes t16 = test::RandomBytes(16, 7);
    const Bytes t10 = test::RandomBytes(10, 8);
    return {
        {"a patch without recovery data", t16,
         test::PatchLine(0, 0x41424344, 4) + test::PatchLine(8, 0x45464748, 4), false},
        {"a patch with recovery data", t16,
         test::PatchLine(4, 0x41424344, 4, test::ValueAt(t16, 4, 4)) +
             test::PatchLine(12, 0x45464748, 4, test::ValueAt(t16, 12, 4)),
         false},
        {"a recovery", t16,
         test::PatchLine(4, test::ValueAt(t16, 4, 4) ^ 0xFFFF, 4, 0x01020304) +
             test::PatchLine(8, 0x11, 4, 0x22222222),
         true},
        {"records reaching into each other", t16,
         test::PatchLine(0, 0x11111111, 4) + test::PatchLine(2, 0x22222222, 4) +
             test::PatchLine(0, 0x33333333, 4) + test::PatchLine(1, 0x44444444, 4),
         false},
        {"a record that grows the target", t16,
         test::PatchLine(4, 0x41424344, 4) + test::PatchLine(16, 0x5A5A5A5A, 4), false},
        {"a record half past the end", t16, test::PatchLine(14, 0x41424344, 4), false},
        {"a target of another size, cut back", t10, test::PatchLine(8, 0x41424344, 4), false},
        {"2-byte records", t10, test::PatchLine(0, 0x4142, 2) + test::PatchLine(9, 0x4344, 2),
         false},
        {"an empty patch", t10, "", false},
    };
}

// Applies every case with undo data kept in dir/undo, then undoes it: the target is back, byte
// for byte and in size; the undo patch applied with recovery alone puts back every byte that
// was there (only undo cuts off what the application added at the end).
TEST(Undo, EveryApplicationIsUndoneExactly) {
    for (const UndoCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::WriteFile(dir / "t", c.target);
        test::WriteText(dir / "p", c.patch);
        UndoStore store(dir / "undo");
        RecordingHost host;
        RunState state;
        const ApplyResult applied =
            RunApply(host, state, dir / "t", dir / "p", c.recover, ApplyGuard::Force, &store);
        ASSERT_EQ(applied.outcome, ApplyOutcome::Written);
        const Bytes patched = test::ReadFile(dir / "t");
        if (c.patch.empty()) {
            EXPECT_FALSE(applied.undoKept);
            continue;
        }
        ASSERT_TRUE(applied.undoKept);
        ASSERT_NE(patched, c.target);
        EXPECT_EQ(applied.undo.sizeBefore, static_cast<int64_t>(c.target.size()));
        EXPECT_EQ(applied.undo.sizeAfter, static_cast<int64_t>(patched.size()));

        // The undo patch alone, with recovery, on a copy.
        test::WriteFile(dir / "copy", patched);
        RunState again;
        ASSERT_EQ(RunApply(host, again, dir / "copy", store.PatchPath(applied.undo), true).outcome,
                  ApplyOutcome::Written);
        const Bytes recovered = test::ReadFile(dir / "copy");
        ASSERT_GE(recovered.size(), c.target.size());
        EXPECT_TRUE(Bytes(recovered.begin(), recovered.begin() + c.target.size()) == c.target);

        const UndoResult undone = RunUndo(host, state, store, dir / "t", false);
        ASSERT_EQ(undone.outcome, UndoOutcome::Undone);
        EXPECT_EQ(undone.tailCut, patched.size() > c.target.size());
        EXPECT_TRUE(test::ReadFile(dir / "t") == c.target) << "not put back exactly";
        // Nothing is left to undo.
        EXPECT_EQ(RunUndo(host, state, store, dir / "t", false).outcome,
                  UndoOutcome::NothingToUndo);
    }
}

// The undo lines made on the first reading come out in the parts' order: each part writes its
// lines at the place its text gives, whether they stay in its buffer or pass it; where a part's
// lines do not come to the length its text gave, there is no undo patch to finish.
struct CaptureCase {
    const char* what;
    bool withOther;      // the patch's lines carry the other field
    const char* ending;  // each line's end in the patch
    std::size_t parts;   // the parts the reading ends with
    int oddLine;         // a line of part 1 with its offset written with a leading zero, or -1
    bool finished;       // an undo patch comes out
};

TEST(Undo, CapturedLinesGoToTheirPartsPlaces) {
    // Records per part: a few, several buffers' worth, none, a few after those, one buffer's
    // worth.
    const std::size_t lineBytes = 28;  // an 8-digit offset, both fields, each after a TAB, CR LF
    const std::vector<std::size_t> counts = {5, 3 * IoBuffer::kSize / lineBytes + 7, 0, 3,
                                             IoBuffer::kSize / lineBytes};
    const CaptureCase cases[] = {
        {"lines ended by CR LF", false, "\r\n", 5, -1, true},
        {"lines ended by LF alone", false, "\n", 5, -1, true},
        {"a CR inside each line", false, "\r\r\n", 5, -1, true},
        {"lines with recovery data", true, "\r\n", 5, -1, true},
        {"a reading that ends with the fourth part", false, "\r\n", 4, -1, true},
        {"an offset with a leading zero", false, "\r\n", 5, 9000, false},
        {"an offset with a leading zero in the last part read", false, "\r\n", 2, 9000, true},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        UndoStore store(dir / "undo");
        // The patch's text, part by part, and the undo lines the parts read make.
        std::string text, want;
        std::vector<int64_t> starts;
        const auto lineOf = [](std::size_t part, std::size_t i) {
            return std::pair<uint64_t, uint32_t>{0x10000000 + 0x01000000 * part + 4 * i,
                                                 static_cast<uint32_t>(i * 2654435761u)};
        };
        for (std::size_t part = 0; part < counts.size(); ++part) {
            starts.push_back(static_cast<int64_t>(text.size()));
            for (std::size_t i = 0; i < counts[part]; ++i) {
                const auto [offset, value] = lineOf(part, i);
                char line[kMaxLine];
                std::string patchLine(line,
                                      FormatRecord(line, offset, value, 0x5A5A5A5A, c.withOther));
                patchLine.resize(patchLine.size() - 2);
                if (part == 1 && static_cast<int>(i) == c.oddLine) patchLine = "0" + patchLine;
                text += patchLine + c.ending;
                if (part < c.parts)
                    want.append(line, FormatRecordOfLength(line, offset, value, ~value, 4));
            }
        }
        test::WriteText(dir / "p", text);
        const File patch = OpenForRead(dir / "p");
        const PartedPatch parted{patch, starts};
        RecordShape shape;
        shape.dataLength = 8;
        shape.withOther = c.withOther;

        const std::unique_ptr<UndoCapture> capture = store.Capture();
        // A reading abandoned half way, then begun again.
        capture->Begin(counts.size(), shape, &parted);
        for (uint32_t i = 0; i < 80000; ++i) capture->Add(1, 0x20000000 + 4 * i, i, 2);
        capture->Begin(counts.size(), shape, &parted);
        // The parts' lines come in turns, as the parts' threads make them.
        for (std::size_t i = 0; i < counts[1]; ++i) {
            for (std::size_t part = 0; part < counts.size(); ++part) {
                if (i >= counts[part]) continue;
                const auto [offset, value] = lineOf(part, i);
                capture->Add(part, offset, value, ~value);
            }
        }
        uint64_t bytes = 0;
        const std::unique_ptr<ReplacementFile> undo = capture->Finish(c.parts, bytes);
        if (!c.finished) {
            EXPECT_EQ(undo, nullptr);
            capture->Drop();
            continue;
        }
        ASSERT_NE(undo, nullptr);
        EXPECT_EQ(bytes, want.size());
        undo->Commit();
        UndoEntry entry;
        entry.id = capture->id();
        EXPECT_TRUE(test::ReadText(store.PatchPath(entry)) == want);
    }
}

// A patch large enough to be read in parts at once: its undo patch holds every record in order,
// whether the parts' lines went straight to their places or the undo patch was written again
// in order (an offset written with a leading zero), and undo puts the target back.
TEST(Undo, APatchReadInPartsIsUndoneExactly) {
    const Bytes original = test::RandomBytes(std::size_t{8} << 20, 21);
    struct Case {
        const char* what;
        bool withOther;
        std::string ending;
        bool leadingZero;  // one early offset written with a leading zero
        bool mark;         // a Ctrl-Z early in the patch ends it there
    };
    const Case cases[] = {
        {"without recovery data", false, "\r\n", false, false},
        {"with recovery data", true, "\r\n", false, false},
        {"lines ended by LF alone", false, "\n", false, false},
        {"an offset with a leading zero", false, "\r\n", true, false},
        {"a Ctrl-Z that ends the patch early", false, "\r\n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::WriteFile(dir / "t", original);
        // A record every third block: about 12 MB of patch text without recovery data.
        std::string patch, want;
        std::size_t records = 0;
        const uint64_t end = c.mark ? original.size() / 10 : original.size();
        for (uint64_t at = 0; at < original.size(); at += 12) {
            const uint32_t now = test::ValueAt(original, at, 4);
            const uint32_t value = now ^ static_cast<uint32_t>(at * 2654435761u | 1);
            char line[kMaxLine];
            std::string text(line, FormatRecord(line, at, value, now, c.withOther));
            text.resize(text.size() - 2);
            if (c.leadingZero && at == 1200) text = "0" + text;
            if (c.mark && at == end) patch += "\x1A";
            patch += text + c.ending;
            if (at < end) {
                want.append(line, FormatRecordOfLength(line, at, value, now, 4));
                ++records;
            }
        }
        test::WriteText(dir / "p", patch);
        UndoStore store(dir / "undo");
        RecordingHost host;
        RunState state;
        const ApplyResult applied =
            RunApply(host, state, dir / "t", dir / "p", false, ApplyGuard::Study, &store);
        ASSERT_EQ(applied.outcome, ApplyOutcome::Written);
        ASSERT_TRUE(applied.undoKept);
        EXPECT_EQ(applied.undo.records, records);
        EXPECT_EQ(applied.undo.bytes, want.size());
        EXPECT_TRUE(test::ReadText(store.PatchPath(applied.undo)) == want)
            << "the undo patch is not every record in order";
        ASSERT_EQ(RunUndo(host, state, store, dir / "t", false).outcome, UndoOutcome::Undone);
        EXPECT_TRUE(test::ReadFile(dir / "t") == original) << "not put back exactly";
    }
}

// A target changed since the application, at a record's place, is refused (force undoes it);
// one interrupted half way is put back.
TEST(Undo, RefusedWhereTheTargetChangedSince) {
    TempDir dir;
    const Bytes original = test::RandomBytes(64, 3);
    test::WriteText(dir / "p",
                    test::PatchLine(8, 0x41424344, 4) + test::PatchLine(40, 0x45464748, 4));
    UndoStore store(dir / "undo");
    RecordingHost host;
    RunState state;
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "studied");
        test::WriteFile(dir / "t", original);
        ASSERT_EQ(
            RunApply(host, state, dir / "t", dir / "p", false, ApplyGuard::Study, &store).outcome,
            ApplyOutcome::Written);
        Bytes changed = test::ReadFile(dir / "t");
        changed[41] ^= 0x80;
        test::WriteFile(dir / "t", changed);
        const UndoResult undone = RunUndo(host, state, store, dir / "t", force);
        if (!force) {
            EXPECT_EQ(undone.outcome, UndoOutcome::Refused);
            EXPECT_EQ(undone.apply.outcome, ApplyOutcome::Mismatch);
            EXPECT_TRUE(test::ReadFile(dir / "t") == changed) << "written though refused";
        } else {
            EXPECT_EQ(undone.outcome, UndoOutcome::Undone);
            EXPECT_TRUE(test::ReadFile(dir / "t") == original);
        }
    }
    // Half applied (the second record not yet written): put back too.
    test::WriteFile(dir / "t", original);
    ASSERT_EQ(RunApply(host, state, dir / "t", dir / "p", false, ApplyGuard::Study, &store).outcome,
              ApplyOutcome::Written);
    Bytes half = test::ReadFile(dir / "t");
    std::copy(original.begin() + 40, original.begin() + 44, half.begin() + 40);
    test::WriteFile(dir / "t", half);
    EXPECT_EQ(RunUndo(host, state, store, dir / "t", false).outcome, UndoOutcome::Undone);
    EXPECT_TRUE(test::ReadFile(dir / "t") == original);
}

// Undo data that cannot be written stops the run before the target changes, and says which
// folder and why.
TEST(Undo, NoUndoDataNoWriting) {
    TempDir dir;
    test::WriteText(dir / "p", test::PatchLine(8, 0x41424344, 4));
    test::WriteText(dir / "file", "not a folder");
    // Records enough that the undo lines fill their buffer while the patch is read.
    std::string many;
    for (uint64_t offset = 0; offset < 48000; offset += 4)
        many += test::PatchLine(offset, 0x41424344, 4);
    test::WriteText(dir / "many", many);
    struct Case {
        const char* what;
        std::string folder;
        std::string patch;
    };
    std::vector<Case> cases = {{"a folder inside a file", dir / "file/undo", dir / "p"}};
    std::optional<test::TmpfsMount> full, small;
#ifndef _WIN32
    full.emplace(dir / "full", "size=8k");
    if (full->mounted()) {
        test::FillUp(*full, 0);
        cases.push_back({"a full disk", *full / "undo", dir / "p"});
    }
    small.emplace(dir / "small", "size=128k");
    if (small->mounted())
        cases.push_back(
            {"a disk full half way through the undo data", *small / "undo", dir / "many"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes original = test::RandomBytes(c.patch == dir / "many" ? 65536 : 64, 4);
        test::WriteFile(dir / "t", original);
        UndoStore store(c.folder);
        RecordingHost host;
        RunState state;
        const ApplyResult result =
            RunApply(host, state, dir / "t", c.patch, false, ApplyGuard::Study, &store);
        EXPECT_EQ(result.outcome, ApplyOutcome::Failed);
        EXPECT_EQ(result.failure.file, FileRole::Undo);
        EXPECT_FALSE(result.targetChanged);
        EXPECT_NE(result.failure.folder.find(c.folder.substr(0, c.folder.rfind('/'))),
                  std::string::npos)
            << result.failure.folder;
        EXPECT_TRUE(test::ReadFile(dir / "t") == original) << "written without undo data";
    }
}

#ifndef _WIN32
// The undo patch and its account are both flushed and renamed before the one flush of their
// folder, and that flush comes before the target changes; a folder that cannot be flushed stops
// the run with neither file left and the target as it was.
TEST(Undo, BothFilesAreOnTheDiskBeforeTheTargetChanges) {
    static std::string folder, targetPath;
    static Bytes original;
    static int folderSyncs = 0;
    static bool bothNamed = false, targetUnchanged = false, fails = false;
    SetFolderSyncForTesting([](int fd) {
        ++folderSyncs;
        int named = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            named += name[0] != '.' && (name.ends_with(".TDP") || name.ends_with(".info"));
        }
        bothNamed = named == 2;
        targetUnchanged = test::ReadFile(targetPath) == original;
        if (fails) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    });
    TempDir dir;
    folder = dir / "undo";
    targetPath = dir / "t";
    original = test::RandomBytes(64, 9);
    test::WriteText(dir / "p",
                    test::PatchLine(8, 0x41424344, 4) + test::PatchLine(40, 0x45464748, 4));
    UndoStore store(folder);
    RecordingHost host;
    RunState state;
    test::WriteFile(targetPath, original);
    ASSERT_EQ(
        RunApply(host, state, targetPath, dir / "p", false, ApplyGuard::Study, &store).outcome,
        ApplyOutcome::Written);
    EXPECT_EQ(folderSyncs, 1);
    EXPECT_TRUE(bothNamed);
    EXPECT_TRUE(targetUnchanged) << "the target changed before its undo data was on the disk";
    EXPECT_FALSE(test::ReadFile(targetPath) == original);

    fails = true;
    test::WriteFile(targetPath, original);
    const auto before = test::FolderEntries(folder);
    const ApplyResult failed =
        RunApply(host, state, targetPath, dir / "p", false, ApplyGuard::Study, &store);
    SetFolderSyncForTesting(nullptr);
    EXPECT_EQ(failed.outcome, ApplyOutcome::Failed);
    EXPECT_EQ(failed.failure.file, FileRole::Undo);
    EXPECT_FALSE(failed.targetChanged);
    EXPECT_TRUE(test::ReadFile(targetPath) == original) << "written without undo data";
    EXPECT_EQ(test::FolderEntries(folder), before) << "undo data left behind";
}
#endif

// The newest entries are kept, within the bounds, the newest whatever it takes; undo goes back
// through the applications one at a time, newest first.
TEST(Undo, KeepsTheNewestWithinBounds) {
    TempDir dir;
    const Bytes original = test::RandomBytes(4096, 5);
    test::WriteFile(dir / "t", original);
    RecordingHost host;
    RunState state;
    std::vector<Bytes> before;
    UndoStore store(dir / "undo", {5, 1 << 20});
    for (uint32_t k = 0; k < 8; ++k) {
        before.push_back(test::ReadFile(dir / "t"));
        test::WriteText(dir / "p", test::PatchLine(4 * k, 0x10101010 * (k + 1), 4));
        ASSERT_EQ(
            RunApply(host, state, dir / "t", dir / "p", false, ApplyGuard::Study, &store).outcome,
            ApplyOutcome::Written);
    }
    EXPECT_EQ(store.List().size(), 5u);
    for (int k = 7; k >= 3; --k) {
        ASSERT_EQ(RunUndo(host, state, store, dir / "t", false).outcome, UndoOutcome::Undone);
        EXPECT_TRUE(test::ReadFile(dir / "t") == before[static_cast<std::size_t>(k)]) << k;
    }
    EXPECT_EQ(RunUndo(host, state, store, dir / "t", false).outcome, UndoOutcome::NothingToUndo);

    // A bound of bytes smaller than one entry keeps the newest alone.
    UndoStore small(dir / "small", {20, 10});
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(
            RunApply(host, state, dir / "t", dir / "p", false, ApplyGuard::Force, &small).outcome,
            ApplyOutcome::Written);
    EXPECT_EQ(small.List().size(), 1u);
}

// What a run killed while it wrote undo data left behind goes once it is an hour old; a run's
// temporary still being written, and files that are not the store's temporaries, stay.
TEST(Undo, LeftoversOfKilledRunsGo) {
    TempDir dir;
    const std::string folder = dir / "undo";
    std::filesystem::create_directories(folder);
    const auto hoursAgo = [](int hours) {
        return std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours);
    };
    const std::vector<std::string> names = {
        ".1797475526630724-oYXVZ6.TDP.part-uCEmqw", ".1797475526630724-oYXVZ6.info.part-oj125s",
        ".1797475526999999-aaaaaa.TDP.part-bbbbbb", "notes.txt"};
    for (const std::string& name : names) test::WriteText(folder + "/" + name, "x");
    for (std::size_t k : {0u, 1u, 3u})
        std::filesystem::last_write_time(folder + "/" + names[k], hoursAgo(2));
    std::filesystem::last_write_time(folder + "/" + names[2], hoursAgo(0));
    test::WriteFile(dir / "t", test::RandomBytes(64, 3));
    test::WriteText(dir / "p", test::PatchLine(8, 0x41424344, 4));
    UndoStore store(folder);
    RecordingHost host;
    RunState state;
    ASSERT_EQ(RunApply(host, state, dir / "t", dir / "p", false, ApplyGuard::Study, &store).outcome,
              ApplyOutcome::Written);
    EXPECT_EQ(store.List().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + names[0]));
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + names[1]));
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + names[2])) << "a run's, still written";
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + names[3]));
}

// A patch that is its own target is refused, also through a link, and stays as it was.
TEST(ApplyRun, APatchThatIsItsOwnTargetIsRefused) {
    TempDir dir;
    const std::string patch = test::PatchLine(0, 0x41424344, 4);
    test::WriteText(dir / "p", patch);
    std::vector<std::string> targets = {dir / "p", dir.path() + "/./p"};
#ifndef _WIN32
    std::filesystem::create_hard_link(dir / "p", dir / "hard");
    std::filesystem::create_symlink(dir / "p", dir / "soft");
    targets.push_back(dir / "hard");
    targets.push_back(dir / "soft");
#endif
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        RecordingHost host;
        RunState state;
        test::Apply(host, state, target, dir / "p", false, ApplyGuard::Force);
        EXPECT_EQ(host.messages,
                  (std::vector<RunMessage>{{MessageType::Error, msg::kPatchIsTarget}}));
        EXPECT_EQ(test::ReadText(dir / "p"), patch);
    }
}

}  // namespace
}  // namespace tandel
