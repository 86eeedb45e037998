#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "Compare.h"
#include "PatchFormat.h"
#include "RunError.h"
#include "ScanSupport.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::Bytes;
using test::ScanDifferences;
using test::ScanDifferencesByBlock;

struct Rec {
    std::string offset, newData, oldData;
    bool operator==(const Rec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rec& r) {
    return os << "{" << r.offset << " " << r.newData << " " << r.oldData << "}";
}

std::vector<Rec> Records(const RunState& s) {
    std::vector<Rec> out;
    s.DiffList.ForEach([&](const DiffRecord& r) {
        out.push_back({FormatOffset(r.Offset), FormatData(r.NewData), FormatData(r.OldData)});
    });
    return out;
}

Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x10 + i);
    return b;
}

Bytes With(Bytes b, std::size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t x : bytes) b[at++] = x;
    return b;
}

struct ScanResult {
    std::vector<Rec> records;
    std::vector<int> progress;
    int64_t commonLength;
    int proceed;
};

enum class Kind { Fast, ByBlock };

ScanResult Scan(const Bytes& original, const Bytes& modified, Kind kind) {
    test::TempDir dir;
    test::WriteFile(dir / "o", original);
    test::WriteFile(dir / "m", modified);
    test::RecordingHost host;
    RunState state;
    EventPacer pacer(host, state);
    if (kind == Kind::Fast)
        ScanDifferences(dir / "o", dir / "m", pacer);
    else
        ScanDifferencesByBlock(dir / "o", dir / "m", pacer);
    return {Records(state), host.progress, state.CommonLength, state.ProceedFlag};
}

TEST(PatchTexts, OffsetsAndData) {
    EXPECT_EQ(FormatOffset(0), "0");
    EXPECT_EQ(FormatOffset(255), "FF");
    EXPECT_EQ(FormatOffset(4096), "1000");
    EXPECT_EQ(FormatOffset(0x123456789ABCull), "123456789ABC");
    EXPECT_EQ(FormatData(0), "00000000");
    const uint8_t mz[] = {0x4D, 0x5A, 0x90, 0x00};
    EXPECT_EQ(FormatData(BlockValue(mz)), "00905A4D");
    char line[kMaxLine];
    EXPECT_EQ(std::string(line, FormatRecord(line, 0x10, 0x0000C3FF, 0, false)),
              "10\t0000C3FF\r\n");
    EXPECT_EQ(std::string(line, FormatRecord(line, 4, 0x44434241, 0x64636261, true)),
              "4\t44434241\t64636261\r\n");
}

// Record lines against printf's hexadecimal: offsets of every length from 1 to 16 digits and
// at both ends of each length, data with every digit from 0 to F in every place.
TEST(PatchTexts, RecordLinesMatchPrintf) {
    std::mt19937_64 gen(5);
    std::vector<uint64_t> offsets = {0, ~uint64_t{0}};
    for (int width = 1; width <= 64; ++width) {
        const uint64_t low = uint64_t{1} << (width - 1);
        offsets.push_back(low);
        offsets.push_back(low | (low - 1));
        offsets.push_back(low | (gen() & (low - 1)));
    }
    for (uint64_t offset : offsets) {
        for (int i = 0; i < 16; ++i) {
            const uint32_t digit = static_cast<uint32_t>(i) * 0x11111111u;
            const uint32_t newData = i % 2 ? digit : static_cast<uint32_t>(gen());
            const uint32_t oldData = i % 2 ? static_cast<uint32_t>(gen()) : ~digit;
            for (bool withOld : {false, true}) {
                char expected[64];
                const int n =
                    withOld
                        ? std::snprintf(expected, sizeof expected, "%llX\t%08X\t%08X\r\n",
                                        static_cast<unsigned long long>(offset), newData, oldData)
                        : std::snprintf(expected, sizeof expected, "%llX\t%08X\r\n",
                                        static_cast<unsigned long long>(offset), newData);
                char line[kMaxLine];
                const std::size_t length = FormatRecord(line, offset, newData, oldData, withOld);
                ASSERT_EQ(std::string(line, length), std::string(expected, n));
                ASSERT_EQ(RecordTextLength(offset, withOld), length);
            }
        }
    }
}

struct ScanCase {
    const char* name;
    Bytes original, modified;
    std::vector<Rec> records;
    int lastProgress;
};

