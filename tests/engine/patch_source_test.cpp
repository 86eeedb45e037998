// A patch's source: read in any number of parts, held or read twice (from the records the first
// reading kept, or from the patch again), it gives what the held patch read in one piece gives,
// and the study of the target finds what a study in the patch's order finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Apply.h"
#include "FileIo.h"
#include "PatchSource.h"
#include "TargetStudy.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::Bytes;
using test::RecordingHost;
using test::TempDir;

constexpr std::size_t kTargetSize = 256;

// A patch for a target of kTargetSize bytes (target): records of one length, mostly one after the
// other, now and then reaching back into earlier ones or past the target's end; with recovery
// data, old fields that mostly hold the target's bytes and new fields that sometimes do. Now and
// then a line that ends the reading: not a record, data of another length, no recovery data, a
// Ctrl-Z at the start of a line.
std::string RandomPatch(std::mt19937& gen, const Bytes& target) {
    std::uniform_int_distribution<int> pick(0, 999);
    const std::size_t length = 1 + gen() % 4;
    const bool recovery = gen() % 3 != 0;
    const bool overlaps = gen() % 3 == 0;
    const int ends = static_cast<int>(gen() % 3);  // 0: none; 1, 2: rare, often
    const auto valueAt = [&](uint64_t at) {
        uint32_t v = 0;
        for (std::size_t i = 0; i < length; ++i)
            if (at + i < target.size()) v |= uint32_t{target[at + i]} << (8 * i);
        return v;
    };
    const uint32_t mask = length == 4 ? ~0u : (1u << (8 * length)) - 1;
    const int width = static_cast<int>(2 * length);
    std::string text;
    uint64_t at = gen() % 8;
    const int lines = 1 + static_cast<int>(gen() % 400);
    char line[80];
    for (int i = 0; i < lines; ++i) {
        const int kind = pick(gen);
        if (ends > 0 && kind < ends * 3) {
            const char* const endings[] = {"not a record\r\n", "4\t1\r\n",
                                           "\x1A"
                                           "8\t11\r\n"};
            text += endings[gen() % 3];
            continue;
        }
        if (overlaps && kind < 60)
            at -= std::min<uint64_t>(at, gen() % 12);
        else if (kind < 65)
            at = kTargetSize + gen() % 8;  // past the end (or at it)
        else
            at = (at + length + gen() % 3) % (kTargetSize + 1);
        uint32_t newValue = static_cast<uint32_t>(gen()) & mask;
        uint32_t oldValue = valueAt(at);
        if (kind % 7 == 0) newValue = valueAt(at);
        if (kind % 11 == 0) oldValue = static_cast<uint32_t>(gen()) & mask;
        int n = std::snprintf(line, sizeof line, "%llX\t%0*X", static_cast<unsigned long long>(at),
                              width, newValue);
        if (recovery && !(ends > 0 && kind % 97 == 0))
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "\t%0*X", width,
                               oldValue);
        text.append(line, static_cast<std::size_t>(n));
        text += "\r\n";
    }
    return text;
}

// How a source is read: held, its records kept in temporary files, read again from the patch, or
// held with only the data the run writes (which is read again holding the other field too when
// its records reach into each other).
enum class Way { Held, Kept, ReadAgain, HeldDataAlone };

// What a source gave: its reading and facts, the findings of the study, and its records, by run
// and by batch.
struct Given {
    PatchReading reading;
    PatchFacts facts;
    bool held = false;
    StateTally tally;
    std::vector<DiffRecord> runs[2];  // ForEachRun in one piece, and in parts
    std::vector<DiffRecord> batches;  // ForEachBatch
};

