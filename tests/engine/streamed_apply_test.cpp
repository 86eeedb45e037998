// Patches whose records are not held: read twice from the open patch file, they give the
// messages, results, target bytes and state lines of the run that holds them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Apply.h"
#include "Compression.h"
#include "Create.h"
#include "FileIo.h"
#include "LineReader.h"
#include "Messages.h"
#include "PatchSource.h"
#include "RunError.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::Bytes;
using test::RecordingHost;
using test::TempDir;
using test::WriteFile;
using test::WriteText;
using Message = RecordingHost::Message;

// Record bounds of the runs compared with one that holds the patch: 0 reads every patch with a
// record twice at once; 1 MiB begins to hold it and gives up at the list's first chunk.
const std::size_t kStreamedBounds[] = {0, std::size_t{1} << 20};

// An application run keeps the records of its first pass in the temporary folder for the second;
// without a usable folder it reads the patch again. Both ways are run.
struct TemporaryWay {
    const char* what;
    bool usable;
};
const TemporaryWay kTemporaryWays[] = {{"records kept", true}, {"patch read again", false}};

// Points TMPDIR at a folder that does not exist while the run that is not to keep its records
// runs.
std::unique_ptr<test::TemporaryFolderAt> TemporaryFor(const TemporaryWay& way, const TempDir& dir) {
    if (way.usable) return nullptr;
    return std::make_unique<test::TemporaryFolderAt>(dir / "no such folder");
}

// The patch the creation run writes for a pair of files.
std::string CreatedPatch(const Bytes& original, const Bytes& modified, bool recovery) {
    TempDir dir;
    WriteFile(dir / "o", original);
    WriteFile(dir / "m", modified);
    RecordingHost host;
    host.folder = dir.path();
    RunState state;
    test::Create(host, state, dir / "o", dir / "m", recovery);
    return test::ReadText(dir / "o.TDP");
}

// What an application run left.
struct Applied {
    std::vector<Message> messages;
    std::optional<Bytes> target;  // none when there was none
    std::string error;            // the text of a RunError that ended the run
    ApplyResult result;
    bool held = false;        // records were left in the difference list
    int descriptorsLeft = 0;  // files the run left open
    int proceed = 0;
};

// Applies patch text to a target holding `target` (none: no target file), in dir, keeping at
// most bound bytes of records.
Applied ApplyText(const TempDir& dir, const std::optional<Bytes>& target, const std::string& patch,
                  bool recover, ApplyGuard guard, std::size_t bound) {
    std::filesystem::remove(dir / "t");
    if (target) WriteFile(dir / "t", *target);
    WriteText(dir / "p", patch);
    RecordingHost host;
    RunState state;
    state.LoadMemory = bound;
    Applied out;
    const int descriptors = test::OpenDescriptorCount();
    try {
        out.result = test::Apply(host, state, dir / "t", dir / "p", recover, guard);
    } catch (const RunError& e) {
        out.error = e.what();
    }
    out.descriptorsLeft = test::OpenDescriptorCount() - descriptors;
    out.messages = host.messages;
    if (std::filesystem::exists(dir / "t")) out.target = test::ReadFile(dir / "t");
    out.held = !state.DiffList.empty();
    out.proceed = state.ProceedFlag;
    return out;
}

void ExpectSameRun(const Applied& got, const Applied& want) {
    EXPECT_EQ(got.messages, want.messages);
    EXPECT_EQ(got.error, want.error);
    EXPECT_TRUE(got.target == want.target) << "the target bytes differ";
    EXPECT_EQ(got.result.outcome, want.result.outcome);
    EXPECT_EQ(got.result.studied, want.result.studied);
    EXPECT_TRUE(got.result.tally == want.result.tally) << "the findings differ";
    EXPECT_EQ(got.result.refusal.line, want.result.refusal.line);
    EXPECT_EQ(got.result.refusal.problem.fault, want.result.refusal.problem.fault);
    EXPECT_EQ(got.result.refusal.pastEnd, want.result.refusal.pastEnd);
    EXPECT_EQ(got.result.refusal.offset, want.result.refusal.offset);
    EXPECT_EQ(got.result.records, want.result.records);
    EXPECT_EQ(got.result.withRecoveryData, want.result.withRecoveryData);
    EXPECT_EQ(got.proceed, want.proceed);
}

// What a check gave.
struct Checked {
    CheckResult seen;
    bool held = false;
};

