#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <unordered_map>

#include "Apply.h"
#include "Compare.h"
#include "Create.h"
#include "EventPacer.h"
#include "Messages.h"
#include "PatchFormat.h"
#include "RunError.h"
#include "ScanSupport.h"
#include "TestSupport.h"
#include "platform/Errors.h"

namespace tandel {
namespace {

using test::Bytes;
using Msg = test::RecordingHost::Message;

const Msg kSizeWarning{MessageType::Warning, msg::kSizeDiffers};
const Msg kIdenticalError{MessageType::Error, msg::kIdentical};
const Msg kCreated{MessageType::Information, msg::kPatchCreated};

class CreateRun : public ::testing::Test {
  protected:
    void SetUp() override {
        host.folder = out.path();
        original = dir / "setup.dat";
        modified = dir / "modified.dat";
    }
    // Writes both files and runs the creation.
    void Run(const Bytes& o, const Bytes& m, bool recovery) {
        test::WriteFile(original, o);
        test::WriteFile(modified, m);
        test::Create(host, state, original, modified, recovery);
    }
    std::string Patch() const { return test::ReadText(out / "setup.dat.TDP"); }
    bool PatchExists() const { return IsFile(out / "setup.dat.TDP"); }
    static bool IsFile(const std::string& p) { return std::filesystem::exists(p); }