Given Read(const TempDir& dir, uint64_t targetSize, bool recover, Way way, uint64_t partBytes,
           unsigned parts) {
    RecordingHost host;
    const File patch = OpenForRead(dir / "p");
    const File target = OpenForRead(dir / "t");
    std::unique_ptr<test::TemporaryFolderAt> temporary;
    if (way == Way::ReadAgain)
        temporary = std::make_unique<test::TemporaryFolderAt>(dir / "no such folder");
    TargetStudy study(&target, targetSize, recover, StudyWhen::Always);
    PatchReadingPlan plan;
    plan.recover = recover;
    plan.memory = way == Way::Held || way == Way::HeldDataAlone ? SIZE_MAX : 0;
    plan.keepOther = way != Way::HeldDataAlone;
    plan.limit = targetSize;
    plan.look = &study;
    plan.partBytes = partBytes;
    plan.maxParts = parts;
    RecordList held;
    const std::unique_ptr<PatchSource> source = ReadPatch(host, patch, plan, held);
    Given given;
    given.reading = source->reading();
    given.facts = source->facts();
    given.held = source->held();
    if (!source->usable()) return given;
    given.tally = study.Finish(host, *source);
    for (const bool inParts : {false, true}) {
        if (inParts && source->facts().overlap) continue;
        std::vector<std::vector<DiffRecord>> byPart(source->facts().parts + 1);
        source->ForEachRun(
            inParts,
            [&](std::size_t k, const DiffRecord& first, const unsigned char* more, uint32_t count) {
                byPart[k].push_back(first);
                for (uint32_t i = 0; i < count; ++i)
                    byPart[k].push_back(
                        {first.Offset + 4 * (i + uint64_t{1}), RecordList::RunValue(more, i), 0});
            },
            [](uint64_t) {});
        for (const auto& part : byPart)
            given.runs[inParts].insert(given.runs[inParts].end(), part.begin(), part.end());
    }
    // Held without the other field, only a patch whose records reach into each other is asked
    // for its batches.
    if (way == Way::HeldDataAlone && source->shape().withOther && !source->facts().overlap)
        return given;
    source->ForEachBatch(
        [&](const RecordColumns& batch) {
            for (std::size_t i = 0; i < batch.size; ++i) given.batches.push_back(batch[i]);
        },
        [](uint64_t) {});
    return given;
}

// The held patch read in one piece, and its findings judged in the patch's order.
Given Reference(const TempDir& dir, uint64_t targetSize, bool recover) {
    Given want = Read(dir, targetSize, recover, Way::Held, 0, 1);
    if (want.reading.status != RecordStatus::Ok) return want;
    RecordingHost host;
    const File target = OpenForRead(dir / "t");
    TargetBytes bytes(target, targetSize);
    RunState state;
    const File patch = OpenForRead(dir / "p");
    const std::unique_ptr<PatchSource> source =
        LoadPatch(host, state, patch, recover, nullptr, targetSize);
    StateTally inOrder;
    JudgeInOrder(host, *source, bytes, recover,
                 [&](const PatchEntry& entry, const uint8_t*, std::size_t,
                     const RecordFinding& finding) { inOrder.Add(entry, finding); });
    EXPECT_TRUE(inOrder == want.tally) << "the study of the first reading is not the one in order";
    return want;
}

void ExpectSame(const Given& got, const Given& want, Way way) {
    ASSERT_EQ(got.reading.status, want.reading.status);
    EXPECT_EQ(got.reading.line, want.reading.line);
    EXPECT_EQ(got.reading.problem.fault, want.reading.problem.fault);
    EXPECT_EQ(got.reading.shape.dataLength, want.reading.shape.dataLength);
    EXPECT_EQ(got.reading.shape.withOther, want.reading.shape.withOther);
    if (want.reading.status != RecordStatus::Ok) return;
    // A patch without records takes no memory: it is held whatever the run may hold.
    if (want.facts.records > 0) {
        EXPECT_EQ(got.held, way == Way::Held || way == Way::HeldDataAlone);
    }
    EXPECT_EQ(got.facts.records, want.facts.records);
    EXPECT_EQ(got.facts.largest, want.facts.largest);
    EXPECT_EQ(got.facts.overlap, want.facts.overlap);
    EXPECT_EQ(got.facts.firstPastLimit, want.facts.firstPastLimit);
    EXPECT_EQ(got.facts.firstPastOffset, want.facts.firstPastOffset);
    EXPECT_TRUE(got.tally == want.tally) << "the findings differ";
    const auto same = [](const std::vector<DiffRecord>& a, const std::vector<DiffRecord>& b,
                         bool withOld) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].Offset != b[i].Offset || a[i].NewData != b[i].NewData ||
                (withOld && a[i].OldData != b[i].OldData))
                return false;
        return true;
    };
    // Kept records carry only the data to write, and so may held ones.
    const bool withOld = way != Way::Kept && way != Way::HeldDataAlone;
    EXPECT_TRUE(same(got.runs[0], want.runs[0], withOld)) << "runs in one piece";
    if (!want.facts.overlap) {
        EXPECT_TRUE(same(got.runs[1], want.runs[0], withOld)) << "runs in parts";
    }
    if (way != Way::HeldDataAlone || !want.reading.shape.withOther || want.facts.overlap) {
        EXPECT_TRUE(same(got.batches, want.batches, true)) << "batches";
    }
}