Checked CheckText(const TempDir& dir, const std::optional<Bytes>& target, const std::string& patch,
                  bool recover, std::size_t bound) {
    std::filesystem::remove(dir / "t");
    if (target) WriteFile(dir / "t", *target);
    WriteText(dir / "p", patch);
    RecordingHost host;
    RunState state;
    state.LoadMemory = bound;
    Checked out;
    out.seen = RunCheck(host, state, dir / "t", dir / "p", recover);
    out.held = !state.DiffList.empty();
    return out;
}

// Files for the cases: an original of 8 KiB and a modified copy with scattered changes, a changed
// region of 1 KiB and a changed last block, so that patches run over many batches of records.
struct Files {
    Bytes original = test::RandomBytes(8192, 41);
    Bytes modified = Modified(original);
    // The original with a few of the patch's blocks holding other bytes: the first at 0x24.
    Bytes foreign = Foreign(original);
    // The original with the first half of the patch written.
    Bytes partly = Partly(original, modified);

    static Bytes Modified(Bytes b) {
        for (std::size_t at = 1; at < b.size(); at += 37) b[at] ^= 0x5A;
        for (std::size_t at = 4096; at < 5120; ++at) b[at] ^= 0xC3;
        b.back() ^= 0x11;
        return b;
    }
    static Bytes Foreign(Bytes b) {
        for (std::size_t at : {0x26u, 0x1001u, 0x1234u, 0x1FFFu}) b[at] ^= 0x22;
        return b;
    }
    static Bytes Partly(const Bytes& o, const Bytes& m) {
        Bytes b = o;
        std::copy(m.begin(), m.begin() + static_cast<long>(m.size() / 2), b.begin());
        return b;
    }
};

struct RunCase {
    std::string what;
    std::optional<Bytes> target;
    std::string patch;
    bool recover;
    ApplyGuard guard;
    // How the application ends; Error: with an input/output error.
    enum { Written, NoRecovery, WrongPatch, Mismatch, NotExpected, Error } end;
};