    test::TempDir dir, out;
    test::RecordingHost host;
    RunState state;
    std::string original, modified;
};

TEST_F(CreateRun, WritesTwoOrThreeFieldsByTheRecoveryChoice) {
    Bytes o = {0, 0, 0, 0, 'a', 'b', 'c', 'd', 9, 9, 9, 9};
    Bytes m = {0, 0, 0, 0, 'A', 'B', 'C', 'D', 9, 9, 9, 9};
    Run(o, m, false);
    EXPECT_EQ(Patch(), "4\t44434241\r\n");
    EXPECT_EQ(host.messages, std::vector<Msg>{kCreated});
    Run(o, m, true);  // replaces the first patch
    EXPECT_EQ(Patch(), "4\t44434241\t64636261\r\n");
    EXPECT_EQ(host.folderRequests, 2);
}

TEST_F(CreateRun, ManyRecordsInScanOrder) {
    Bytes o = test::RandomBytes(3 * 1024 * 1024 + 3, 1), m = o;
    std::string expected;
    for (std::size_t at = 0; at + 4 <= m.size(); at += 4 * 997) {
        m[at + 1] ^= 0x5A;
        char line[64];
        auto value = [](const Bytes& b, std::size_t i) {
            return b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24;
        };
        std::snprintf(line, sizeof line, "%zX\t%08X\t%08X\r\n", at, value(m, at), value(o, at));
        expected += line;
    }
    Run(o, m, true);
    EXPECT_EQ(Patch(), expected);
}

TEST_F(CreateRun, DifferentSizesWarnFirstThenSave) {
    // Only bytes appended to an original whose size is a multiple of 4: an empty patch.
    Bytes o = test::RandomBytes(16, 2), m = o;
    m.push_back(7);
    Run(o, m, true);
    EXPECT_EQ(host.messages, (std::vector<Msg>{kSizeWarning, kCreated}));
    EXPECT_EQ(Patch(), "");
}

// Files of different sizes whose common length is not always a multiple of 4, with the last
// block changed or not: the patch applied to the original changes only the common length, and
// the recovery from the modified file puts the common part back and leaves the rest.
TEST_F(CreateRun, DifferentSizesChangeOnlyTheCommonLength) {
    struct Case {
        std::size_t originalSize, modifiedSize;
    };
    const Case sizes[] = {{10, 12}, {12, 10}, {10, 11}, {11, 10}, {9, 13}, {13, 9},
                          {5, 7},   {7, 5},   {1, 5},   {5, 1},   {8, 11}, {11, 8}};
    for (const Case& c : sizes) {
        for (const bool lastBlockChanged : {false, true}) {
            const std::size_t common = std::min(c.originalSize, c.modifiedSize);
            SCOPED_TRACE(std::to_string(c.originalSize) + " against " +
                         std::to_string(c.modifiedSize) +
                         (lastBlockChanged ? ", last block changed" : ""));
            const Bytes o = test::RandomBytes(c.originalSize, 5);
            Bytes m = test::RandomBytes(c.modifiedSize, 6);
            std::copy(o.begin(), o.begin() + static_cast<long>(common), m.begin());
            m[0] ^= 0x40;  // a change in the first block
            if (lastBlockChanged) m[common - 1] ^= 0x08;
            Run(o, m, true);
            ASSERT_EQ(host.messages.back(), kCreated);
            // What applying to the original and recovering from the modified file must give.
            Bytes applied = o, recovered = m;
            std::copy(m.begin(), m.begin() + static_cast<long>(common), applied.begin());
            std::copy(o.begin(), o.begin() + static_cast<long>(common), recovered.begin());

            const std::string patch = out / "setup.dat.TDP";
            test::WriteFile(dir / "target", o);
            test::Apply(host, state, dir / "target", patch, false);
            EXPECT_EQ(host.messages.back(), (Msg{MessageType::Information, msg::kFilePatched}));
            EXPECT_EQ(test::ReadFile(dir / "target"), applied);
            test::WriteFile(dir / "target", m);
            test::Apply(host, state, dir / "target", patch, true);
            EXPECT_EQ(host.messages.back(), (Msg{MessageType::Information, msg::kFilePatched}));
            EXPECT_EQ(test::ReadFile(dir / "target"), recovered);
        }
    }
}

TEST_F(CreateRun, IdenticalFilesAreRefusedAfterTheComparison) {
    Bytes o = test::RandomBytes(1000, 3);
    Run(o, o, false);
    EXPECT_EQ(host.messages, std::vector<Msg>{kIdenticalError});
    EXPECT_EQ(host.folderRequests, 0);
    // The comparison is the whole run: the bar moves from empty to full before the error.
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.front(), 0);
    EXPECT_EQ(host.progress.back(), 118);
    EXPECT_FALSE(PatchExists());
    host.messages.clear();
    Run({}, {}, false);  // two empty files are identical too
    EXPECT_EQ(host.messages, std::vector<Msg>{kIdenticalError});
}

// The CRC-32 of bytes (the reflected polynomial 0xEDB88320, as in zip and PNG).
uint32_t Crc32(const Bytes& bytes) {
    uint32_t crc = ~0u;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Two different 8-byte texts with the same CRC-32, found by a birthday search.
std::pair<Bytes, Bytes> CrcCollidingPair() {
    std::unordered_map<uint32_t, Bytes> seen;
    std::mt19937_64 gen(9);
    for (;;) {
        Bytes x(8);
        uint64_t v = gen();
        std::memcpy(x.data(), &v, 8);
        const uint32_t crc = Crc32(x);
        auto [it, fresh] = seen.emplace(crc, x);
        if (!fresh && it->second != x) return {it->second, x};
    }
}

// Equal checksums alone do not make files identical: two files of the same size and CRC-32 are
// scanned like any other pair.
TEST_F(CreateRun, EqualChecksumsWithDifferentContentsAreScanned) {
    const auto [a, b] = CrcCollidingPair();
    Run(a, b, true);
    EXPECT_EQ(host.messages, std::vector<Msg>{kCreated});
    EXPECT_EQ(state.DiffList.size(), 2u);  // two random blocks of 4 bytes each differ
}

// A host that also records the activity reports. With `linger` it uses up the event budget in
// every progress report (the comparison's first and every one after an event call), so that the
// comparison processes events after every buffer it reads.
class ActivityHost : public test::RecordingHost {
  public:
    struct Report {
        Activity activity;
        uint64_t done, total;
    };
    std::vector<Report> reports;  // the comparison's reports
    std::vector<Report> writing;  // the patch writer's
    bool linger = false;
    void ReportActivity(Activity activity, uint64_t done, uint64_t total) override {
        (activity == Activity::WritingPatch ? writing : reports).push_back({activity, done, total});
    }
    void ReportProgress(int64_t position, int64_t commonLength) override {
        if (linger) clock.Advance(kEventBudget);
        RecordingHost::ReportProgress(position, commonLength);
    }
};

// The creation run against the block-by-block reference scan on random pairs: the same records,
// the size warning exactly when the sizes differ, the identical-files error exactly when the
// contents are equal, and a comparison that reads each file once, reported as it goes.
TEST(OneRead, RunMatchesTheBlockByBlockScan) {
    std::mt19937 gen(12);
    struct Pair {
        std::string name;
        Bytes original, modified;
    };
    std::vector<Pair> pairs;
    const auto [crcA, crcB] = CrcCollidingPair();
    pairs.push_back({"CRC-32 collision", crcA, crcB});
    pairs.push_back({"one byte each, equal", Bytes{7}, Bytes{7}});
    for (std::size_t size : {std::size_t{1}, std::size_t{6}, std::size_t{4095}, kScanBuffer - 1,
                             kScanBuffer + 2, 3 * kScanBuffer + 5}) {
        const Bytes base = test::RandomBytes(size, static_cast<uint32_t>(gen()));
        Bytes changed = base;
        for (int i = 0; i < 1 + static_cast<int>(gen() % 20); ++i)
            changed[gen() % size] ^= static_cast<uint8_t>(1 + gen() % 255);
        Bytes longer = changed;
        longer.resize(size + 1 + gen() % 7, 0x3C);
        Bytes shorter = base;
        shorter.resize(size - std::min<std::size_t>(size, 1 + gen() % 3));
        Bytes appended = base;
        appended.push_back(1);
        const std::string n = std::to_string(size);
        pairs.push_back({n + " identical", base, base});
        pairs.push_back({n + " changed", base, changed});
        pairs.push_back({n + " modified longer", base, longer});
        pairs.push_back({n + " original longer", changed, shorter});
        pairs.push_back({n + " equal start, one byte appended", base, appended});
    }
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        test::TempDir dir, out;
        test::WriteFile(dir / "o", p.original);
        test::WriteFile(dir / "m", p.modified);

        test::RecordingHost refHost;
        RunState ref;
        EventPacer pacer(refHost, ref);
        test::ScanDifferencesByBlock(dir / "o", dir / "m", pacer);

        ActivityHost host;
        host.folder = out.path();
        RunState state;
        test::Create(host, state, dir / "o", dir / "m", true);

        const bool sameSize = p.original.size() == p.modified.size();
        std::vector<Msg> expected;
        if (!sameSize) expected.push_back(kSizeWarning);
        expected.push_back(sameSize && p.original == p.modified ? kIdenticalError : kCreated);
        EXPECT_EQ(host.messages, expected);
        const std::vector<DiffRecord> got = test::RecordsOf(state.DiffList);
        const std::vector<DiffRecord> want = test::RecordsOf(ref.DiffList);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].Offset, want[i].Offset);
            EXPECT_EQ(got[i].NewData, want[i].NewData);
            EXPECT_EQ(got[i].OldData, want[i].OldData);
        }
        EXPECT_EQ(host.progress.front(), 0);
        EXPECT_EQ(host.progress.back(), refHost.progress.back());

        // Each file is read up to the end of the block in which the shorter one ends.
        const uint64_t common = std::min(p.original.size(), p.modified.size());
        const uint64_t blocksEnd = (common + 3) / 4 * 4;
        const uint64_t total = std::min<uint64_t>(p.original.size(), blocksEnd) +
                               std::min<uint64_t>(p.modified.size(), blocksEnd);
        ASSERT_GE(host.reports.size(), 2u);
        uint64_t last = 0;
        for (const auto& r : host.reports) {
            EXPECT_EQ(r.activity, Activity::Comparing);
            EXPECT_EQ(r.total, total);
            EXPECT_GE(r.done, last);
            last = r.done;
        }
        EXPECT_EQ(host.reports.front().done, 0u);
        EXPECT_EQ(host.reports.back().done, total);
    }
}