// Cases from the file comparison rules; both scans must give exactly these records.
std::vector<ScanCase> ScanCases() {
    const Bytes ten = Pattern(10), eight = Pattern(8), twelve = Pattern(12);
    Bytes abcd = Pattern(12);
    std::memcpy(abcd.data() + 4, "abcd", 4);
    return {
        {"one changed block",
         abcd,
         With(abcd, 4, {'A', 'B', 'C', 'D'}),
         {{"4", "44434241", "64636261"}},
         118},
        {"equal files", twelve, twelve, {}, 118},
        {"ten bytes, byte 9 differs",
         ten,
         With(ten, 9, {0xEE}),
         {{"8", "1716EE18", "17161918"}},
         118},
        {"eight bytes, bytes 0 and 7",
         eight,
         With(With(eight, 0, {0}), 7, {0}),
         {{"0", "13121100", "13121110"}, {"4", "00161514", "17161514"}},
         118},
        // The short last block keeps bytes 6 and 7 of the previous block, which differ; only the
        // bytes inside the files decide whether it gives a record.
        {"ten bytes, byte 6 differs",
         ten,
         With(ten, 6, {0xEE}),
         {{"4", "17EE1514", "17161514"}},
         118},
        {"ten bytes, bytes 6 and 9 differ",
         ten,
         With(With(ten, 6, {0xEE}), 9, {0xDD}),
         {{"4", "17EE1514", "17161514"}, {"8", "17EEDD18", "17161918"}},
         118},
        {"appended to a multiple of 4", eight, Pattern(11), {}, 118},
        // The original is longer: its block is read in full; its bytes past CommonLength stand in
        // both blocks, so the block gives a record only for a byte inside CommonLength. The
        // position passes CommonLength and the bar goes past 118.
        {"original longer by two", Pattern(12), Pattern(10), {}, 141},
        {"modified longer by two", Pattern(10), Pattern(12), {}, 118},
        {"original longer by two, byte 9 differs",
         Pattern(12),
         With(Pattern(10), 9, {0xEE}),
         {{"8", "1B1AEE18", "1B1A1918"}},
         141},
        {"modified longer by two, byte 8 differs",
         Pattern(10),
         With(Pattern(12), 8, {0xEE}),
         {{"8", "1B1A19EE", "1B1A1918"}},
         118},
        {"one byte each", Bytes{1}, Bytes{2}, {{"0", "00000002", "00000001"}}, 118},
        {"one byte against five", Bytes{1}, Bytes{1, 2, 3, 4, 5}, {}, 118},
        {"five bytes against one", Bytes{1, 2, 3, 4, 5}, Bytes{1}, {}, 472},
        {"one byte against five, byte 0 differs",
         Bytes{9},
         Bytes{1, 2, 3, 4, 5},
         {{"0", "04030201", "04030209"}},
         118},
        {"empty original", Bytes{}, Pattern(8), {}, 118},
        {"both empty", Bytes{}, Bytes{}, {}, 118},
        {"zero block written in full",
         Bytes{1, 2, 3, 4},
         Bytes{0, 0, 0, 0},
         {{"0", "00000000", "04030201"}},
         118},
    };
}

// The blocks both comparison kernels find in the first n bytes: those CompareBlocks calls back
// with, and those CollectBlocks writes (a stretch at a time, as the scan gives it them) after
// checking that each of its records holds the block's bytes of both buffers.
std::vector<std::size_t> FoundBlocks(const Bytes& a, const Bytes& b, std::size_t n) {
    std::vector<std::size_t> called;
    CompareBlocks(a.data(), b.data(), n, [&](std::size_t block) { called.push_back(block); });
    std::vector<std::size_t> collected;
    std::vector<DiffRecord> out(kCompareStretch / 4);
    const uint64_t base = uint64_t{1} << 40;  // beyond 32 bits, so that a cut offset shows
    for (std::size_t from = 0; from < n; from += kCompareStretch) {
        const std::size_t part = std::min(kCompareStretch, n - from);
        const std::size_t k =
            CollectBlocks(a.data() + from, b.data() + from, part, base + from, out.data());
        for (std::size_t i = 0; i < k; ++i) {
            const std::size_t block = static_cast<std::size_t>(out[i].Offset - base);
            EXPECT_EQ(out[i].NewData, BlockValue(b.data() + block)) << block;
            EXPECT_EQ(out[i].OldData, BlockValue(a.data() + block)) << block;
            collected.push_back(block);
        }
    }
    EXPECT_EQ(collected, called) << n;
    return called;
}