// The cases both the application and the check are run on.
std::vector<RunCase> Cases(const Files& f) {
    const std::string withRecovery = CreatedPatch(f.original, f.modified, true);
    const std::string without = CreatedPatch(f.original, f.modified, false);
    const std::size_t middle = withRecovery.find("\r\n", withRecovery.size() / 2) + 2;
    const std::size_t middleWithout = without.find("\r\n", without.size() / 2) + 2;
    // Three records, each reaching into the one before; the third writes over all of the first.
    const std::string chained =
        test::PatchLine(0, 0x11111111, 4, test::ValueAt(f.original, 0, 4)) +
        test::PatchLine(2, 0x22222222, 4, 0x1111u | test::ValueAt(f.original, 4, 2) << 16) +
        test::PatchLine(0, 0x33333333, 4, 0x22221111u);
    Bytes chainedTarget = f.original;
    chainedTarget[4] ^= 0xFF;  // a byte the second record keeps, neither old nor new
    // A patch of the changed region only, without recovery data: runs of adjacent blocks.
    std::string region;
    for (uint64_t at = 4096; at < 5120; at += 4)
        region += test::PatchLine(at, test::ValueAt(f.modified, at, 4), 4);
    std::string twoByte;
    for (uint64_t at = 0; at < 8192; at += 6)
        twoByte += test::PatchLine(at, test::ValueAt(f.modified, at, 2), 2);
    const Bytes odd(f.original.begin(), f.original.end() - 3);
    const std::string wrongAtEnd = without + test::PatchLine(8193, 0x41424344, 4);
    using G = ApplyGuard;
    return {
        {"scattered with recovery data", f.original, withRecovery, false, G::Study,
         RunCase::Written},
        {"recovered", f.modified, withRecovery, true, G::Study, RunCase::Written},
        {"already patched", f.modified, withRecovery, false, G::Study, RunCase::Written},
        {"partly patched", f.partly, withRecovery, false, G::Study, RunCase::Written},
        {"without recovery data", f.original, without, false, G::Study, RunCase::Written},
        {"without recovery data, recovered", f.modified, without, true, G::Study,
         RunCase::NoRecovery},
        {"a foreign target", f.foreign, withRecovery, false, G::Study, RunCase::Mismatch},
        {"a foreign target, recovered", f.foreign, withRecovery, true, G::Study, RunCase::Mismatch},
        {"a foreign target, forced", f.foreign, withRecovery, false, G::Force, RunCase::Written},
        {"a foreign target, no recovery data", f.foreign, without, false, G::Study,
         RunCase::Written},
        {"verified", f.original, withRecovery, false, G::Verify, RunCase::Written},
        {"verified, partly patched", f.partly, withRecovery, false, G::Verify,
         RunCase::NotExpected},
        {"verified, no recovery data", f.original, without, false, G::Verify, RunCase::NotExpected},
        {"verified recovery", f.modified, withRecovery, true, G::Verify, RunCase::Written},
        {"contiguous region", f.original, region, false, G::Study, RunCase::Written},
        {"2-byte records", f.original, twoByte, false, G::Study, RunCase::Written},
        {"a target cut to an odd size", odd, without, false, G::Study, RunCase::Written},
        {"a bad line in the middle", f.original,
         withRecovery.substr(0, middle) + "nonsense\r\n" + withRecovery.substr(middle), false,
         G::Study, RunCase::WrongPatch},
        {"a bad line in the middle, forced", f.original,
         without.substr(0, middleWithout) + "nonsense\r\n" + without.substr(middleWithout), false,
         G::Force, RunCase::WrongPatch},
        {"data of another length", f.original, without + test::PatchLine(8, 0x4142, 2), false,
         G::Study, RunCase::WrongPatch},
        {"recovery data missing on a late line", f.modified,
         withRecovery + test::PatchLine(8, 0x41424344, 4), true, G::Study, RunCase::NoRecovery},
        {"recovery data missing on a late line, applied", f.original,
         withRecovery + test::PatchLine(8, 0x41424344, 4), false, G::Study, RunCase::WrongPatch},
        {"a record past the end, last", f.original, wrongAtEnd, false, G::Study,
         RunCase::WrongPatch},
        {"a record past the end, first", f.original, test::PatchLine(8193, 0x41424344, 4) + without,
         false, G::Force, RunCase::WrongPatch},
        {"a record at the end", f.original, without + test::PatchLine(8192, 0x41424344, 4), false,
         G::Study, RunCase::Written},
        {"ended by Ctrl-Z", f.original,
         withRecovery.substr(0, middle) + "\x1A" + "nonsense\r\n" + withRecovery.substr(middle),
         false, G::Study, RunCase::Written},
        {"records reaching into each other", f.original, chained, false, G::Study,
         RunCase::Written},
        {"records reaching into each other, a foreign byte", chainedTarget, chained, false,
         G::Study, RunCase::Mismatch},
        {"records reaching into each other, verified", f.original, chained, false, G::Verify,
         RunCase::Written},
        {"a line given twice", f.original, withRecovery + withRecovery.substr(0, middle), false,
         G::Study, RunCase::Written},
        {"only Ctrl-Z", f.original, "\x1A\r\n", false, G::Study, RunCase::Written},
        {"an empty patch", f.original, "", true, G::Verify, RunCase::Written},
        {"no target, good patch", std::nullopt, withRecovery, false, G::Study, RunCase::Error},
        {"no target, bad patch", std::nullopt, without + "nonsense\r\n", false, G::Study,
         RunCase::WrongPatch},
        {"no target, empty patch", std::nullopt, "\x1A", false, G::Study, RunCase::Written},
    };
}

// Every case gives, read twice from the file, what the run that holds the patch gives; and it is
// read twice where it has records.
TEST(StreamedRun, WritesAndRefusesAsTheRunThatHoldsThePatch) {
    const Files files;
    TempDir dir;
    for (const RunCase& c : Cases(files)) {
        const Applied held = ApplyText(dir, c.target, c.patch, c.recover, c.guard, kLoadMemory);
        if (c.end == RunCase::Error) {
            EXPECT_FALSE(held.error.empty()) << c.what;
        } else {
            EXPECT_EQ(static_cast<int>(held.result.outcome), static_cast<int>(c.end)) << c.what;
        }
        for (const std::size_t bound : kStreamedBounds) {
            for (const TemporaryWay& way : kTemporaryWays) {
                SCOPED_TRACE(c.what + ", bound " + std::to_string(bound) + ", " + way.what);
                const auto temporary = TemporaryFor(way, dir);
                const Applied streamed =
                    ApplyText(dir, c.target, c.patch, c.recover, c.guard, bound);
                ExpectSameRun(streamed, held);
                EXPECT_FALSE(streamed.held);
                EXPECT_EQ(streamed.descriptorsLeft, 0);
            }
        }
    }
}