TEST_F(CreateRun, ActivityIsReportedOnTheEventBudget) {
    Bytes o = test::RandomBytes(4 * kScanBuffer, 4), m = o;
    m[5] ^= 1;
    ActivityHost activity;
    activity.folder = out.path();
    activity.linger = true;
    test::WriteFile(original, o);
    test::WriteFile(modified, m);
    test::Create(activity, state, original, modified, false);
    std::vector<uint64_t> done;
    for (const auto& r : activity.reports) done.push_back(r.done);
    // The start, after buffers 1 to 3 (the last one is followed by the closing event call), the
    // end: bytes of both files.
    const uint64_t b = 2 * kScanBuffer;
    EXPECT_EQ(done, (std::vector<uint64_t>{0, b, 2 * b, 3 * b, 4 * b}));
}

TEST_F(CreateRun, CancelledFolderPickerWritesNothing) {
    host.folder.reset();
    Run({1, 2, 3, 4}, {1, 2, 3, 5}, false);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.folderRequests, 1);
    EXPECT_FALSE(PatchExists());
    EXPECT_EQ(state.DiffList.size(), 1u);  // the list stays until the next scan
}

// The run's result names its outcome, the patch's path, its lines and its size, and the message
// the host was shown is the one that result calls for.
TEST_F(CreateRun, ResultTellsTheOutcome) {
    struct Case {
        const char* what;
        Bytes o, m;
        bool pick;
        CreateOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"created",
         {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 5, 5, 6, 7, 9},
         true,
         CreateOutcome::Created},
        {"identical", {1, 2, 3, 4}, {1, 2, 3, 4}, true, CreateOutcome::Identical},
        {"cancelled", {1, 2, 3, 4}, {1, 2, 3, 5}, false, CreateOutcome::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.messages.clear();
        if (c.pick)
            host.folder = out.path();
        else
            host.folder.reset();
        test::WriteFile(original, c.o);
        test::WriteFile(modified, c.m);
        const CreateResult r = test::Create(host, state, original, modified, true);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_FALSE(r.sizesDiffer);
        const auto message = msg::ForCreate(r);
        if (message) {
            EXPECT_EQ(host.messages, (std::vector<Msg>{{message->type, message->text}}));
        } else {
            EXPECT_TRUE(host.messages.empty());
        }
        if (c.outcome == CreateOutcome::Created) {
            EXPECT_EQ(r.patchPath, out / "setup.dat.TDP");
            EXPECT_EQ(r.records, 2u);
            EXPECT_EQ(r.bytes, Patch().size());
        }
    }
    // The patch's name is a second name of the original.
    test::TempDir links;
    test::WriteFile(original, {1, 2, 3, 4});
    std::filesystem::create_hard_link(original, links / "setup.dat.TDP");
    host.folder = links.path();
    const CreateResult r = test::Create(host, state, original, modified, false);
    EXPECT_EQ(r.outcome, CreateOutcome::PatchIsOriginal);
    EXPECT_EQ(r.patchPath, links / "setup.dat.TDP");
}

