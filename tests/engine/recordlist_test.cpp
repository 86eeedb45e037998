// The difference list: chunked storage, joining lists filled apart, the largest offset, records
// spilled to a temporary file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#include "FaultSupport.h"
#include "RunError.h"
#include "RunState.h"
#include "TestSupport.h"

namespace tandel {
namespace {

constexpr std::size_t kChunk = RecordList::kChunk;

// A list of n records numbered from first on: offset 4 * number, data number and ~number.
RecordList Numbered(std::size_t first, std::size_t n) {
    RecordList list;
    for (std::size_t i = first; i < first + n; ++i)
        list.push_back({4 * i, static_cast<uint32_t>(i), ~static_cast<uint32_t>(i)});
    return list;
}

// Checks that list holds the records numbered 0 to n - 1, in order, by index and by ForEach.
void ExpectNumbered(const RecordList& list, std::size_t n, const std::string& how) {
    ASSERT_EQ(list.size(), n) << how;
    EXPECT_EQ(list.empty(), n == 0) << how;
    EXPECT_EQ(list.LargestOffset(), n == 0 ? 0 : 4 * (n - 1)) << how;
    std::size_t i = 0;
    bool inOrder = true;
    list.ForEach([&](const DiffRecord& r) {
        inOrder = inOrder && r.Offset == 4 * i && r.NewData == static_cast<uint32_t>(i) &&
                  r.OldData == ~static_cast<uint32_t>(i);
        ++i;
    });
    EXPECT_TRUE(inOrder) << how;
    EXPECT_EQ(i, n) << how;
}

// Lists of every size around a chunk's edge, joined in every pairing, then grown again: the
// records keep their order whether or not the first list ended on a chunk's edge.
TEST(RecordList, JoinsListsInOrder) {
    const std::size_t sizes[] = {0, 1, 5, kChunk - 1, kChunk, kChunk + 1};
    for (std::size_t a : sizes) {
        for (std::size_t b : sizes) {
            const std::string how = std::to_string(a) + " + " + std::to_string(b);
            RecordList first = Numbered(0, a);
            RecordList second = Numbered(a, b);
            first.Append(std::move(second));
            EXPECT_TRUE(second.empty()) << how;
            ExpectNumbered(first, a + b, how);
            // A third part and single records after the join.
            first.Append(Numbered(a + b, 3));
            for (std::size_t i = a + b + 3; i < a + b + kChunk + 7; ++i)
                first.push_back({4 * i, static_cast<uint32_t>(i), ~static_cast<uint32_t>(i)});
            ExpectNumbered(first, a + b + kChunk + 7, how + ", grown");
        }
    }
}

TEST(RecordList, LargestOffsetWhateverTheOrder) {
    RecordList list;
    list.push_back({0x200000000ull, 1, 0});
    list.push_back({8, 2, 0});
    RecordList later;
    later.push_back({0x100000000ull, 3, 0});
    list.Append(std::move(later));
    EXPECT_EQ(list.LargestOffset(), 0x200000000ull);
    RecordList larger;
    larger.push_back({0x300000000ull, 4, 0});
    list.Append(std::move(larger));
    EXPECT_EQ(list.LargestOffset(), 0x300000000ull);
    list.clear();
    EXPECT_EQ(list.LargestOffset(), 0u);
    EXPECT_TRUE(list.empty());
}

std::vector<DiffRecord> Records(const RecordList& list) {
    std::vector<DiffRecord> records;
    list.ForEach([&](const DiffRecord& r) { records.push_back(r); });
    return records;
}

void ExpectRecords(const RecordList& list, const std::vector<DiffRecord>& want,
                   const std::string& how) {
    ASSERT_EQ(list.size(), want.size()) << how;
    const std::vector<DiffRecord> got = Records(list);
    ASSERT_EQ(got.size(), want.size()) << how;
    uint64_t largest = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].Offset, want[i].Offset) << how << ", record " << i;
        ASSERT_EQ(got[i].NewData, want[i].NewData) << how << ", record " << i;
        ASSERT_EQ(got[i].OldData, want[i].OldData) << how << ", record " << i;
        largest = std::max(largest, want[i].Offset);
    }
    EXPECT_EQ(list.LargestOffset(), largest) << how;
}