// The check of every case gives the same state line, or the same refusal, read twice.
TEST(StreamedCheck, GivesTheStateLinesOfTheCheckThatHoldsThePatch) {
    const Files files;
    TempDir dir;
    for (const RunCase& c : Cases(files)) {
        const Checked held = CheckText(dir, c.target, c.patch, c.recover, kLoadMemory);
        for (const std::size_t bound : kStreamedBounds) {
            SCOPED_TRACE(c.what + ", bound " + std::to_string(bound));
            const Checked streamed = CheckText(dir, c.target, c.patch, c.recover, bound);
            EXPECT_EQ(streamed.seen.outcome, held.seen.outcome);
            EXPECT_EQ(streamed.seen.failure.text, held.seen.failure.text);
            EXPECT_EQ(streamed.seen.failure.file, held.seen.failure.file);
            EXPECT_EQ(streamed.seen.refusal.line, held.seen.refusal.line);
            EXPECT_TRUE(streamed.seen.tally == held.seen.tally) << "the findings differ";
            EXPECT_FALSE(streamed.held);
        }
    }
}

// A patch of more than two parts of the reader (read by threads at once, and written by them
// where no record reaches into another): cases whose lines that matter fall in different parts.
TEST(StreamedRun, APatchOfManyPartsAsTheRunThatHoldsIt) {
    constexpr std::size_t kBlocks = 400000;  // about 11 MB of patch text
    const Bytes original = test::RandomBytes(4 * kBlocks + 2, 51);
    Bytes modified = original;
    for (std::size_t at = 0; at < modified.size(); ++at) modified[at] ^= 0x3C;
    std::string patch;
    std::vector<std::size_t> lineStarts;
    for (uint64_t at = 0; at < original.size(); at += 4) {
        lineStarts.push_back(patch.size());
        patch +=
            test::PatchLine(at, test::ValueAt(modified, at, 4), 4, test::ValueAt(original, at, 4));
    }
    const auto lineAt = [&](double share) {
        return lineStarts[static_cast<std::size_t>(share * static_cast<double>(lineStarts.size()))];
    };
    const auto insert = [&](double share, const std::string& text) {
        std::string p = patch;
        p.insert(lineAt(share), text);
        return p;
    };
    Bytes foreign = original;
    foreign[401] ^= 1;
    foreign[foreign.size() - 7] ^= 1;
    const std::string early = patch.substr(lineAt(0.1), lineAt(0.1 + 1e-5) - lineAt(0.1));
    ASSERT_FALSE(early.empty());
    const struct {
        const char* what;
        const Bytes& target;
        std::string patch;
        bool recover;
    } cases[] = {
        {"applied", original, patch, false},
        {"recovered", modified, patch, true},
        {"a bad line late", original, insert(0.8, "nonsense\r\n"), false},
        {"Ctrl-Z early", original, insert(0.2, "\x1A"), false},
        {"a foreign target", foreign, patch, false},
        {"an early line again at the end", original, patch + early, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Applied held =
            ApplyText(dir, c.target, c.patch, c.recover, ApplyGuard::Study, kLoadMemory);
        EXPECT_TRUE(held.held);
        for (const TemporaryWay& way : kTemporaryWays) {
            SCOPED_TRACE(way.what);
            const auto temporary = TemporaryFor(way, dir);
            const Applied streamed =
                ApplyText(dir, c.target, c.patch, c.recover, ApplyGuard::Study, 0);
            ExpectSameRun(streamed, held);
            EXPECT_FALSE(streamed.held);
        }
    }
}

// A host that changes the patch file as the second pass begins.
class ChangingHost : public RecordingHost {
  public:
    std::function<void()> change;
    void ReportActivity(Activity activity, uint64_t done, uint64_t) override {
        if (activity == Activity::WritingTarget && done == 0 && change) std::exchange(change, {})();
    }
};

// A patch changed by another program between the two passes: the run that kept the records of
// the first pass writes those; the one that reads the patch again proves each piece of it the
// same as the first pass read before it writes a record of it, and ends with an error instead of
// writing records that were not checked, also for changes that keep every sum of the records
// (two data fields swapped; one value one more, another one less). Where the system keeps writers
// out of a file being read, the change is refused.
TEST(StreamedRun, APatchChangedBetweenThePassesIsAnErrorOrNotRead) {
    TempDir dir;
    // Records far enough apart to be written one at a time, up to 7800.
    const Bytes target = test::RandomBytes(0x8000, 5);
    std::string patch;
    for (uint64_t at = 0; at < 0x8000; at += 0x1800)
        patch += test::PatchLine(at, 0x41424300 + static_cast<uint32_t>(at >> 8), 4);
    const std::size_t last = patch.rfind("\r\n", patch.size() - 3) + 2;
    const std::size_t middle = patch.find("\r\n3000\t") + 2;
    // The data fields of the first two lines, and a digit of each.
    const std::size_t first = patch.find('\t') + 1;
    const std::size_t second = patch.find('\t', patch.find("\r\n") + 2) + 1;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        bool error;
    };
    const auto overwrite = [](const std::string& path, std::size_t at, const std::string& text) {
        File f = OpenForUpdate(path);
        PwriteAll(f, text.data(), text.size(), static_cast<int64_t>(at));
    };
    const std::string firstData = patch.substr(first, 8), secondData = patch.substr(second, 8);
    const auto digit = [&](std::size_t at, int by) {
        return std::string(1, static_cast<char>(patch[at] + by));
    };
    const Case cases[] = {
        {"a data digit", [&](const std::string& p) { overwrite(p, 2, "5"); }, true},
        {"two data fields swapped",
         [&](const std::string& p) {
             overwrite(p, first, secondData);
             overwrite(p, second, firstData);
         },
         true},
        {"one value one more, another one less",
         [&](const std::string& p) {
             overwrite(p, first + 7, digit(first + 7, 1));
             overwrite(p, second + 7, digit(second + 7, -1));
         },
         true},
        {"an offset past the end", [&](const std::string& p) { overwrite(p, middle, "F"); }, true},
        {"cut short",
         [&](const std::string& p) { TruncateTo(OpenForUpdate(p), static_cast<int64_t>(last)); },
         true},
        {"a line added: not read",
         [&](const std::string& p) {
             File f = OpenForUpdate(p);
             PwriteAll(f, "0\t00000000\r\n", 12, static_cast<int64_t>(patch.size()));
         },
         false},
    };
    const Applied unchanged = ApplyText(dir, target, patch, false, ApplyGuard::Study, 0);
    ASSERT_EQ(unchanged.error, "");
    for (const Case& c : cases) {
        for (const TemporaryWay& way : kTemporaryWays) {
            SCOPED_TRACE(std::string(c.what) + ", " + way.what);
            const auto temporary = TemporaryFor(way, dir);
            WriteFile(dir / "t", target);
            WriteText(dir / "p", patch);
            ChangingHost host;
            bool refused = false;
            host.change = [&] {
                try {
                    c.change(dir / "p");
                } catch (const IoError&) {
                    refused = true;
                }
            };
            RunState state;
            state.LoadMemory = 0;
            const ApplyResult result = RunApply(host, state, dir / "t", dir / "p", false);
            EXPECT_FALSE(host.change);
            const Bytes written = test::ReadFile(dir / "t");
            // Where the system keeps writers out of a patch being read, it cannot change.
            EXPECT_EQ(refused, test::ReadersKeepWritersOut());
            if (way.usable || refused || !c.error) {
                EXPECT_EQ(result.outcome, ApplyOutcome::Written);
                EXPECT_TRUE(written == *unchanged.target) << "not the records first read";
            } else {
                EXPECT_EQ(result.outcome, ApplyOutcome::Failed);
                EXPECT_EQ(result.failure.text, PatchChanged().what());
                EXPECT_TRUE(result.targetChanged);
                // The whole patch is one piece of the reader: not one record of it is written.
                EXPECT_TRUE(written == target) << "records of a changed piece were written";
            }
        }
    }
}