// A stop request at any event call of the comparison ends the run with nothing written: no
// identical-files error, no folder picker, the bar drawn full and the records found up to there.
TEST_F(CreateRun, StopAtAnyPointOfTheComparisonSavesNothing) {
    const Bytes o = test::RandomBytes(4 * kScanBuffer + 6, 5);
    Bytes changed = o;
    for (std::size_t at = 1; at < changed.size(); at += 5000) changed[at] ^= 0x11;
    Bytes longer = changed;
    longer.push_back(0);
    struct Case {
        const char* name;
        const Bytes& modified;
        std::vector<Msg> messages;
    } cases[] = {{"changed", changed, {}},
                 {"identical", o, {}},
                 {"different sizes", longer, {kSizeWarning}}};
    for (const Case& c : cases) {
        // Events come after every buffer; the fifth call is the one after the last block.
        for (int stopAt : {1, 2, 4, 5}) {
            SCOPED_TRACE(std::string(c.name) + ", stop at event call " + std::to_string(stopAt));
            ActivityHost stopping;
            stopping.folder = out.path();
            stopping.linger = true;
            stopping.onEvents = [&](int call) {
                if (call == stopAt) {
                    RequestStop(state);
                    state.ProceedFlag = 0;
                }
            };
            test::WriteFile(original, o);
            test::WriteFile(modified, c.modified);
            test::Create(stopping, state, original, modified, true);
            EXPECT_EQ(stopping.eventCalls, stopAt);
            EXPECT_EQ(stopping.messages, c.messages);
            EXPECT_EQ(stopping.folderRequests, 0);
            EXPECT_EQ(stopping.progress.back(), 118);
            EXPECT_FALSE(PatchExists());
            // The records of the buffers read before the stop, none beyond.
            const uint64_t reached = std::min<uint64_t>(stopAt, 4) * kScanBuffer;
            for (const DiffRecord& r : test::RecordsOf(state.DiffList))
                EXPECT_LT(r.Offset, reached);
            if (&c.modified == &changed) {
                EXPECT_EQ(state.DiffList.size(), (reached + 4998) / 5000);
            }
        }
    }
    // The next run starts afresh.
    Run(o, changed, false);
    EXPECT_TRUE(PatchExists());
}

