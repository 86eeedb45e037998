// The application run: loading, checking and writing patches into targets.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Apply.h"
#include "Create.h"
#include "FileIo.h"
#include "Messages.h"
#include "RecordList.h"
#include "RunError.h"
#include "TargetFile.h"
#include "TestSupport.h"
#include "UndoStore.h"

namespace tandel {
namespace {

using test::Bytes;
using test::OpenDescriptorCount;
using test::RandomBytes;
using test::ReadFile;
using test::RecordingHost;
using test::TempDir;
using test::WriteFile;
using test::WriteText;
using Message = RecordingHost::Message;

const Message kPatched{MessageType::Information, msg::kFilePatched};
const Message kNoRecovery{MessageType::Error, msg::kNoRecoveryInfo};

// 16 target bytes 00 01 02 ... 0F.
Bytes Counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}

struct Outcome {
    std::vector<Message> messages;
    Bytes target;
    std::string patchPath;
};

// Applies patch text to a target holding the given bytes, in a fresh folder.
Outcome Apply(const Bytes& target, const std::string& patch, bool recover) {
    TempDir dir;
    WriteFile(dir / "target", target);
    WriteText(dir / "patch.TDP", patch);
    RecordingHost host;
    RunState state;
    test::Apply(host, state, dir / "target", dir / "patch.TDP", recover);
    return {host.messages, ReadFile(dir / "target"), dir / "patch.TDP"};
}

struct ApplyCase {
    const char* what;
    std::string patch;
    bool recover;
    Bytes expected;  // empty: the target stays as it was
    enum { Patched, WrongPatch, NoRecovery, WrongFile } outcome;
};

TEST(ApplyRun, WritesPatchTextsAsExpected) {
    const Bytes before = Counting(16);
    auto with = [&](std::vector<std::pair<std::size_t, Bytes>> writes) {
        Bytes b = before;
        for (auto& [at, bytes] : writes) {
            if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
            std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
        }
        return b;
    };
    const Bytes abcd = {0x41, 0x42, 0x43, 0x44};
    const Bytes wxyz = {0x77, 0x78, 0x79, 0x7A};
    const std::vector<ApplyCase> cases = {
        {"CR LF", "4\t44434241\r\nC\t7A797877\r\n", false, with({{4, abcd}, {12, wxyz}}),
         ApplyCase::Patched},
        {"LF only", "4\t44434241\nC\t7A797877\n", false, with({{4, abcd}, {12, wxyz}}),
         ApplyCase::Patched},
        {"no line end at the end", "4\t44434241\r\nC\t7A797877", false,
         with({{4, abcd}, {12, wxyz}}), ApplyCase::Patched},
        {"lower case", "a\t7a797877\r\n", false, with({{10, wxyz}}), ApplyCase::Patched},
        {"Ctrl-Z ends the file", "4\t44434241\r\n\032C\t7A797877\r\nnonsense", false,
         with({{4, abcd}}), ApplyCase::Patched},
        {"Ctrl-Z ends a line", "4\t44434241\032junk\r\nC\t7A797877\r\n", false,
         with({{4, abcd}, {12, wxyz}}), ApplyCase::Patched},
        {"lone CR dropped", "4\t4443\r4241\r\n", false, with({{4, abcd}}), ApplyCase::Patched},
        // Bytes 4 to 7 of the target are 04 05 06 07: the old data of an application, the new
        // data of a recovery.
        {"three fields, new data", "4\t44434241\t07060504\r\n", false, with({{4, abcd}}),
         ApplyCase::Patched},
        {"three fields, old data", "4\t07060504\t7A797877\r\n", true, with({{4, wxyz}}),
         ApplyCase::Patched},
        {"three fields, target holds neither",
         "4\t44434241\t7A797877\r\n",
         false,
         {},
         ApplyCase::WrongFile},
        {"three fields, recovery, target holds neither",
         "4\t44434241\t7A797877\r\n",
         true,
         {},
         ApplyCase::WrongFile},
        {"three fields, already patched", "4\t07060504\t7A797877\r\n", false, with({}),
         ApplyCase::Patched},
        {"two fields with recovery",
         "0\t44434241\t7A797877\r\n4\t44434241\r\n",
         true,
         {},
         ApplyCase::NoRecovery},
        {"later record wins", "0\t11111111\r\n2\t22222222\r\n0\t33333333\r\n", false,
         with({{0, {0x33, 0x33, 0x33, 0x33, 0x22, 0x22}}}), ApplyCase::Patched},
        {"offsets out of order", "8\t44434241\r\n0\t7A797877\r\n", false,
         with({{8, abcd}, {0, wxyz}}), ApplyCase::Patched},
        {"1-byte records", "3\t41\r\n5\t42\r\n", false, with({{3, {0x41}}, {5, {0x42}}}),
         ApplyCase::Patched},
        {"3-byte records", "0\t434241\r\n8\t797877\r\n", false,
         with({{0, {0x41, 0x42, 0x43}}, {8, {0x77, 0x78, 0x79}}}), ApplyCase::Patched},
        // Every data text has the first one's length: a line cut short is never written.
        {"data shorter than the first",
         "3\t41\r\n5\t00000042\r\n",
         false,
         {},
         ApplyCase::WrongPatch},
        {"data longer than the first",
         "0\t434241\r\n8\t7A797877\r\n",
         false,
         {},
         ApplyCase::WrongPatch},
        {"last line cut in its data",
         "4\t44434241\r\nC\t7A7\r\n",
         false,
         {},
         ApplyCase::WrongPatch},
        {"old data cut, recovery",
         "4\t07060504\t44434241\r\nC\t0F0E0D0C\t7A7",
         true,
         {},
         ApplyCase::WrongPatch},
        {"old data cut, application",
         "4\t44434241\t07060504\r\nC\t7A797877\t0F0E",
         false,
         {},
         ApplyCase::WrongPatch},
        {"old data missing, application",
         "4\t44434241\t07060504\r\nC\t7A797877\r\n",
         false,
         {},
         ApplyCase::WrongPatch},
        {"record length 0", "4\t1\r\n", false, {}, ApplyCase::WrongPatch},
        {"record length 5", "4\t0044434241\r\n", false, {}, ApplyCase::WrongPatch},
        {"empty line", "4\t44434241\r\n\r\nC\t7A797877\r\n", false, {}, ApplyCase::WrongPatch},
        {"missing TAB", "4\t44434241\r\nC 7A797877\r\n", false, {}, ApplyCase::WrongPatch},
        {"invalid offset", "4\t44434241\r\n-C\t7A797877\r\n", false, {}, ApplyCase::WrongPatch},
        {"invalid data", "4\t44434241\r\nC\t7A79787G\r\n", false, {}, ApplyCase::WrongPatch},
        {"data above 32 bits", "4\t144434241\r\n", false, {}, ApplyCase::WrongPatch},
        {"offset above 64 bits",
         "10000000000000004\t44434241\r\n",
         false,
         {},
         ApplyCase::WrongPatch},
        {"invalid old data", "4\t44434241\tXYZ\r\n", true, {}, ApplyCase::WrongPatch},
        {"invalid old data unused", "4\t44434241\tXYZ\r\n", false, with({{4, abcd}}),
         ApplyCase::Patched},
        {"beyond the end", "11\t44434241\r\n", false, {}, ApplyCase::WrongPatch},
        // The largest offset counts, not the last one.
        {"beyond the end, not last",
         "11\t44434241\r\n0\t44434241\r\n",
         false,
         {},
         ApplyCase::WrongPatch},
        // An offset equal to the size passes; 16 is a multiple of 4, so the target grows.
        {"at the end", "10\t44434241\r\n", false, with({{16, abcd}}), ApplyCase::Patched},
        {"no records", "", false, {}, ApplyCase::Patched},
        {"only Ctrl-Z", "\032\r\n", true, {}, ApplyCase::Patched},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = Apply(before, c.patch, c.recover);
        EXPECT_EQ(out.target, c.expected.empty() ? before : c.expected);
        switch (c.outcome) {
            case ApplyCase::Patched:
                EXPECT_EQ(out.messages, std::vector<Message>{kPatched});
                break;
            case ApplyCase::NoRecovery:
                EXPECT_EQ(out.messages, std::vector<Message>{kNoRecovery});
                break;
            case ApplyCase::WrongPatch:
                EXPECT_EQ(
                    out.messages,
                    (std::vector<Message>{{MessageType::Warning, msg::WrongPatch(out.patchPath)}}));
                break;
            case ApplyCase::WrongFile:
                EXPECT_EQ(
                    out.messages,
                    (std::vector<Message>{{MessageType::Warning, msg::TargetMismatch(1, 4)}}));
                break;
        }
    }
}

TEST(ApplyRun, WrongPatchNamesThePathAsGiven) {
    TempDir dir;
    WriteFile(dir / "t", Counting(8));
    WriteText(dir / "p", "9\t44434241\r\n");
    const std::string patchPath = dir.path() + "/./p";
    RecordingHost host;
    RunState state;
    test::Apply(host, state, dir / "t", patchPath, false);
    EXPECT_EQ(host.messages, (std::vector<Message>{{MessageType::Warning,
                                                    "Wrong patch file: \"" + patchPath + "\" !"}}));
    EXPECT_EQ(ReadFile(dir / "t"), Counting(8));
}

// A target whose size is not a multiple of the record length is cut back to it; otherwise a
// record at the former end makes it longer.
TEST(ApplyRun, TruncatesOnlyWhenTheSizeIsNotAMultipleOfTheRecordLength) {
    struct Case {
        std::size_t size;
        std::string patch;
        std::size_t sizeAfter;
    };
    const std::vector<Case> cases = {
        {10, "8\t44434241\r\n", 10}, {10, "A\t44434241\r\n", 10}, {12, "C\t44434241\r\n", 16},
        {12, "A\t44434241\r\n", 14}, {9, "9\t434241\r\n", 12},    {10, "9\t434241\r\n", 10},
        {10, "0\t44434241\r\n", 10}, {5, "5\t41\r\n", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch + " on " + std::to_string(c.size) + " bytes");
        const Outcome out = Apply(Counting(c.size), c.patch, false);
        EXPECT_EQ(out.messages, std::vector<Message>{kPatched});
        ASSERT_EQ(out.target.size(), c.sizeAfter);
    }
    const Outcome cut = Apply(Counting(10), "8\t44434241\r\n", false);
    EXPECT_EQ(cut.target[8], 0x41);
    EXPECT_EQ(cut.target[9], 0x42);
}

// The same bytes as writing the records one by one, in order, straight into the file.
Bytes ModelApply(Bytes target, const std::vector<std::pair<uint64_t, uint32_t>>& records,
                 std::size_t length) {
    const std::size_t size = target.size();
    for (auto [offset, value] : records) {
        if (target.size() < offset + length) target.resize(offset + length);
        for (std::size_t i = 0; i < length; ++i)
            target[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    if (size % length != 0) target.resize(size);
    return target;
}

// Applies the patch text to a target of size random bytes (from seed) and expects the bytes of
// writing the records one by one.
void ApplyLikeModel(const TempDir& dir, std::size_t size, uint32_t seed, const std::string& patch,
                    const std::vector<std::pair<uint64_t, uint32_t>>& records, std::size_t length,
                    const std::string& how) {
    const Bytes before = RandomBytes(size, seed);
    WriteFile(dir / "t", before);
    WriteText(dir / "p", patch);
    RecordingHost host;
    RunState state;
    test::Apply(host, state, dir / "t", dir / "p", false);
    ASSERT_EQ(host.messages, std::vector<Message>{kPatched}) << how;
    ASSERT_TRUE(ReadFile(dir / "t") == ModelApply(before, records, length)) << how;
}

// Records in clusters, with gaps around the span writer's limits, overlaps, steps back and
// records at the end, against writing them one by one.
TEST(ApplyRun, WritesLikeOneRecordAtATime) {
    std::mt19937_64 gen(7);
    TempDir dir;
    for (int round = 0; round < 40; ++round) {
        const std::size_t size = (std::size_t{3} << 20) + gen() % 8;
        const std::size_t length = 1 + gen() % 4;
        std::vector<std::pair<uint64_t, uint32_t>> records;
        uint64_t at = gen() % 64;
        // Around the span writer's gap: a record at step length + gap is the last to join.
        constexpr uint64_t gap = SpanWriter::kGap;
        const uint64_t steps[] = {0,       1,       3,       4,     4,     4,
                                  100,     4095,    4096,    4097,  5000,  gap - 1,
                                  gap + 1, gap + 4, gap + 5, 70000, 300000};
        std::string patch;
        char line[64];
        while (records.size() < 3000) {
            const uint64_t step = steps[gen() % std::size(steps)];
            if (gen() % 50 == 0)
                at = gen() % size;  // jump anywhere, backwards too
            else if (gen() % 200 == 0)
                at = size - gen() % 4;  // at the end or just before it
            else
                at = std::min<uint64_t>(at + step, size);
            // Every data text has 2 digits per byte written.
            uint32_t value = static_cast<uint32_t>(gen());
            if (length < 4) value &= (uint32_t{1} << (8 * length)) - 1;
            std::snprintf(line, sizeof line, "%llX\t%0*X\r\n", static_cast<unsigned long long>(at),
                          static_cast<int>(2 * length), value);
            records.push_back({at, value});
            patch += line;
        }
        ApplyLikeModel(dir, size, static_cast<uint32_t>(round), patch, records, length,
                       "round " + std::to_string(round));
    }
}

// The span writer across layouts, with the study reading the target first (recovery data, and
// undo data captured on the first reading) and without, with the records held and read again
// from the temporary files from the start or from half way: every run leaves the bytes of
// writing the records one by one, and undo puts the target back exactly.
TEST(ApplyRun, SpansLikeOneRecordAtATimeAcrossLayouts) {
    constexpr uint64_t gap = SpanWriter::kGap;
    constexpr uint64_t capacity = SpanWriter::kCapacity;
    constexpr std::size_t size = std::size_t{1} << 20;
    struct Layout {
        const char* what;
        std::vector<uint64_t> offsets;
        // Recovery data is compared with the target first; not past its end, where no record
        // finds its old bytes.
        bool studied = true;
    };
    const auto steps = [](uint64_t first, std::size_t n, uint64_t step) {
        std::vector<uint64_t> offsets;
        for (std::size_t k = 0; k < n; ++k) offsets.push_back(first + k * step);
        return offsets;
    };
    const auto joined = [](std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::mt19937_64 gen(23);
    std::vector<uint64_t> scattered;
    for (uint64_t at = gen() % 64 * 4; at < size - 8; at += 4 + 4 * (gen() % (3 * gap / 4)))
        scattered.push_back(at);
    const std::vector<Layout> layouts = {
        {"scattered, some within the gap and some beyond it", scattered},
        {"gaps of exactly the limit and one past it",
         {8, 12 + gap, 16 + 2 * gap, 21 + 3 * gap, 28 + 4 * gap}},
        {"contiguous, longer than a span", steps(4096, 3 * capacity / 4 + 5, 4)},
        {"spans full at once, a gap after each",
         joined(steps(0, capacity / 4, 4), steps(capacity + 100, capacity / 8, 4))},
        {"overlapping and stepping back",
         {100, 102, 96, 100, 5000, 4998, 7000 + gap, 5001, 64, 66}},
        {"reaching past the end", {size - 12 - gap, size - 12, size - 6, size - 4, size}, false},
        {"one record", {size / 2}},
    };
    TempDir dir;
    const Bytes original = RandomBytes(size, 31);
    for (const Layout& layout : layouts) {
        std::vector<std::pair<uint64_t, uint32_t>> records;
        for (uint64_t offset : layout.offsets)
            records.push_back({offset, static_cast<uint32_t>(gen())});
        const Bytes want = ModelApply(original, records, 4);
        // The recovery data names the bytes the target holds at each record before the run, as
        // the records one by one find them.
        Bytes running = original;
        std::string plain, recovery;
        char line[64];
        for (auto [offset, value] : records) {
            uint32_t old = 0;
            for (std::size_t i = 0; i < 4 && offset + i < running.size(); ++i)
                old |= uint32_t{running[offset + i]} << (8 * i);
            if (running.size() < offset + 4) running.resize(offset + 4);
            for (std::size_t i = 0; i < 4; ++i)
                running[offset + i] = static_cast<uint8_t>(value >> (8 * i));
            std::snprintf(line, sizeof line, "%llX\t%08X\r\n",
                          static_cast<unsigned long long>(offset), value);
            plain += line;
            std::snprintf(line, sizeof line, "%llX\t%08X\t%08X\r\n",
                          static_cast<unsigned long long>(offset), value, old);
            recovery += line;
        }
        const std::size_t half = 16 * std::max<std::size_t>(records.size() / 2, 1);
        for (const bool withRecovery : {false, true}) {
            for (const bool undo : {false, true}) {
                for (const std::size_t memory : {kLoadMemory, std::size_t{0}, half}) {
                    SCOPED_TRACE(std::string(layout.what) +
                                 (withRecovery ? ", recovery data" : ", no recovery data") +
                                 (undo ? ", undo data" : "") + ", memory " +
                                 std::to_string(memory));
                    WriteFile(dir / "t", original);
                    WriteText(dir / "p", withRecovery ? recovery : plain);
                    std::filesystem::remove_all(dir / "undo");
                    UndoStore store(dir / "undo");
                    RecordingHost host;
                    RunState state;
                    state.LoadMemory = memory;
                    const ApplyResult applied = RunApply(
                        host, state, dir / "t", dir / "p", false,
                        withRecovery && layout.studied ? ApplyGuard::Study : ApplyGuard::Force,
                        undo ? &store : nullptr);
                    ASSERT_EQ(applied.outcome, ApplyOutcome::Written);
                    ASSERT_TRUE(ReadFile(dir / "t") == want) << "not the bytes one by one";
                    if (!undo) continue;
                    ASSERT_EQ(RunUndo(host, state, store, dir / "t", false).outcome,
                              UndoOutcome::Undone);
                    ASSERT_TRUE(ReadFile(dir / "t") == original) << "not put back exactly";
                }
            }
        }
    }
}

// Long runs of adjacent blocks, as a creation run writes a changed region: runs longer than a
// span, runs that overlap earlier ones, a run that reaches the target's end, for every record
// length, against writing the records one by one.
TEST(ApplyRun, LongRunsLikeOneRecordAtATime) {
    std::mt19937_64 gen(11);
    TempDir dir;
    for (std::size_t length = 1; length <= 4; ++length) {
        const std::size_t size = (std::size_t{2} << 20) + 4 * (gen() % 8) + length % 4;
        std::vector<std::pair<uint64_t, uint32_t>> records;
        std::string patch;
        char line[64];
        const std::size_t runLengths[] = {1, 2, 5, 65535, 65536, 65537, 140000};
        uint64_t at = 4 * (gen() % 16);
        for (int run = 0; run < 12; ++run) {
            std::size_t n = runLengths[gen() % std::size(runLengths)];
            if (run == 11) at = size - 4 * n % size;  // the last run ends at the target's end
            if (at + 4 * (n - 1) > size) n = (size - at) / 4 + 1;
            for (std::size_t i = 0; i < n; ++i, at += 4) {
                uint32_t value = static_cast<uint32_t>(gen());
                if (length < 4) value &= (uint32_t{1} << (8 * length)) - 1;
                std::snprintf(line, sizeof line, "%llX\t%0*X\r\n",
                              static_cast<unsigned long long>(at), static_cast<int>(2 * length),
                              value);
                records.push_back({at, value});
                patch += line;
            }
            at = gen() % 2 ? at - 4 * (gen() % 70000) % at : at + 4 * (gen() % 3000);
            at = std::min<uint64_t>(at, size) & ~uint64_t{3};
        }
        ApplyLikeModel(dir, size, static_cast<uint32_t>(length), patch, records, length,
                       "length " + std::to_string(length));
    }
}

// Offsets of 4 GiB and more go to their place in a sparse target.
TEST(ApplyRun, OffsetsBeyond32BitsOnASparseTarget) {
    TempDir dir;
    const std::string target = dir / "sparse";
    const off_t size = (off_t{1} << 32) + 16;
    {
        File f = CreateForWrite(target);
        TruncateTo(f, size);
    }
    WriteText(dir / "p", "0\t44434241\r\n100000000\t7A797877\r\n10000000A\t44434241\r\n");
    RecordingHost host;
    RunState state;
    test::Apply(host, state, target, dir / "p", false);
    ASSERT_EQ(host.messages, std::vector<Message>{kPatched});
    File f = OpenForRead(target);
    EXPECT_EQ(SizeOf(f), size);
    uint8_t b[16];
    ASSERT_EQ(PreadUpTo(f, b, 16, off_t{1} << 32), 16u);
    const uint8_t expected[16] = {0x77, 0x78, 0x79, 0x7A, 0,    0,    0, 0,
                                  0,    0,    0x41, 0x42, 0x43, 0x44, 0, 0};
    EXPECT_EQ(std::memcmp(b, expected, 16), 0);
    ASSERT_EQ(PreadUpTo(f, b, 8, 0), 8u);
    EXPECT_EQ(std::memcmp(b, "ABCD\0\0\0\0", 8), 0);
}

TEST(ApplyRun, LoadFillsTheListAndProceedFlag) {
    TempDir dir;
    WriteText(dir / "p", "4\t44434241\t64636261\r\n100000000\t000000FF\t00000001\r\n");
    RecordingHost host;
    RunState state;
    {
        const File patch = OpenForRead(dir / "p");
        const auto source = LoadPatch(host, state, patch, true, nullptr, UINT64_MAX);
        EXPECT_EQ(state.ProceedFlag, 1);
        EXPECT_EQ(source->shape().RecordLength(), 4u);
        const std::vector<DiffRecord> records = test::RecordsOf(state.DiffList);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].Offset, 4u);
        EXPECT_EQ(records[0].NewData, 0x64636261u);
        EXPECT_EQ(records[1].Offset, 0x100000000u);
        EXPECT_EQ(records[1].NewData, 1u);
    }

    // Missing recovery data on a later line: the lines before stay, ProceedFlag is 0, and the
    // reading says which line lacks them.
    WriteText(dir / "p", "4\t44434241\t64636261\r\n8\t44434241\r\n");
    const File patch = OpenForRead(dir / "p");
    const auto source = LoadPatch(host, state, patch, true, nullptr, UINT64_MAX);
    EXPECT_EQ(state.ProceedFlag, 0);
    EXPECT_EQ(state.DiffList.size(), 1u);
    EXPECT_EQ(source->reading().status, RecordStatus::NoRecoveryData);
    EXPECT_EQ(source->reading().line, 2u);
    EXPECT_EQ(source->reading().problem.fault, LineFault::NoRecoveryData);
    EXPECT_TRUE(host.messages.empty());
}

TEST(ApplyRun, InputOutputErrorsGoToTheCaller) {
    TempDir dir;
    WriteFile(dir / "t", Counting(8));
    WriteText(dir / "p", "0\t44434241\r\n");
    const int descriptors = OpenDescriptorCount();
    RecordingHost host;
    RunState state;
    try {
        test::Apply(host, state, dir / "t", dir / "missing", false);
        ADD_FAILURE() << "no error for a missing patch";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), 2);
    }
    try {
        test::Apply(host, state, dir / "missing", dir / "p", false);
        ADD_FAILURE() << "no error for a missing target";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), 2);
    }
    const std::string longPath = dir.path() + "/" + std::string(300, 'x');
    EXPECT_THROW(test::Apply(host, state, dir / "t", longPath, false), RunError);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(ReadFile(dir / "t"), Counting(8));
}