// A patch of many pieces changed in a late one, so that its sums stay the same: the records of
// the pieces before it may be written, but not one of the changed piece or after it; the run ends
// with the error and says that the target is partly written.
TEST(StreamedRun, ALatePieceChangedIsNotWritten) {
    if (test::ReadersKeepWritersOut()) GTEST_SKIP() << "a patch being read cannot be changed here";
    TempDir dir;
    constexpr std::size_t kBlocks = 40000;  // about 1 MB of patch: several pieces of the reader
    const Bytes original = test::RandomBytes(4 * kBlocks, 61);
    std::string patch;
    std::vector<std::size_t> lineStarts;
    for (uint64_t at = 0; at < original.size(); at += 4) {
        lineStarts.push_back(patch.size());
        patch +=
            test::PatchLine(at, ~test::ValueAt(original, at, 4), 4, test::ValueAt(original, at, 4));
    }
    // Two lines of the last quarter, whose new data fields change places.
    const std::size_t a = lineStarts[kBlocks * 3 / 4], b = lineStarts[kBlocks * 3 / 4 + 1];
    const std::size_t aData = patch.find('\t', a) + 1, bData = patch.find('\t', b) + 1;
    const auto temporary = std::make_unique<test::TemporaryFolderAt>(dir / "no such folder");
    WriteFile(dir / "t", original);
    WriteText(dir / "p", patch);
    ChangingHost host;
    host.change = [&] {
        File f = OpenForUpdate(dir / "p");
        PwriteAll(f, patch.data() + bData, 8, static_cast<int64_t>(aData));
        PwriteAll(f, patch.data() + aData, 8, static_cast<int64_t>(bData));
    };
    RunState state;
    state.LoadMemory = 0;
    const ApplyResult result = RunApply(host, state, dir / "t", dir / "p", false);
    EXPECT_EQ(result.outcome, ApplyOutcome::Failed);
    EXPECT_EQ(result.failure.text, PatchChanged().what());
    EXPECT_EQ(result.failure.file, FileRole::None);
    EXPECT_TRUE(result.targetChanged);
    const Bytes written = test::ReadFile(dir / "t");
    ASSERT_EQ(written.size(), original.size());
    // Nothing from the changed lines on, and every block either its old or its new bytes.
    for (std::size_t block = kBlocks * 3 / 4; block < kBlocks; ++block)
        ASSERT_EQ(test::ValueAt(written, 4 * block, 4), test::ValueAt(original, 4 * block, 4))
            << block;
    for (std::size_t block = 0; block < kBlocks; ++block) {
        const uint32_t v = test::ValueAt(written, 4 * block, 4),
                       o = test::ValueAt(original, 4 * block, 4);
        ASSERT_TRUE(v == o || v == ~o) << block;
    }
}