// A host that looks at the temporary folder when the folder picker opens, after the comparison.
class SpillWatchingHost : public ActivityHost {
  public:
    explicit SpillWatchingHost(std::string temporary) : temporary_(std::move(temporary)) {}
    std::optional<std::string> PickFolder() override {
        namesAtPicker = std::distance(std::filesystem::directory_iterator(temporary_),
                                      std::filesystem::directory_iterator());
        openAtPicker = test::OpenFilesIn(temporary_).size();
        return ActivityHost::PickFolder();
    }
    long namesAtPicker = -1;
    std::size_t openAtPicker = 0;

  private:
    std::string temporary_;
};

// A comparison whose difference list goes to a temporary file writes the same patch, with the
// same messages and the same account of its writing, as one that keeps the list in memory. The
// file has no name in the temporary folder at any time, and goes with the list.
TEST(SpilledRun, WritesThePatchOfARunInMemory) {
    test::TempDir dir, out, temporary;
    test::TemporaryFolderAt at(temporary.path());
    const Bytes base = test::RandomBytes(3 * kScanBuffer + 5, 21);
    Bytes scattered = base;
    for (std::size_t at = 3; at < scattered.size(); at += 1999) scattered[at] ^= 0x24;
    Bytes longer = scattered;
    longer.insert(longer.end(), {1, 2, 3});
    Bytes shorter = scattered;
    shorter.resize(shorter.size() - 2);
    struct Pair {
        const char* name;
        const Bytes& original;
        Bytes modified;
    } pairs[] = {
        {"scattered changes", base, scattered},
        // Every block differs; the offsets grow from one hexadecimal digit to five.
        {"unrelated files", base, test::RandomBytes(base.size(), 22)},
        {"modified longer", base, longer},
        {"modified shorter, last block short", base, shorter},
    };
    for (const Pair& p : pairs) {
        test::WriteFile(dir / "o", p.original);
        test::WriteFile(dir / "m", p.modified);
        for (bool recovery : {false, true}) {
            ActivityHost memoryHost;
            memoryHost.folder = out.path();
            RunState inMemory;
            test::Create(memoryHost, inMemory, dir / "o", dir / "m", recovery);
            ASSERT_FALSE(test::KeepsRecordsInFile(inMemory.DiffList));
            const std::string expected = test::ReadText(out / "o.TDP");

            for (std::size_t bound : {std::size_t{0}, std::size_t{1024}}) {
                SCOPED_TRACE(std::string(p.name) + (recovery ? ", recovery" : "") + ", bound " +
                             std::to_string(bound));
                SpillWatchingHost host(temporary.path());
                host.folder = out.path();
                {
                    RunState state;
                    state.ScanMemory = bound;
                    test::Create(host, state, dir / "o", dir / "m", recovery);
                    EXPECT_TRUE(test::KeepsRecordsInFile(state.DiffList));
                    EXPECT_EQ(state.DiffList.size(), inMemory.DiffList.size());
                    EXPECT_TRUE(test::ReadText(out / "o.TDP") == expected);
                    EXPECT_EQ(host.messages, memoryHost.messages);
                    EXPECT_EQ(host.namesAtPicker, long(test::NamesOfOpenNamelessFiles(1)));
                    if (test::ListsOpenFiles()) {
                        EXPECT_EQ(host.openAtPicker, 1u);
                    }
                    ASSERT_FALSE(host.writing.empty());
                    EXPECT_EQ(host.writing.front().done, 0u);
                    EXPECT_EQ(host.writing.back().done, expected.size());
                    EXPECT_EQ(host.writing.back().total, expected.size());
                    EXPECT_EQ(memoryHost.writing.back().total, expected.size());
                    EXPECT_EQ(host.progress.front(), 0);
                    EXPECT_EQ(host.progress.back(), memoryHost.progress.back());
                    EXPECT_EQ(host.reports.back().done, memoryHost.reports.back().done);
                }
                EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
                EXPECT_TRUE(test::OpenFilesIn(temporary.path()).empty());
            }
        }
    }
}