// Read in any number of parts, held or read twice, a patch gives what the held patch read in one
// piece gives. Many parts of a small patch put the cuts next to every kind of line.
TEST(PatchSource, InPartsAsTheHeldPatch) {
    TempDir dir;
    const Bytes target = test::RandomBytes(kTargetSize, 8);
    test::WriteFile(dir / "t", target);
    std::mt19937 gen(77);
    for (int t = 0; t < test::RandomCases(300); ++t) {
        test::WriteText(dir / "p", RandomPatch(gen, target));
        for (const bool recover : {false, true}) {
            const Given want = Reference(dir, kTargetSize, recover);
            for (const unsigned parts : {1u, 2u, 3u, 5u, 8u}) {
                // Each patch one way (held, its records kept, or read again), and held with
                // the data alone.
                for (const Way way : {static_cast<Way>(t % 3), Way::HeldDataAlone}) {
                    SCOPED_TRACE("patch " + std::to_string(t) + (recover ? ", recover, " : ", ") +
                                 std::to_string(parts) + " parts, way " +
                                 std::to_string(static_cast<int>(way)));
                    ExpectSame(Read(dir, kTargetSize, recover, way, 1, parts), want, way);
                }
            }
        }
    }
}

// Long stretches of adjacent blocks, the usual patch, go through the study a whole batch at a
// time: compared with the target and kept at once. A stretch with blocks that find neither of
// their fields, some that find their new bytes, one broken by a gap and one by a block given
// twice, cut into parts in the middle of a batch or not, gives what the held patch gives.
TEST(PatchSource, LongStretchesOfBlocksAsHeld) {
    TempDir dir;
    constexpr std::size_t kSize = 64 << 10;
    const Bytes target = test::RandomBytes(kSize, 3);
    test::WriteFile(dir / "t", target);
    std::mt19937 gen(5);
    const auto block = [&](std::size_t at) {
        uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v |= uint32_t{target[at + i]} << (8 * i);
        return v;
    };
    struct Case {
        std::string how;
        std::size_t neither;  // every how many blocks one finds neither field (0: none)
        std::size_t patched;  // every how many blocks one finds its new bytes (0: none)
        std::size_t gapAt;    // where a stretch of 64 blocks is left out (0: none)
        std::size_t twiceAt;  // a block given twice (0: none)
    };
    const std::vector<Case> cases = {
        {"clean", 0, 0, 0, 0},
        {"some find neither", 1000, 0, 0, 0},
        {"partly patched", 0, 7, 0, 0},
        {"a gap", 0, 0, 5000, 0},
        {"a block twice", 0, 0, 0, 3001},
    };
    for (const Case& c : cases) {
        std::string text;
        char line[64];
        for (std::size_t i = 0; i < kSize / 4 - 16; ++i) {
            if (c.gapAt != 0 && i >= c.gapAt && i < c.gapAt + 64) continue;
            const std::size_t at = 4 * i;
            uint32_t oldValue = block(at), newValue = static_cast<uint32_t>(gen());
            if (c.neither != 0 && i % c.neither == 999) oldValue = ~oldValue;
            if (c.patched != 0 && i % c.patched == 3) newValue = oldValue;
            const int n =
                std::snprintf(line, sizeof line, "%zX\t%08X\t%08X\r\n", at, newValue, oldValue);
            text.append(line, static_cast<std::size_t>(n));
            if (i == c.twiceAt && i != 0) text.append(line, static_cast<std::size_t>(n));
        }
        test::WriteText(dir / "p", text);
        for (const bool recover : {false, true}) {
            for (const bool keep : {false, true}) {
                for (const uint64_t partBytes : {uint64_t{1} << 20, uint64_t{40000}}) {
                    SCOPED_TRACE(c.how + (recover ? ", recover" : "") + (keep ? ", kept" : "") +
                                 ", parts of " + std::to_string(partBytes));
                    const Way way = keep ? Way::Kept : Way::ReadAgain;
                    const Given want = Reference(dir, kSize, recover);
                    ExpectSame(Read(dir, kSize, recover, way, partBytes, 8), want, way);
                    if (!keep)
                        ExpectSame(Read(dir, kSize, recover, Way::HeldDataAlone, partBytes, 8),
                                   want, Way::HeldDataAlone);
                }
            }
        }
    }
}