// A patch that cannot be read twice, from a pipe, is held whatever its records take.
TEST(StreamedRun, APipeIsHeldWhateverItsRecordsTake) {
    TempDir dir;
    const Bytes target = test::RandomBytes(64, 6);
    WriteFile(dir / "t", target);
    const std::string fifo = dir / "p";
    if (!test::MakeFifo(fifo)) GTEST_SKIP() << "this system has no fifos among its files";
    const std::string patch = test::PatchLine(4, 0x41424344, 4) + test::PatchLine(8, 0x45464748, 4);
    std::thread writer([&] { test::WriteIntoFifo(fifo, patch); });
    RecordingHost host;
    RunState state;
    state.LoadMemory = 0;
    test::Apply(host, state, dir / "t", fifo, false);
    writer.join();
    EXPECT_EQ(host.messages, (std::vector<Message>{{MessageType::Information, msg::kFilePatched}}));
    EXPECT_EQ(state.DiffList.size(), 2u);
    Bytes expected = target;
    const Bytes abcdefgh = {0x44, 0x43, 0x42, 0x41, 0x48, 0x47, 0x46, 0x45};
    std::copy(abcdefgh.begin(), abcdefgh.end(), expected.begin() + 4);
    EXPECT_EQ(test::ReadFile(dir / "t"), expected);
}

// The patch text compressed as a patch file holds it, in one stream (pieces: in that many frames
// or members, one after the other, as tools that append write them).
std::string Compressed(const std::string& text, Compression compression, std::size_t pieces = 1) {
    std::string out;
    const std::size_t step = text.size() / pieces + 1;
    for (std::size_t at = 0; at < text.size() || at == 0; at += step) {
        Compressor c(compression, [&](const char* b, std::size_t n) { out.append(b, n); });
        c.Write(text.data() + at, std::min(step, text.size() - at));
        c.Finish();
        if (text.empty()) break;
    }
    return out;
}

const Compression kCompressions[] = {Compression::Zstd, Compression::Gzip};

// Every case, its patch compressed with zstd or with gzip (also in several frames or members),
// gives what the plain patch gives, held and read twice.
TEST(CompressedRun, WritesAndRefusesAsThePlainPatch) {
    const Files files;
    TempDir dir;
    for (const RunCase& c : Cases(files)) {
        const Applied plain = ApplyText(dir, c.target, c.patch, c.recover, c.guard, kLoadMemory);
        for (const Compression compression : kCompressions) {
            for (const std::size_t pieces : {1u, 3u}) {
                const std::string packed = Compressed(c.patch, compression, pieces);
                for (const std::size_t bound : {kLoadMemory, std::size_t{0}}) {
                    for (const TemporaryWay& way : kTemporaryWays) {
                        SCOPED_TRACE(c.what + ", " + CompressionName(compression) + " in " +
                                     std::to_string(pieces) + ", bound " + std::to_string(bound) +
                                     ", " + way.what);
                        const auto temporary = TemporaryFor(way, dir);
                        const Applied run =
                            ApplyText(dir, c.target, packed, c.recover, c.guard, bound);
                        ExpectSameRun(run, plain);
                        EXPECT_EQ(run.descriptorsLeft, 0);
                        if (bound == kLoadMemory) break;  // held: no temporary files
                    }
                }
            }
        }
    }
}