// A stop request while the list is spilled ends the run as it ends any other: nothing written,
// no folder picker, and the next run writes the whole patch.
TEST_F(CreateRun, StopDuringASpilledComparisonSavesNothing) {
    test::TempDir temporary;
    test::TemporaryFolderAt at(temporary.path());
    const Bytes o = test::RandomBytes(4 * kScanBuffer, 23);
    const Bytes m = test::RandomBytes(4 * kScanBuffer, 24);
    test::WriteFile(original, o);
    test::WriteFile(modified, m);
    for (int stopAt : {1, 2, 4}) {
        SCOPED_TRACE("stop at event call " + std::to_string(stopAt));
        ActivityHost stopping;
        stopping.folder = out.path();
        stopping.linger = true;
        stopping.onEvents = [&](int call) {
            if (call == stopAt) RequestStop(state);
        };
        state.ScanMemory = 4096;
        test::Create(stopping, state, original, modified, true);
        EXPECT_TRUE(test::KeepsRecordsInFile(state.DiffList));
        EXPECT_EQ(state.DiffList.size(), stopAt * kScanBuffer / 4);
        EXPECT_TRUE(stopping.messages.empty());
        EXPECT_EQ(stopping.folderRequests, 0);
        EXPECT_TRUE(stopping.writing.empty());
        EXPECT_FALSE(PatchExists());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporary.path()),
                                std::filesystem::directory_iterator()),
                  long(test::NamesOfOpenNamelessFiles(1)));
    }
    test::Create(host, state, original, modified, true);
    EXPECT_EQ(host.messages, std::vector<Msg>{kCreated});
    EXPECT_EQ(state.DiffList.size(), o.size() / 4);
    uint64_t length = 0;
    for (uint64_t at = 0; at < o.size(); at += 4) length += RecordTextLength(at, true);
    EXPECT_EQ(test::ReadText(out / "setup.dat.TDP").size(), length);
}

TEST_F(CreateRun, EmptyOriginalGivesAnEmptyPatch) {
    Run({}, {1, 2, 3}, true);
    EXPECT_EQ(host.messages, (std::vector<Msg>{kSizeWarning, kCreated}));
    EXPECT_EQ(Patch(), "");
}

#ifdef _WIN32
constexpr int kAccessDenied = 5;  // ERROR_ACCESS_DENIED
#endif