// Records as a loaded patch gives them: runs 4 bytes apart of every length around the 4 values a
// cell holds, runs as long as a chunk, offsets going back, equal and past 2^64 - 4 (a run wraps
// as the offsets do), data of every kind.
std::vector<DiffRecord> LoadedRecords(uint32_t seed) {
    std::mt19937_64 gen(seed);
    std::vector<DiffRecord> records;
    uint64_t offset = 0;
    for (int run = 0; run < 1500; ++run) {
        const uint64_t kind = gen() % 256;
        std::size_t length = 1 + gen() % 9;
        if (kind == 0) length = kChunk - 8 + gen() % 16;
        if (kind == 1)
            offset = ~uint64_t{0} - 4 * (gen() % 3);
        else if (kind == 2)
            offset -= gen() % 64;
        else
            offset += 4 + gen() % 4096;
        for (std::size_t i = 0; i < length; ++i, offset += 4)
            records.push_back({offset, static_cast<uint32_t>(gen()), 0});
        if (kind == 3) records.push_back(records.back());  // the same offset again
    }
    return records;
}

// A list that packs runs gives back exactly the records it was given, in order, whether filled
// at once or in parts joined later, and grows again after a join.
TEST(RecordList, PackedRunsGiveBackEveryRecord) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<DiffRecord> want = LoadedRecords(seed);
        RecordList whole;
        whole.PackRuns();
        for (const DiffRecord& r : want) whole.push_back(r);
        ExpectRecords(whole, want, "whole, seed " + std::to_string(seed));

        // Cut at places that split runs and cells.
        std::mt19937 gen(seed);
        RecordList joined;
        joined.PackRuns();
        std::size_t at = 0;
        while (at < want.size()) {
            const std::size_t n = std::min<std::size_t>(want.size() - at, gen() % (kChunk / 2));
            RecordList part;
            part.PackRuns();
            for (std::size_t i = at; i < at + n; ++i) part.push_back(want[i]);
            joined.Append(std::move(part));
            at += n;
        }
        ExpectRecords(joined, want, "joined, seed " + std::to_string(seed));
        std::vector<DiffRecord> more = want;
        for (uint64_t i = 0; i < 9; ++i) {
            const DiffRecord r{want.back().Offset + 4 * (i + 1), static_cast<uint32_t>(i), 0};
            joined.push_back(r);
            more.push_back(r);
        }
        ExpectRecords(joined, more, "joined and grown, seed " + std::to_string(seed));
    }
}

// A contiguous patch takes a quarter of the memory; scattered records the same as unpacked.
TEST(RecordList, PackedRunsTakeFourBytesARecord) {
    RecordList contiguous, scattered, plain;
    contiguous.PackRuns();
    scattered.PackRuns();
    for (uint64_t i = 0; i < 4 * kChunk; ++i) {
        contiguous.push_back({1000 + 4 * i, static_cast<uint32_t>(i), 0});
        scattered.push_back({1000 + 8 * i, static_cast<uint32_t>(i), 0});
        plain.push_back({1000 + 4 * i, static_cast<uint32_t>(i), 0});
    }
    EXPECT_LE(contiguous.MemoryBytes(), 2 * RecordList::kChunkBytes);
    EXPECT_EQ(scattered.MemoryBytes(), 4 * RecordList::kChunkBytes);
    EXPECT_EQ(plain.MemoryBytes(), 4 * RecordList::kChunkBytes);
}