// Runs `child` in a forked process and returns the text it gives back through a pipe, so that
// a test can change the process (limits, user) without touching the test runner itself.
std::string OutcomeInChild(const std::function<std::string()>& child) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        const std::string outcome = child();
        ssize_t ignored = ::write(fds[1], outcome.data(), outcome.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string outcome;
    char chunk[256];
    ssize_t got;
    while ((got = ::read(fds[0], chunk, sizeof chunk)) > 0) outcome.append(chunk, got);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return outcome.empty() ? "child reported nothing" : outcome;
}

// A finished file that is on its way elsewhere (create -o -'s patch before it is copied to
// standard output) goes when a signal ends the program, and stays once it is forgotten.
TEST(Signals, RemoveAFileOnItsWayElsewhere) {
    TempDir dir;
    for (const bool forgotten : {false, true}) {
        WriteText(dir / "on its way", "patch");
        const std::string outcome = OutcomeInChild([&]() -> std::string {
            PrepareSignals();
            RemoveOnSignal(dir / "on its way");
            if (forgotten) ForgetOnSignal();
            ::raise(SIGTERM);
            return "not ended by the signal";
        });
        EXPECT_EQ(outcome, "child reported nothing");
        EXPECT_EQ(std::filesystem::exists(dir / "on its way"), forgotten);
    }
}