TEST_F(CreateRun, ErrorsEndTheRunWithTheirTexts) {
    test::WriteFile(original, {1, 2, 3, 4});
    test::WriteFile(modified, {1, 2, 3, 5});
    const std::string empty = dir / "empty";
    test::WriteFile(empty, {});
    // Each error keeps the system's error number, for a front end that shows the system's reason.
    struct Case {
        std::string original, modified, folder, text;
        int error;
    } cases[] = {
        {dir / "missing", modified, out.path(), "File not found", platform::kErrorNotFound},
        {original, dir / "missing", out.path(), "File not found", platform::kErrorNotFound},
    // A folder cannot be read as a file, even where nothing would be read from it.
#ifdef _WIN32
        // Windows refuses to open a folder as a file.
        {dir.path(), modified, out.path(), "File access denied", kAccessDenied},
        {empty, dir.path(), out.path(), "File access denied", kAccessDenied},
#else
        {dir.path(), modified, out.path(), "File access denied", EISDIR},
        {empty, dir.path(), out.path(), "File access denied", EISDIR},
        // Names longer than the system takes are the system's to refuse (on Windows the run
        // refuses paths of more than 259 characters itself, before the system sees them).
        {original, std::string(300, 'x'), out.path(), "Invalid filename", ENAMETOOLONG},
        {original, modified, "/" + std::string(260, 'f'), "Invalid filename", ENAMETOOLONG},
#endif
        {original, modified, out / "no/such/folder", test::NoSuchFolderText(),
         test::NoSuchFolderError()},
    };
    for (const Case& c : cases) {
        host.folder = c.folder;
        int before = test::OpenDescriptorCount();
        try {
            test::Create(host, state, c.original, c.modified, false);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const IoError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
            EXPECT_EQ(e.error(), c.error) << c.text;
        } catch (const RunError& e) {
            ADD_FAILURE() << "not an input/output error: " << e.what();
        }
        EXPECT_EQ(test::OpenDescriptorCount(), before);
        for (const auto& m : host.messages) EXPECT_NE(m.type, MessageType::Information);
    }
}

// A host that names the patch's path itself; when it says so beforehand (known), the run writes
// the patch while it compares.
class KnownPathHost : public test::RecordingHost {
  public:
    std::optional<std::string> PickPatchPath(const std::string&) override { return path; }
    bool PatchPathKnown() const override { return known; }
    std::optional<std::string> path;
    bool known = false;
};