// Old data cannot be packed; lists that pack differently are not joined; clear() ends packing.
TEST(RecordList, PackingRulesAreKept) {
    RecordList packed;
    packed.PackRuns();
    EXPECT_THROW(packed.push_back({4, 1, 2}), std::logic_error);
    EXPECT_TRUE(packed.empty());
    packed.push_back({4, 1, 0});
    EXPECT_THROW(packed.PackRuns(), std::logic_error);
    RecordList plain = Numbered(0, 3);
    EXPECT_THROW(packed.Append(std::move(plain)), std::logic_error);
    EXPECT_EQ(packed.size(), 1u);
    packed.clear();
    EXPECT_FALSE(packed.PacksRuns());
    packed.push_back({4, 1, 2});
    EXPECT_EQ(Records(packed)[0].OldData, 2u);
}

// Lists counting in one budget: the record that needs a chunk past the bound is refused and the
// list keeps what it had, the lists' chunks together counted; a list no longer counting grows on.
TEST(RecordList, ListsCountingInABudgetStopAtItsBound) {
    ListBudget budget(3 * RecordList::kChunkBytes);
    RecordList first = Numbered(0, kChunk + 1);  // two chunks, counted when it joins
    first.CountIn(&budget);
    RecordList second;
    second.CountIn(&budget);
    for (std::size_t i = 0; i < kChunk; ++i) second.push_back({4 * i, 1, 2});  // the third
    EXPECT_THROW(second.push_back({0, 1, 2}), ListBudget::Passed);
    EXPECT_EQ(second.size(), kChunk);
    for (std::size_t i = kChunk + 1; i < 2 * kChunk; ++i)  // the rest of first's second chunk
        first.push_back({4 * i, static_cast<uint32_t>(i), ~static_cast<uint32_t>(i)});
    EXPECT_THROW(first.push_back({8 * kChunk, 0, ~0u}), ListBudget::Passed);
    ExpectNumbered(first, 2 * kChunk, "first, at the bound");
    RecordList third = Numbered(0, 1);
    EXPECT_THROW(third.CountIn(&budget), ListBudget::Passed);
    first.CountIn(nullptr);
    first.push_back(
        {8 * kChunk, static_cast<uint32_t>(2 * kChunk), ~static_cast<uint32_t>(2 * kChunk)});
    ExpectNumbered(first, 2 * kChunk + 1, "first, no longer counting");
}

TEST(RecordList, MovedFromListIsEmptyAndUsable) {
    RecordList list = Numbered(0, kChunk + 3);
    RecordList taken(std::move(list));
    ExpectNumbered(taken, kChunk + 3, "moved");
    ExpectNumbered(list, 0, "moved from");
    list.push_back({0, 0, ~0u});
    ExpectNumbered(list, 1, "moved from, grown");
    list = std::move(taken);
    ExpectNumbered(list, kChunk + 3, "assigned");
    ExpectNumbered(taken, 0, "assigned from");
}

// Records as a creation scan gives them (runs of differing blocks of every length, two longer
// than a spill's largest block) and as any other caller may: offsets that go back, repeat, are not
// a multiple of 4, cross a power of two inside a run or wrap past 2^64 - 4; old data of any kind.
std::vector<DiffRecord> ScannedRecords(uint32_t seed) {
    std::mt19937_64 gen(seed);
    std::vector<DiffRecord> records;
    uint64_t offset = 0;
    for (int run = 0; run < 600; ++run) {
        const uint64_t kind = gen() % 64;
        std::size_t length = 1 + gen() % 9;
        if (run == 100 || run == 400) length = RecordSpill::kMaxBlock / 8 + gen() % 5000;
        if (kind == 1)
            offset = ~uint64_t{0} - 4 * (gen() % 3);
        else if (kind == 2)
            offset -= gen() % 64;
        else if (kind == 3)
            offset = (uint64_t{1} << (2 + gen() % 62)) - 4 * (gen() % 3);
        else
            offset += 4 + gen() % 4096;
        for (std::size_t i = 0; i < length; ++i, offset += 4)
            records.push_back({offset, static_cast<uint32_t>(gen()), static_cast<uint32_t>(gen())});
        if (kind == 4) records.push_back(records.back());  // the same offset again
    }
    return records;
}