// The comparison kernels on memory: every block that differs in any of its bytes, and only
// those, at every place relative to the 8-byte pairs and the equal stretches they pass over, and
// for every length up to a few stretches.
TEST(CompareBlocks, FindsEveryDifferingBlockAndNoOther) {
    std::mt19937 gen(4);
    const Bytes a = test::RandomBytes(4100, 1);
    for (std::size_t n = 0; n <= 4096; n += n < 64 ? 4 : 252) {
        for (std::size_t at = 0; at < n; at += n < 64 ? 1 : 1 + gen() % 97) {
            Bytes b = a;
            b[at] ^= static_cast<uint8_t>(1 + gen() % 255);
            ASSERT_EQ(FoundBlocks(a, b, n), std::vector<std::size_t>{at / 4 * 4}) << n << " " << at;
        }
        // Bytes past n never count.
        Bytes b = a;
        b[n] ^= 1;
        ASSERT_EQ(FoundBlocks(a, b, n), std::vector<std::size_t>{}) << n;
    }
    // Many differing blocks, then every block but a few, then every one: each, in rising order.
    for (unsigned spare : {3u, 40u, 0u}) {
        Bytes b = a;
        std::vector<std::size_t> expected;
        for (std::size_t block = 0; block < 4096; block += 4)
            if (spare == 0 || gen() % spare != 0) {
                b[block + gen() % 4] ^= 0x80;
                expected.push_back(block);
            }
        EXPECT_EQ(FoundBlocks(a, b, 4096), expected) << spare;
        // A lone block after the last pair.
        if (!expected.empty() && expected.back() == 4092) expected.pop_back();
        EXPECT_EQ(FoundBlocks(a, b, 4092), expected) << spare;
    }
}

TEST(ScanDifferences, CaseTable) {
    for (const ScanCase& c : ScanCases()) {
        for (Kind kind : {Kind::Fast, Kind::ByBlock}) {
            SCOPED_TRACE(std::string(c.name) + (kind == Kind::Fast ? " (fast)" : " (by block)"));
            ScanResult r = Scan(c.original, c.modified, kind);
            EXPECT_EQ(r.records, c.records);
            ASSERT_FALSE(r.progress.empty());
            EXPECT_EQ(r.progress.front(), 0);
            EXPECT_EQ(r.progress.back(), c.lastProgress);
            EXPECT_EQ(r.proceed, 1);
            EXPECT_EQ(r.commonLength,
                      static_cast<int64_t>(std::min(c.original.size(), c.modified.size())));
        }
    }
}

// The fast scan against the block-by-block reference on random pairs: sizes around the
// buffer size, scattered and clustered changes, either file longer.
TEST(ScanDifferences, FastScanMatchesBlockByBlockScan) {
    std::mt19937 gen(42);
    const std::size_t sizes[] = {1, 3, 4, 5, 7, 64, 1023, 262144, 262145, 262147, 262148, 300001};
    for (std::size_t size : sizes) {
        for (int variant = 0; variant < 3; ++variant) {
            Bytes original = test::RandomBytes(size, static_cast<uint32_t>(gen()));
            Bytes modified = original;
            int changes = static_cast<int>(gen() % 40);
            for (int i = 0; i < changes; ++i) {
                std::size_t at = gen() % size, len = 1 + gen() % 9;
                for (std::size_t k = at; k < std::min(size, at + len); ++k)
                    modified[k] = static_cast<uint8_t>(gen());
            }
            if (variant == 1) modified.resize(size + 1 + gen() % 6, 0xAB);
            if (variant == 2 && size > 2) original.resize(size - 1 - gen() % 2);
            SCOPED_TRACE("size " + std::to_string(size) + " variant " + std::to_string(variant));
            ScanResult fast = Scan(original, modified, Kind::Fast);
            ScanResult slow = Scan(original, modified, Kind::ByBlock);
            EXPECT_EQ(fast.records, slow.records);
            EXPECT_EQ(fast.progress.back(), slow.progress.back());
        }
    }
}

// A stop request handled at an event call ends both scans after the same block, with the
// records found so far and the bar drawn full.
TEST(ScanDifferences, StopEndsAfterTheCurrentBlockInBothScans) {
    const std::size_t size = 3 * kScanBuffer + 10;
    Bytes original = test::RandomBytes(size, 5);
    Bytes modified = original;
    std::size_t changed = 0;
    for (std::size_t at = 100; at < size; at += 4099, ++changed) modified[at] ^= 0xFF;
    test::TempDir dir;
    test::WriteFile(dir / "o", original);
    test::WriteFile(dir / "m", modified);
    for (int stopAt = 1; stopAt <= 2; ++stopAt) {
        // With no time budget the fast scan processes events after every buffer it reads.
        test::RecordingHost fastHost;
        RunState fastState;
        fastHost.clock.step = kEventBudget;
        EventPacer fastPacer(fastHost, fastState);
        fastHost.onEvents = [&](int call) {
            if (call == stopAt) RequestStop(fastState);
        };
        ScanDifferences(dir / "o", dir / "m", fastPacer);

        test::RecordingHost slowHost;
        RunState slowState;
        EventPacer slowPacer(slowHost, slowState);
        const int block =
            stopAt * static_cast<int>(kScanBuffer / 4);  // last block of buffer stopAt
        slowHost.onEvents = [&](int call) {
            if (call == block) RequestStop(slowState);
        };
        ScanDifferencesByBlock(dir / "o", dir / "m", slowPacer);

        SCOPED_TRACE("stop at buffer " + std::to_string(stopAt));
        EXPECT_EQ(Records(fastState), Records(slowState));
        EXPECT_FALSE(Records(fastState).empty());
        EXPECT_LT(fastState.DiffList.size(), changed);
        EXPECT_EQ(fastHost.progress.back(), 118);
        EXPECT_EQ(slowHost.progress.back(), 118);
        EXPECT_EQ(fastHost.eventCalls, stopAt);
        EXPECT_EQ(slowHost.eventCalls, block);
    }
}