// A compressed patch that is cut short, damaged or followed by other bytes is refused with the
// fault of its data, of no line, and nothing is written; also when it is read twice, and when
// the first records are good.
TEST(CompressedRun, DamagedDataIsRefusedAndNothingWritten) {
    TempDir dir;
    const Files files;
    const std::string patch = CreatedPatch(files.original, files.modified, true);
    for (const Compression compression : kCompressions) {
        const std::string packed = Compressed(patch, compression);
        std::string flipped = packed;
        flipped[flipped.size() / 2] ^= 0x10;
        std::string lastFlipped = packed;
        lastFlipped[lastFlipped.size() - 2] ^= 0x01;  // the checksum or the length at the end
        // Data whose reading ends well before the end of the stream (more than a reader's
        // buffer): at a Ctrl-Z mark, at a line that is not a record. The rest must decompress too.
        std::string rest;
        while (rest.size() <= 2 * LineReader::kDefaultBuffer) rest += patch;
        std::string marked = Compressed(patch + "\x1A" + rest, compression);
        marked[marked.size() - 2] ^= 0x01;
        const std::string badLine =
            Compressed(patch.substr(0, 100) + "nonsense\r\n" + rest, compression);
        struct Case {
            const char* what;
            std::string bytes;
            LineFault fault;
        };
        const Case cases[] = {
            {"only the magic", packed.substr(0, 4), LineFault::CompressedCut},
            {"cut in the middle", packed.substr(0, packed.size() / 2), LineFault::CompressedCut},
            {"the last byte missing", packed.substr(0, packed.size() - 1),
             LineFault::CompressedCut},
            {"a byte changed in the middle", flipped, LineFault::CompressedDamaged},
            {"a byte changed at the end", lastFlipped, LineFault::CompressedDamaged},
            {"other bytes after the end", packed + "0\t41424344\r\n", LineFault::CompressedDamaged},
            {"damaged past a Ctrl-Z mark", marked, LineFault::CompressedDamaged},
            {"cut past a line that is not a record", badLine.substr(0, badLine.size() - 3),
             LineFault::CompressedCut},
        };
        for (const Case& c : cases) {
            for (const std::size_t bound : {kLoadMemory, std::size_t{0}}) {
                SCOPED_TRACE(std::string(CompressionName(compression)) + ", " + c.what +
                             ", bound " + std::to_string(bound));
                const Applied run =
                    ApplyText(dir, files.original, c.bytes, false, ApplyGuard::Force, bound);
                EXPECT_EQ(run.result.outcome, ApplyOutcome::WrongPatch);
                EXPECT_EQ(run.result.refusal.problem.fault, c.fault);
                EXPECT_EQ(run.result.refusal.line, 0u);
                EXPECT_EQ(run.proceed, 0);
                if (c.fault == LineFault::CompressedDamaged) {
                    EXPECT_FALSE(run.result.refusal.problem.field.empty());
                }
                EXPECT_TRUE(run.target == files.original) << "the target was written";
                // The warning says why on a line of its own.
                EXPECT_EQ(run.messages,
                          (std::vector<Message>{
                              {MessageType::Warning,
                               msg::WrongPatch(dir / "p") + "\r" +
                                   msg::CompressionProblem(run.result.refusal.problem)}}));
            }
        }
    }
}