// The study compares the records with the target only where asked, and where there is one.
TEST(TargetStudy, ComparesOnlyWhereAsked) {
    TempDir dir;
    test::WriteFile(dir / "t", test::RandomBytes(16, 1));
    const File file = OpenForRead(dir / "t");
    struct Case {
        std::string text;
        StudyWhen when;
        bool withTarget;
        bool active;
    };
    const std::string with = "4\t44434241\t64636261\r\n", without = "4\t44434241\r\n";
    const std::vector<Case> cases = {
        {with, StudyWhen::WithRecoveryData, true, true},
        {without, StudyWhen::WithRecoveryData, true, false},
        {without, StudyWhen::Always, true, true},
        {with, StudyWhen::Never, true, false},
        {with, StudyWhen::Always, false, false},
        {"\x1A" + with, StudyWhen::Always, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        test::WriteText(dir / "p", c.text);
        const File patch = OpenForRead(dir / "p");
        RecordingHost host;
        TargetStudy study(c.withTarget ? &file : nullptr, 16, false, c.when);
        PatchReadingPlan plan;
        plan.look = &study;
        RecordList held;
        const std::unique_ptr<PatchSource> source = ReadPatch(host, patch, plan, held);
        EXPECT_EQ(study.active(), c.active);
        EXPECT_EQ(source->facts().records, c.text[0] == '\x1A' ? 0u : 1u);
        EXPECT_EQ(study.Finish(host, *source).Records(), c.active ? 1u : 0u);
    }
}

// Reads at every place and at scattered ones, across the window's edges and the file's end.
TEST(TargetBytes, ReadsWhatTheFileHolds) {
    TempDir dir;
    const Bytes file = test::RandomBytes((3 << 20) + 7, 9);
    test::WriteFile(dir / "t", file);
    const File opened = OpenForRead(dir / "t");
    TargetBytes target(opened, file.size());
    ASSERT_EQ(target.size(), file.size());
    std::mt19937_64 random(5);
    std::vector<uint64_t> offsets;
    // Every offset once, forwards: each window's last bytes are read as a record that runs on
    // past it.
    for (uint64_t o = 0; o < file.size() + 8; ++o) offsets.push_back(o);
    for (int i = 0; i < 2000; ++i) offsets.push_back(random() % (file.size() + 8));
    for (uint64_t edge : {uint64_t{1} << 20, uint64_t{2} << 20, uint64_t{file.size()}})
        for (uint64_t d = 0; d < 6; ++d) offsets.push_back(edge - 3 + d);
    for (const uint64_t offset : offsets) {
        uint8_t bytes[4] = {};
        const std::size_t got = target.Read(offset, 4, bytes);
        const std::size_t want =
            offset >= file.size() ? 0 : std::min<uint64_t>(4, file.size() - offset);
        ASSERT_EQ(got, want) << offset;
        for (std::size_t i = 0; i < got; ++i) ASSERT_EQ(bytes[i], file[offset + i]) << offset;
    }
}

}  // namespace
}  // namespace tandel