// Bytes that are not there yet (as on a disk that is still reading them) are waited for with
// events processed meanwhile, instead of in one read that holds the window. Pipes stand in for
// the files: the modified file's bytes arrive only when the host processes events. Should a
// read block anyway, a helper thread sends them after two seconds, so the test fails instead of
// hanging.
TEST(ScanDifferences, WaitsForBytesOnTheirWayWithEventsProcessed) {
    const std::size_t size = 4096;
    Bytes original = test::RandomBytes(size, 8), modified = original;
    modified[100] ^= 1;
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop while waiting" : "no stop");
        int po[2], pm[2];
        ASSERT_EQ(::pipe(po), 0);
        ASSERT_EQ(::pipe(pm), 0);
        ASSERT_EQ(::write(po[1], original.data(), size), static_cast<ssize_t>(size));
        ComparedFiles files;
        files.original = File(po[0]);
        files.modified = File(pm[0]);
        files.originalSize = files.modifiedSize = static_cast<int64_t>(size);
        std::atomic<bool> sent{false};
        auto send = [&] {
            if (!sent.exchange(true)) {
                ASSERT_EQ(::write(pm[1], modified.data(), size), static_cast<ssize_t>(size));
            }
        };
        test::RecordingHost host;
        RunState state;
        host.onEvents = [&](int call) {
            if (call != 1) return;
            EXPECT_FALSE(sent.load());  // still waiting for the modified file's bytes
            if (stop) RequestStop(state);
            send();
        };
        std::thread safetyNet([&] {
            for (int i = 0; i < 200 && !sent.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            send();
        });
        host.clock.step = kEventBudget;
        EventPacer pacer(host, state);
        ScanOpenFiles(files, pacer);
        safetyNet.join();
        ::close(po[1]);
        ::close(pm[1]);
        ASSERT_GE(host.eventCalls, 1);
        EXPECT_EQ(host.progress.back(), 118);
        if (stop) {
            // The event call came after the previous block: nothing of this part is compared.
            EXPECT_TRUE(state.DiffList.empty());
        } else {
            ASSERT_EQ(state.DiffList.size(), 1u);
            EXPECT_EQ(test::RecordsOf(state.DiffList)[0].Offset, 100u);
        }
    }
}

// Bytes the read-ahead fetched can be dropped again by the system before the scan reads them
// (memory pressure). The scan must ask for them again, or read them plainly, rather than wait
// for them for ever. The host drops both files from the page cache at every event call; a
// host that has waited ten seconds stops the run, so the test fails instead of hanging.
TEST(ScanDifferences, GoesOnWhenFetchedBytesAreDroppedAgain) {
    test::TempDir dir;
    const std::size_t size = 1 << 20;
    Bytes original = test::RandomBytes(size, 9), modified = original;
    modified[size - 10] ^= 1;
    test::WriteFile(dir / "o", original);
    test::WriteFile(dir / "m", modified);
    ComparedFiles files = OpenComparedFiles(dir / "o", dir / "m");
    auto drop = [&] {
        for (const File* f : {&files.original, &files.modified}) {
            ::fdatasync(f->native());
            ::posix_fadvise(f->native(), 0, 0, POSIX_FADV_DONTNEED);
        }
    };
    drop();
    char probe;
    iovec part{&probe, 1};
    if (::preadv2(files.original.native(), &part, 1, 0, RWF_NOWAIT) == 1)
        GTEST_SKIP() << "this file system keeps its files in memory";

    test::RecordingHost host;
    RunState state;
    const auto started = std::chrono::steady_clock::now();
    host.onEvents = [&](int) {
        drop();
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10))
            RequestStop(state);
    };
    host.clock.step = kEventBudget;
    EventPacer pacer(host, state);
    ScanOpenFiles(files, pacer);
    EXPECT_FALSE(state.StopRequested) << "the scan waited ten seconds for dropped bytes";
    ASSERT_EQ(state.DiffList.size(), 1u);
    EXPECT_EQ(test::RecordsOf(state.DiffList)[0].Offset, size - 12);
}

}  // namespace
}  // namespace tandel