std::array<uint64_t, 65> WidthsOf(const std::vector<DiffRecord>& records) {
    std::array<uint64_t, 65> widths{};
    for (const DiffRecord& r : records) ++widths[std::bit_width(r.Offset)];
    return widths;
}

bool FolderIsEmpty(const std::string& folder) {
    return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

std::size_t NamesIn(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

// A list that spills gives back exactly the records it was given, whatever its bound: the ones it
// kept in memory and every one after them, across blocks of every size. Its file has no name in
// the temporary folder, and goes with the list.
TEST(RecordList, SpilledRecordsComeBackInOrder) {
    test::TempDir temporary;
    test::TemporaryFolderAt at(temporary.path());
    for (uint32_t seed : {1u, 2u}) {
        const std::vector<DiffRecord> want = ScannedRecords(seed);
        for (std::size_t bound : {std::size_t{0}, std::size_t{100}, std::size_t{4096},
                                  std::size_t{2} << 20, std::size_t{1} << 30}) {
            const std::string how =
                "seed " + std::to_string(seed) + ", bound " + std::to_string(bound);
            RecordList list;
            list.SpillBeyond(bound);
            for (const DiffRecord& r : want) list.push_back(r);
            const bool spills = want.size() > bound / sizeof(DiffRecord);
            EXPECT_EQ(test::KeepsRecordsInFile(list), spills) << how;
            ExpectRecords(list, want, how);
            EXPECT_EQ(list.OffsetWidths(), WidthsOf(want)) << how;
            EXPECT_EQ(NamesIn(temporary.path()), test::NamesOfOpenNamelessFiles(spills ? 1 : 0))
                << how;
            if (test::ListsOpenFiles()) {
                EXPECT_EQ(test::OpenFilesIn(temporary.path()).size(), spills ? 1u : 0u) << how;
            }

            RecordList moved(std::move(list));
            ExpectRecords(moved, want, how + ", moved");
            moved.clear();
            EXPECT_TRUE(test::OpenFilesIn(temporary.path()).empty()) << how;
            EXPECT_TRUE(FolderIsEmpty(temporary.path())) << how;
            EXPECT_FALSE(test::KeepsRecordsInFile(moved)) << how;
        }
    }
}

// A spill without old data hands out its runs of blocks 4 bytes apart whole, cut only where a
// block of its file ends: the same records, in the same order, as one at a time;
// runs that wrap past 2^64 - 4 and offsets that go back or repeat included.
TEST(RecordSpill, WithoutOldDataGivesWholeRuns) {
    test::TempDir temporary;
    test::TemporaryFolderAt at(temporary.path());
    std::vector<DiffRecord> want = ScannedRecords(3);
    std::size_t runs = 0;  // the longest stretches of records 4 bytes apart
    for (std::size_t i = 0; i < want.size(); ++i) {
        want[i].OldData = 0;
        runs += i == 0 || want[i].Offset != want[i - 1].Offset + 4;
    }
    for (std::size_t blockBytes :
         {RecordSpill::kMinBlock, std::size_t{4096}, RecordSpill::kMaxBlock}) {
        const std::string how = "blocks of " + std::to_string(blockBytes);
        RecordSpill spill(blockBytes, false);
        for (const DiffRecord& r : want) spill.Push(r);
        std::vector<DiffRecord> got;
        std::size_t handed = 0;
        spill.ForEachRun([&](const DiffRecord& first, const unsigned char* more, uint32_t count) {
            ++handed;
            got.push_back(first);
            for (uint32_t k = 0; k < count; ++k)
                got.push_back(
                    {first.Offset + 4 * (k + uint64_t{1}), RecordList::RunValue(more, k), 0});
        });
        // A block holds at least half its bytes when the next is begun, and a run takes at most
        // 18 bytes for its first record and 4 for every other one.
        const std::size_t blocks = (18 * runs + 4 * want.size()) / (blockBytes / 2) + 1;
        EXPECT_LE(handed, runs + blocks) << how;
        ASSERT_EQ(got.size(), want.size()) << how;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            differ += got[i].Offset != want[i].Offset || got[i].NewData != want[i].NewData ||
                      got[i].OldData != 0;
        EXPECT_EQ(differ, 0u) << how;
    }
}

// The widths of a run that crosses powers of two and wraps past 2^64 - 4, whether the run is
// still open or closed by the next one, in memory or spilled.
TEST(RecordList, OffsetWidthsCountEveryRecord) {
    test::TempDir temporary;
    test::TemporaryFolderAt at(temporary.path());
    std::vector<DiffRecord> records;
    for (uint64_t o = 0; o < 40; o += 4) records.push_back({o, 1, 2});
    for (uint64_t o = 0xFFF0; o < 0x10010; o += 4) records.push_back({o, 3, 4});
    for (uint64_t o = ~uint64_t{0} - 11, i = 0; i < 6; ++i, o += 4) records.push_back({o, 5, 6});
    for (std::size_t bound : {std::size_t{0}, std::size_t{1} << 20}) {
        RecordList list;
        list.SpillBeyond(bound);
        std::vector<DiffRecord> given;
        for (const DiffRecord& r : records) {
            list.push_back(r);
            given.push_back(r);
            ASSERT_EQ(list.OffsetWidths(), WidthsOf(given))
                << "bound " << bound << ", " << given.size() << " records";
        }
    }
}

// Lists that spill join others record by record; a spilled list moves whole into an empty one.
TEST(RecordList, SpillingListsJoin) {
    test::TempDir temporary;
    test::TemporaryFolderAt at(temporary.path());
    RecordList spilling;
    spilling.SpillBeyond(64);
    spilling.Append(Numbered(0, 3));
    EXPECT_FALSE(test::KeepsRecordsInFile(spilling));
    spilling.Append(Numbered(3, 1000));
    EXPECT_TRUE(test::KeepsRecordsInFile(spilling));
    ExpectNumbered(spilling, 1003, "joined into a spilling list");
    RecordList plain;
    plain.Append(std::move(spilling));
    EXPECT_TRUE(spilling.empty());
    ExpectNumbered(plain, 1003, "a spilled list joined into an empty one");
    plain.Append(Numbered(1003, 5));
    ExpectNumbered(plain, 1008, "grown");
    EXPECT_THROW(plain.PackRuns(), std::logic_error);
    RecordList packed;
    packed.PackRuns();
    EXPECT_THROW(packed.SpillBeyond(64), std::logic_error);
}

// A spill that cannot be opened, or whose folder runs full, fails the record that needed it with
// the system's error; the list keeps every record it had taken before.
TEST(RecordList, FailedSpillKeepsTheListAsItWas) {
    test::TempDir dir;
    const std::vector<DiffRecord> want = ScannedRecords(3);
    struct Case {
        const char* name;
        std::string folder;
        std::size_t bound;
        std::string error;
    };
    std::vector<Case> cases = {{"no such folder", dir / "missing", 64, test::NoSuchFolderText()}};
    test::TmpfsMount small(dir / "small", "size=4k");
    if (small.mounted()) cases.push_back({"full folder", small.path(), 8192, "Disk full"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryFolderAt at(c.folder);
        RecordList list;
        list.SpillBeyond(c.bound);
        std::size_t taken = 0;
        std::string error;
        try {
            for (; taken < want.size(); ++taken) list.push_back(want[taken]);
        } catch (const IoError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        ExpectRecords(list, std::vector<DiffRecord>(want.begin(), want.begin() + taken), c.name);
    }
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
}

}  // namespace
}  // namespace tandel