// A compressed patch read twice that changes between the readings: the second reading proves it
// the same as the first, whatever the change does to the compressed bytes.
TEST(CompressedRun, APatchChangedBetweenThePassesIsAnError) {
    if (test::ReadersKeepWritersOut()) GTEST_SKIP() << "a patch being read cannot be changed here";
    TempDir dir;
    const Bytes target = test::RandomBytes(0x8000, 5);
    std::string patch;
    for (uint64_t at = 0; at < 0x8000; at += 0x1800)
        patch += test::PatchLine(at, 0x41424300 + static_cast<uint32_t>(at >> 8), 4);
    std::string other = patch;
    other[other.find('\t') + 1] = '5';
    for (const Compression compression : kCompressions) {
        for (const std::string& replacement :
             {Compressed(other, compression), Compressed(patch, compression).substr(0, 10)}) {
            SCOPED_TRACE(CompressionName(compression));
            const auto temporary = std::make_unique<test::TemporaryFolderAt>(dir / "no such");
            WriteFile(dir / "t", target);
            WriteText(dir / "p", Compressed(patch, compression));
            ChangingHost host;
            host.change = [&] {
                File f = OpenForUpdate(dir / "p");
                TruncateTo(f, 0);
                PwriteAll(f, replacement.data(), replacement.size(), 0);
            };
            RunState state;
            state.LoadMemory = 0;
            const ApplyResult result = RunApply(host, state, dir / "t", dir / "p", false);
            EXPECT_FALSE(host.change);
            EXPECT_EQ(result.outcome, ApplyOutcome::Failed);
            EXPECT_EQ(result.failure.text, PatchChanged().what());
            EXPECT_TRUE(test::ReadFile(dir / "t") == target) << "records of a changed patch";
        }
    }
}

// A compressed patch from a pipe is told by its first bytes, which the reading then reads as the
// patch's; a plain one too.
TEST(CompressedRun, FromAPipe) {
    TempDir dir;
    const Bytes target = test::RandomBytes(64, 6);
    const std::string fifo = dir / "p";
    if (!test::MakeFifo(fifo)) GTEST_SKIP() << "this system has no fifos among its files";
    const std::string patch = test::PatchLine(4, 0x41424344, 4) + test::PatchLine(8, 0x45464748, 4);
    Bytes expected = target;
    const Bytes abcdefgh = {0x44, 0x43, 0x42, 0x41, 0x48, 0x47, 0x46, 0x45};
    std::copy(abcdefgh.begin(), abcdefgh.end(), expected.begin() + 4);
    for (const Compression compression :
         {Compression::None, Compression::Zstd, Compression::Gzip}) {
        SCOPED_TRACE(CompressionName(compression));
        WriteFile(dir / "t", target);
        const std::string bytes =
            compression == Compression::None ? patch : Compressed(patch, compression);
        std::thread writer([&] { test::WriteIntoFifo(fifo, bytes); });
        RecordingHost host;
        RunState state;
        test::Apply(host, state, dir / "t", fifo, false);
        writer.join();
        EXPECT_EQ(host.messages,
                  (std::vector<Message>{{MessageType::Information, msg::kFilePatched}}));
        EXPECT_EQ(test::ReadFile(dir / "t"), expected);
    }
}

// The creation run writes the patch compressed as asked: decompressed, it is the plain patch
// byte for byte; and every run that reads patches reads it.
TEST(CompressedCreate, DecompressesToThePlainPatch) {
    TempDir dir;
    const Files files;
    WriteFile(dir / "o", files.original);
    WriteFile(dir / "m", files.modified);
    RecordingHost host;
    host.folder = dir.path();
    RunState state;
    ASSERT_EQ(test::Create(host, state, dir / "o", dir / "m", true).outcome,
              CreateOutcome::Created);
    const std::string plain = test::ReadText(dir / "o.TDP");
    for (const Compression compression : kCompressions) {
        SCOPED_TRACE(CompressionName(compression));
        RunState again;
        const CreateResult created =
            RunCreate(host, again, dir / "o", dir / "m", true, compression);
        ASSERT_EQ(created.outcome, CreateOutcome::Created);
        const std::string packed = test::ReadText(dir / "o.TDP");
        EXPECT_EQ(created.bytes, packed.size());
        EXPECT_LT(packed.size(), plain.size());
        const auto magic = reinterpret_cast<const unsigned char*>(packed.data());
        EXPECT_EQ(CompressionOf(magic, packed.size()), compression);
        // Decompressed through the reader's own stream.
        WriteText(dir / "packed", packed);
        const File file = OpenForRead(dir / "packed");
        Decompressor d(compression, std::make_unique<FileStream>(file, 0));
        std::string text(plain.size() + 1, '\0');
        text.resize(d.Read(text.data(), text.size()));
        EXPECT_EQ(text, plain);
        // And applied back.
        const Applied run =
            ApplyText(dir, files.modified, packed, true, ApplyGuard::Verify, kLoadMemory);
        EXPECT_TRUE(run.target == files.original);
    }
}

}  // namespace
}  // namespace tandel