// A write that fails half way: the error goes to the caller, the records written before it stay
// and both files are closed. A file size limit makes the write past byte 8 fail.
TEST(ApplyRun, WriteFailureKeepsTheRecordsWrittenBefore) {
    TempDir dir;
    WriteFile(dir / "t", Counting(8));
    WriteText(dir / "p", "0\tAAAAAAAA\r\n8\t44434241\r\n");
    const std::string outcome = OutcomeInChild([&]() -> std::string {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8, 8};
        const int descriptors = OpenDescriptorCount();
        RecordingHost host;
        RunState state;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
        try {
            test::Apply(host, state, dir / "t", dir / "p", false);
        } catch (const IoError& e) {
            return std::string(e.what()) + ", " + std::to_string(host.messages.size()) +
                   " messages, " + std::to_string(OpenDescriptorCount() - descriptors) +
                   " descriptors left";
        }
        return "no error";
    });
    EXPECT_STREQ(
        outcome.c_str(),
        ("I/O error " + std::to_string(EFBIG) + ", 0 messages, 0 descriptors left").c_str());
    EXPECT_EQ(ReadFile(dir / "t"), (Bytes{0xAA, 0xAA, 0xAA, 0xAA, 4, 5, 6, 7}));
}

// Create with recovery data, apply, recover: files of odd and even sizes come out as the
// modified file and then as the original again.
TEST(ApplyRun, RoundTripWithCreatedPatches) {
    std::mt19937 gen(11);
    for (std::size_t size : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 1001u, 4096u, 65537u, 1048579u}) {
        SCOPED_TRACE("size " + std::to_string(size));
        TempDir dir;
        const Bytes original = RandomBytes(size, static_cast<uint32_t>(size));
        Bytes modified = original;
        for (std::size_t n = 0; n < 1 + size / 64; ++n) modified[gen() % size] ^= 0x5A;
        modified[size - 1] ^= 0xA5;  // the last, possibly short, block differs
        WriteFile(dir / "original.bin", original);
        WriteFile(dir / "modified.bin", modified);
        RecordingHost host;
        host.folder = dir.path();
        RunState state;
        test::Create(host, state, dir / "original.bin", dir / "modified.bin", true);
        ASSERT_EQ(host.messages.size(), 1u);
        ASSERT_EQ(host.messages[0].text, msg::kPatchCreated);

        WriteFile(dir / "target.bin", original);
        RecordingHost applyHost;
        test::Apply(applyHost, state, dir / "target.bin", dir / "original.bin.TDP", false);
        EXPECT_EQ(applyHost.messages, std::vector<Message>{kPatched});
        EXPECT_TRUE(ReadFile(dir / "target.bin") == modified);
        test::Apply(applyHost, state, dir / "target.bin", dir / "original.bin.TDP", false);
        EXPECT_TRUE(ReadFile(dir / "target.bin") == modified) << "applied twice";
        test::Apply(applyHost, state, dir / "target.bin", dir / "original.bin.TDP", true);
        EXPECT_TRUE(ReadFile(dir / "target.bin") == original);
    }
}