// Writing the patch while comparing gives the very patch and result that writing it afterwards
// gives, for every shape of the two files; what leaves no patch leaves the earlier file of the
// patch's name as it was, and no other file in its folder.
TEST(CreateWhileComparing, GivesThePatchAndResultOfTheRunThatWritesAfterwards) {
    const Bytes big = test::RandomBytes(600'000, 3);  // more records than one batch of the scan
    Bytes bigChanged = big;
    for (std::size_t i = 0; i < bigChanged.size(); i += 3) bigChanged[i] ^= 0x5A;
    // Every block differs: batches filled a stretch at a time, and with recovery data a patch of
    // more than one stretch the disk is asked to take while the rest is written.
    const Bytes denseA = test::RandomBytes(3 << 20, 4), denseB = test::RandomBytes(3 << 20, 5);
    const Bytes tenA = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes tenB = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
    const Bytes sevenB = {1, 2, 3, 9, 5, 6, 7};
    struct Case {
        const char* name;
        Bytes original, modified;
        CreateOutcome outcome;
        const char* patchAt;  // "original", "modified" or a name in the output folder
    } cases[] = {
        {"scattered differences", big, bigChanged, CreateOutcome::Created, "p.TDP"},
        {"every block differs", denseA, denseB, CreateOutcome::Created, "p.TDP"},
        {"a short last block", tenA, tenB, CreateOutcome::Created, "p.TDP"},
        {"the modified file shorter", tenA, sevenB, CreateOutcome::Created, "p.TDP"},
        {"the modified file longer", sevenB, tenA, CreateOutcome::Created, "p.TDP"},
        {"an empty original", {}, tenA, CreateOutcome::Created, "p.TDP"},
        {"identical files", big, big, CreateOutcome::Identical, "p.TDP"},
        {"two empty files", {}, {}, CreateOutcome::Identical, "p.TDP"},
        {"the patch is the original", tenA, tenB, CreateOutcome::PatchIsOriginal, "original"},
        {"the patch is the modified file", tenA, tenB, CreateOutcome::PatchIsModified, "modified"},
        {"identical, the patch the original", tenA, tenA, CreateOutcome::Identical, "original"},
    };
    const std::string earlier = "0\t00000000\r\n";
    for (const Case& c : cases) {
        for (bool recovery : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (recovery ? ", with recovery data" : ""));
            std::optional<CreateResult> first;
            std::optional<std::string> firstText;
            for (bool known : {false, true}) {
                SCOPED_TRACE(known ? "written while comparing" : "written afterwards");
                test::TempDir dir, out;
                const std::string original = dir / "original", modified = dir / "modified";
                test::WriteFile(original, c.original);
                test::WriteFile(modified, c.modified);
                const std::string at = c.patchAt;
                const std::string path = at == "original"   ? original
                                         : at == "modified" ? modified
                                                            : out / at;
                if (at != "original" && at != "modified") test::WriteText(path, earlier);
                KnownPathHost host;
                host.path = path;
                host.known = known;
                RunState state;
                const CreateResult r =
                    RunCreate(host, state, original, modified, recovery, Compression::None);
                EXPECT_EQ(r.outcome, c.outcome);
                EXPECT_EQ(test::ReadFile(original), c.original);
                EXPECT_EQ(test::ReadFile(modified), c.modified);
                const std::string text = test::ReadText(path);
                if (c.outcome == CreateOutcome::Created) {
                    EXPECT_EQ(r.bytes, text.size());
                } else if (at != "original" && at != "modified") {
                    EXPECT_EQ(text, earlier);
                }
                const std::size_t names = static_cast<std::size_t>(
                    std::distance(std::filesystem::directory_iterator(out.path()), {}));
                EXPECT_EQ(names, at == "original" || at == "modified" ? 0u : 1u);
                if (!first) {
                    first = r;
                    firstText = text;
                    continue;
                }
                EXPECT_EQ(r.sizesDiffer, first->sizesDiffer);
                EXPECT_EQ(r.records, first->records);
                EXPECT_EQ(r.bytes, first->bytes);
                EXPECT_EQ(r.patchPath, first->patchPath.empty() ? "" : path);
                // Not compared as texts: a failure would print megabytes.
                EXPECT_TRUE(text == *firstText);
            }
        }
    }
}

// Stop during a comparison that writes the patch as it goes leaves the earlier patch of that
// name, and nothing else, at any point of the comparison.
TEST(CreateWhileComparing, StopLeavesTheEarlierPatch) {
    test::TempDir dir, out;
    const std::string original = dir / "original", modified = dir / "modified";
    test::WriteFile(original, test::RandomBytes(4 * kScanBuffer + 6, 4));
    test::WriteFile(modified, test::RandomBytes(4 * kScanBuffer + 6, 5));
    const std::string path = out / "p.TDP", earlier = "0\t00000000\r\n";
    class LingeringHost : public KnownPathHost {
      public:
        void ReportProgress(int64_t position, int64_t commonLength) override {
            clock.Advance(kEventBudget);
            KnownPathHost::ReportProgress(position, commonLength);
        }
    };
    // Events come after every buffer; the fifth call is the one after the last block.
    for (int stopAt : {1, 2, 4, 5}) {
        SCOPED_TRACE(stopAt);
        test::WriteText(path, earlier);
        LingeringHost host;
        host.path = path;
        host.known = true;
        RunState state;
        host.onEvents = [&](int call) {
            if (call == stopAt) {
                RequestStop(state);
                state.ProceedFlag = 0;
            }
        };
        const CreateResult r = RunCreate(host, state, original, modified, true, Compression::None);
        EXPECT_EQ(host.eventCalls, stopAt);
        EXPECT_EQ(r.outcome, CreateOutcome::Stopped);
        EXPECT_EQ(test::ReadText(path), earlier);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
    }
}

}  // namespace
}  // namespace tandel
