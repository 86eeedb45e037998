// The first pass over a patch that is not held, and the second reading: in parts at once they
// find what the reading that holds the patch finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Apply.h"
#include "FileIo.h"
#include "Inspect.h"
#include "PatchRead.h"
#include "PatchSurvey.h"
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

// Surveys the patch dir/p against the target dir/t of targetSize bytes in parts of partBytes (at
// most parts of them), keeping the records or not, and expects what the reading that holds the
// patch gives: the reading, the number and largest offset of the records, whether they reach
// into each other and the target's state; read again, the same records in the same order, in
// parts as in one piece.
void ExpectSurveyAsHeld(const TempDir& dir, uint64_t targetSize, bool recover, bool keep,
                        uint64_t partBytes, unsigned parts) {
    RecordingHost host;
    RunState held;
    const PatchReading reading = LoadPatch(host, held, dir / "p", recover);
    const RecordList& list = held.DiffList;
    const File patch = OpenForRead(dir / "p");
    const File file = OpenForRead(dir / "t");
    const PatchSurvey survey = SurveyPatch(host, patch, recover, &file, targetSize,
                                           SurveyStudy::Always, keep, partBytes, parts);
    ASSERT_EQ(survey.reading.status, reading.status);
    EXPECT_EQ(survey.reading.line, reading.line);
    EXPECT_EQ(survey.reading.shape.dataLength, reading.shape.dataLength);
    EXPECT_EQ(survey.reading.shape.withOther, reading.shape.withOther);
    if (reading.status != RecordStatus::Ok) return;
    ASSERT_EQ(survey.records, list.size());
    EXPECT_EQ(!survey.kept.empty(), keep);
    if (list.empty()) return;
    EXPECT_EQ(survey.largest, list.LargestOffset());
    ASSERT_EQ(survey.overlap, RecordsOverlap(list, reading.shape.RecordLength()));
    EXPECT_TRUE(survey.studied);

    TargetBytes bytes(file, targetSize);
    const StateTally want = StudyTarget(host, held, recover, bytes);
    TargetBytes again(file, targetSize);
    const StateTally got =
        survey.overlap ? StudyInOrder(host, patch, survey, recover, again) : survey.tally;
    EXPECT_EQ(got.Line(recover), want.Line(recover));
    // The counts the state line may leave out too.
    EXPECT_TRUE(got == want);

    std::vector<DiffRecord> expected;
    list.ForEach([&](const DiffRecord& r) { expected.push_back(r); });
    for (const bool inParts : {false, true}) {
        std::vector<std::vector<DiffRecord>> byPart(survey.parts + 1);
        ReadSurveyed(
            patch, survey, recover, inParts,
            [&](std::size_t k, const DiffRecord& first, const unsigned char* more, uint32_t count) {
                byPart[k].push_back(first);
                for (uint32_t i = 0; i < count; ++i)
                    byPart[k].push_back(
                        {first.Offset + 4 * (i + uint64_t{1}), RecordList::RunValue(more, i), 0});
            },
            [](uint64_t) {});
        std::vector<DiffRecord> records;
        for (const auto& part : byPart) records.insert(records.end(), part.begin(), part.end());
        ASSERT_EQ(records.size(), expected.size()) << "in parts: " << inParts;
        for (std::size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(records[i].Offset, expected[i].Offset) << i;
            ASSERT_EQ(records[i].NewData, expected[i].NewData) << i;
            // Kept records carry only the data to write.
            ASSERT_EQ(records[i].OldData, keep ? 0 : expected[i].OldData) << i;
        }
    }
}

// Surveyed in any number of parts, a patch gives what the reading that holds the patch gives.
// Many parts of a small patch put the cuts next to every kind of line.
TEST(PatchSurvey, FindsWhatTheHeldPatchGives) {
    TempDir dir;
    const Bytes target = test::RandomBytes(kTargetSize, 8);
    test::WriteFile(dir / "t", target);
    std::mt19937 gen(77);
    for (int t = 0; t < test::RandomCases(300); ++t) {
        test::WriteText(dir / "p", RandomPatch(gen, target));
        for (const bool recover : {false, true}) {
            for (const unsigned parts : {1u, 2u, 3u, 5u, 8u}) {
                SCOPED_TRACE("patch " + std::to_string(t) + (recover ? ", recover, " : ", ") +
                             std::to_string(parts) + " parts");
                // Every other patch keeps its records, to be read again from there.
                ExpectSurveyAsHeld(dir, kTargetSize, recover, t % 2 == 1, 1, parts);
            }
        }
    }
}

// Long stretches of adjacent blocks, the usual patch, go through the survey a whole batch at a
// time: compared with the target and kept at once. A stretch with blocks that find neither of
// their fields, some that find their new bytes, one broken by a gap and one by a block given
// twice, cut into parts in the middle of a batch or not, gives what the held patch gives.
TEST(PatchSurvey, LongStretchesOfBlocksAsHeld) {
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
                    ExpectSurveyAsHeld(dir, kSize, recover, keep, partBytes, 8);
                }
            }
        }
    }
}

// A survey asked to compare only patches with recovery data, or given no target, compares none;
// a patch that ends before its first record leaves nothing to read again.
TEST(PatchSurvey, ComparesOnlyWhereAsked) {
    TempDir dir;
    test::WriteFile(dir / "t", test::RandomBytes(16, 1));
    const File file = OpenForRead(dir / "t");
    struct Case {
        std::string text;
        SurveyStudy study;
        bool withTarget;
        bool studied;
    };
    const std::string with = "4\t44434241\t64636261\r\n", without = "4\t44434241\r\n";
    const std::vector<Case> cases = {
        {with, SurveyStudy::WithRecoveryData, true, true},
        {without, SurveyStudy::WithRecoveryData, true, false},
        {without, SurveyStudy::Always, true, true},
        {with, SurveyStudy::Never, true, false},
        {with, SurveyStudy::Always, false, false},
        {"\x1A" + with, SurveyStudy::Always, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        test::WriteText(dir / "p", c.text);
        const File patch = OpenForRead(dir / "p");
        RecordingHost host;
        const PatchSurvey survey =
            SurveyPatch(host, patch, false, c.withTarget ? &file : nullptr, 16, c.study);
        EXPECT_EQ(survey.studied, c.studied);
        EXPECT_EQ(survey.records, c.text[0] == '\x1A' ? 0u : 1u);
    }
}

}  // namespace
}  // namespace tandel