// A target the run may not open for writing gives "File access denied", and stays as it was.
// As root file modes deny nothing, so the run goes to a child that gives up root for nobody.
TEST(ApplyRun, TargetThatCannotBeOpenedForWriting) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const Bytes before = Counting(16);
    WriteFile(dir / "target", before);
    WriteText(dir / "patch.TDP", "4\t44434241\r\n");
    ASSERT_EQ(::chmod((dir / "target").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((dir / "patch.TDP").c_str(), 0444), 0);

    const std::string outcome = OutcomeInChild([&]() -> std::string {
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0 || ::geteuid() == 0)
                return "could not give up root";
        }
        RecordingHost host;
        RunState state;
        try {
            test::Apply(host, state, dir / "target", dir / "patch.TDP", false);
            return "no error, " + std::to_string(host.messages.size()) + " messages";
        } catch (const IoError& e) {
            return std::to_string(e.code()) + " " + ErrorBoxText(e.what()) + " " +
                   std::to_string(host.messages.size()) + " messages";
        } catch (const std::exception& e) {
            return std::string("other error: ") + e.what();
        }
    });
    EXPECT_STREQ(outcome.c_str(), "5 File access denied. 0 messages");
    EXPECT_EQ(ReadFile(dir / "target"), before);
}

// A patched copy: the target only read, the copy complete at its path or handed on without a
// name, and nothing left at the path when the run ends without writing.
TEST(ApplyRun, PatchedCopyLeavesTheTargetAlone) {
    struct Case {
        const char* what;
        std::string patch;
        bool named;  // the copy at a path; else without a name
        ApplyOutcome outcome;
        Bytes copy;  // what the copy holds; empty: no copy
    };
    Bytes patched = Counting(16);
    patched[4] = 0x41;
    patched[5] = 0x42;
    patched[6] = 0x43;
    patched[7] = 0x44;
    Bytes grown = Counting(16);
    grown.insert(grown.end(), {0x41, 0x42, 0x43, 0x44});
    const std::vector<Case> cases = {
        {"named", "4\t44434241\t07060504\r\n", true, ApplyOutcome::Written, patched},
        {"without a name", "4\t44434241\r\n", false, ApplyOutcome::Written, patched},
        {"a record that grows it", "10\t44434241\r\n", true, ApplyOutcome::Written, grown},
        {"an empty patch", "", true, ApplyOutcome::Written, Counting(16)},
        {"not a patch", "4\t4443424\r\nx\r\n", true, ApplyOutcome::WrongPatch, {}},
        {"past the end", "14\t44434241\r\n", false, ApplyOutcome::WrongPatch, {}},
        {"a foreign target", "4\t44434241\t99999999\r\n", true, ApplyOutcome::Mismatch, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFile(dir / "target", Counting(16));
        WriteText(dir / "patch.TDP", c.patch);
        RecordingHost host;
        RunState state;
        const ApplyResult result =
            RunApply(host, state,
                     ApplyRequest(dir / "target", dir / "patch.TDP", false, ApplyGuard::Study,
                                  nullptr, c.named ? std::string(dir / "copy") : std::string()));
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_FALSE(result.targetChanged);
        EXPECT_EQ(ReadFile(dir / "target"), Counting(16));
        if (c.named) {
            EXPECT_FALSE(result.copy);
            if (c.copy.empty())
                EXPECT_FALSE(std::filesystem::exists(dir / "copy"));
            else
                EXPECT_EQ(ReadFile(dir / "copy"), c.copy);
        } else if (c.copy.empty()) {
            EXPECT_FALSE(result.copy);
        } else {
            ASSERT_TRUE(result.copy);
            Bytes copy(c.copy.size() + 1);
            EXPECT_EQ(PreadUpTo(*result.copy, copy.data(), copy.size(), 0), c.copy.size());
            copy.resize(c.copy.size());
            EXPECT_EQ(copy, c.copy);
        }
        std::size_t left = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            left += entry.path().filename() != "target" && entry.path().filename() != "patch.TDP" &&
                    entry.path().filename() != "copy";
        EXPECT_EQ(left, 0u) << "a temporary left behind";
    }
}

// A copy that cannot be made is the new file's failure, and the target stays as it is.
TEST(ApplyRun, PatchedCopyThatCannotBeMade) {
    TempDir dir;
    WriteFile(dir / "target", Counting(16));
    WriteText(dir / "patch.TDP", "4\t44434241\r\n");
    RecordingHost host;
    RunState state;
    const ApplyResult result =
        RunApply(host, state,
                 ApplyRequest(dir / "target", dir / "patch.TDP", false, ApplyGuard::Study, nullptr,
                              std::string(dir / "no such folder/copy")));
    EXPECT_EQ(result.outcome, ApplyOutcome::Failed);
    EXPECT_EQ(result.failure.file, FileRole::NewPatch);
    EXPECT_FALSE(result.targetChanged);
    EXPECT_EQ(ReadFile(dir / "target"), Counting(16));
}

}  // namespace
}  // namespace tandel
