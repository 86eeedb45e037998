// An application run writes only a whole patch, and a patch with recovery data only into a file
// that holds its old or its new bytes; the check judges records as the run meets and leaves them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Apply.h"
#include "Create.h"
#include "IoBuffer.h"
#include "Messages.h"
#include "TargetStudy.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::Bytes;
using test::ReadFile;
using test::RecordingHost;
using test::TempDir;
using test::WriteFile;
using test::WriteText;
using Message = RecordingHost::Message;

const Message kPatched{MessageType::Information, msg::kFilePatched};

// An original of 64 bytes and a modified copy with changed blocks, the last of them at the end.
struct Pair {
    Bytes original = test::RandomBytes(64, 3);
    Bytes modified = Changed(original);

    static Bytes Changed(Bytes b) {
        for (std::size_t at : {4u, 5u, 17u, 30u, 40u, 41u, 42u, 43u, 61u, 63u}) b[at] ^= 0xA5;
        return b;
    }
};

// The patch the creation run writes for the pair.
std::string CreatedPatch(const Pair& pair, bool recovery) {
    TempDir dir;
    WriteFile(dir / "o", pair.original);
    WriteFile(dir / "m", pair.modified);
    RecordingHost host;
    host.folder = dir.path();
    RunState state;
    test::Create(host, state, dir / "o", dir / "m", recovery);
    return test::ReadText(dir / "o.TDP");
}

struct AppliedText {
    std::vector<Message> messages;
    Bytes target;
    ApplyResult result;
};

AppliedText ApplyText(const Bytes& target, const std::string& patch, bool recover,
                      ApplyGuard guard = ApplyGuard::Study) {
    TempDir dir;
    WriteFile(dir / "t", target);
    WriteText(dir / "p", patch);
    RecordingHost host;
    RunState state;
    const ApplyResult result = test::Apply(host, state, dir / "t", dir / "p", recover, guard);
    return {host.messages, ReadFile(dir / "t"), result};
}

// Every byte of after is the byte of one of the two files at its place.
bool EveryByteFromEither(const Bytes& after, const Bytes& a, const Bytes& b) {
    if (after.size() != a.size()) return false;
    for (std::size_t i = 0; i < after.size(); ++i)
        if (after[i] != a[i] && after[i] != b[i]) return false;
    return true;
}

// A real patch cut at every byte of its last two lines (an interrupted download or copy):
// applied to the original, or recovered from the modified file, the run either refuses it and
// leaves the target as it was, or writes bytes that come from one of the two files.
TEST(WholePatches, CutAnywhereIsRefusedOrWritesBytesOfEitherFile) {
    const Pair pair;
    for (const bool recovery : {false, true}) {
        const std::string patch = CreatedPatch(pair, recovery);
        ASSERT_FALSE(patch.empty());
        std::size_t from = patch.rfind("\r\n", patch.size() - 3);
        from = patch.rfind("\r\n", from - 1);
        ASSERT_NE(from, std::string::npos);
        int refused = 0, written = 0;
        for (std::size_t cut = from; cut <= patch.size(); ++cut) {
            const std::string text = patch.substr(0, cut);
            for (const bool recover : {false, true}) {
                if (recover && !recovery) continue;
                SCOPED_TRACE(testing::PrintToString(text.substr(from)) +
                             (recover ? " recover" : " apply"));
                const Bytes& before = recover ? pair.modified : pair.original;
                const AppliedText out = ApplyText(before, text, recover);
                if (out.result.outcome == ApplyOutcome::Written) {
                    EXPECT_EQ(out.messages, std::vector<Message>{kPatched});
                    EXPECT_TRUE(EveryByteFromEither(out.target, pair.original, pair.modified));
                    ++written;
                } else {
                    EXPECT_EQ(out.target, before);
                    ++refused;
                }
            }
        }
        // Cuts inside a data field are refused, cuts at a line's end are whole patches.
        EXPECT_GT(refused, 0);
        EXPECT_GT(written, 0);
    }
}

// The creation's own patch against every kind of target, in both directions and with every
// guard: what is written, and what the warning says when nothing is.
TEST(TargetStudy, WritesOnlyIntoTheFileThePatchWasMadeFor) {
    const Pair pair;
    const std::string withRecovery = CreatedPatch(pair, true);
    const std::string without = CreatedPatch(pair, false);
    // The original with three of the patch's blocks (4, 1C and 3C) holding other bytes.
    Bytes foreign = pair.original;
    for (std::size_t at : {5u, 29u, 62u}) foreign[at] ^= 0x11;
    // The original with the first two blocks of the patch already written.
    Bytes partly = pair.original;
    for (std::size_t at = 0; at < 20; ++at) partly[at] = pair.modified[at];

    enum Outcome { Written, Mismatch, NotExpected };
    struct Case {
        const char* what;
        const Bytes& target;
        const std::string& patch;
        bool recover;
        ApplyGuard guard;
        Outcome outcome;
        Bytes after;  // when written
    };
    const Bytes& o = pair.original;
    const Bytes& m = pair.modified;
    // Every block of the patch written over the other file.
    Bytes forcedForeign = foreign;
    for (std::size_t block = 0; block < o.size(); block += 4)
        if (!std::equal(o.begin() + block, o.begin() + block + 4, m.begin() + block))
            std::copy(m.begin() + block, m.begin() + block + 4, forcedForeign.begin() + block);
    const std::vector<Case> cases = {
        {"the original", o, withRecovery, false, ApplyGuard::Study, Written, m},
        {"already patched", m, withRecovery, false, ApplyGuard::Study, Written, m},
        {"partly patched", partly, withRecovery, false, ApplyGuard::Study, Written, m},
        {"another file", foreign, withRecovery, false, ApplyGuard::Study, Mismatch, {}},
        {"recovered from the modified", m, withRecovery, true, ApplyGuard::Study, Written, o},
        {"recovered from another file",
         foreign,
         withRecovery,
         true,
         ApplyGuard::Study,
         Mismatch,
         {}},
        {"another file, forced", foreign, withRecovery, false, ApplyGuard::Force, Written,
         forcedForeign},
        {"another file, no recovery data", foreign, without, false, ApplyGuard::Study, Written,
         forcedForeign},
        {"another file, verified",
         foreign,
         withRecovery,
         false,
         ApplyGuard::Verify,
         NotExpected,
         {}},
        {"partly patched, verified",
         partly,
         withRecovery,
         false,
         ApplyGuard::Verify,
         NotExpected,
         {}},
        {"the original, verified", o, withRecovery, false, ApplyGuard::Verify, Written, m},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AppliedText out = ApplyText(c.target, c.patch, c.recover, c.guard);
        switch (c.outcome) {
            case Written:
                EXPECT_EQ(out.result.outcome, ApplyOutcome::Written);
                EXPECT_EQ(out.messages, std::vector<Message>{kPatched});
                EXPECT_EQ(out.target, c.after);
                break;
            case Mismatch:
                EXPECT_EQ(out.result.outcome, ApplyOutcome::Mismatch);
                EXPECT_EQ(out.result.tally.Neither(), 3u);
                EXPECT_EQ(out.result.tally.FirstNeither(), 4u);
                EXPECT_EQ(
                    out.messages,
                    (std::vector<Message>{{MessageType::Warning, msg::TargetMismatch(3, 4)}}));
                EXPECT_EQ(out.target, c.target);
                break;
            case NotExpected:
                EXPECT_EQ(out.result.outcome, ApplyOutcome::NotExpected);
                EXPECT_TRUE(out.messages.empty());
                EXPECT_EQ(out.target, c.target);
                break;
        }
    }
    EXPECT_EQ(msg::TargetMismatch(3, 0x1C),
              "The file does not match the patch at 3 blocks, first at 0x1C!");
    EXPECT_EQ(msg::TargetMismatch(1, 0x1C), "The file does not match the patch at 0x1C!");
}

// Checks a target with the patch text; the state line's first word.
std::string CheckWord(const Bytes& target, const std::string& patch, bool recover) {
    TempDir dir;
    WriteFile(dir / "t", target);
    WriteText(dir / "p", patch);
    RecordingHost host;
    RunState state;
    const CheckResult seen = RunCheck(host, state, dir / "t", dir / "p", recover);
    return seen.outcome != CheckOutcome::Studied ? "refused"
                                                 : PatchStateWord(seen.tally.State(recover));
}

// Records that reach into each other (a duplicate, two patches joined into one): the file an
// application produced checks as patched and the original as unpatched, and the run writes into
// the original.
TEST(TargetStudy, OverlappingRecordsAsTheRunMeetsAndLeavesThem) {
    const Bytes original = {0, 1, 2, 3, 4, 5, 6, 7};
    // 0: 00010203 -> 11111111; 2: 1111 0405 -> 2222 2222; 0: 11112222 -> 33333333; the first
    // record's bytes are all written over later, the second keeps bytes 4 and 5.
    const std::string chained =
        "0\t11111111\t03020100\r\n2\t22222222\t05041111\r\n0\t33333333\t22221111\r\n";
    const Bytes patched = {0x33, 0x33, 0x33, 0x33, 0x22, 0x22, 6, 7};
    EXPECT_EQ(CheckWord(original, chained, false), "unpatched");
    EXPECT_EQ(CheckWord(patched, chained, false), "patched");
    const AppliedText out = ApplyText(original, chained, false);
    EXPECT_EQ(out.target, patched);
    EXPECT_EQ(CheckWord(out.target, chained, false), "patched");
    // A byte the second record leaves that is neither its old nor its new one.
    Bytes other = patched;
    other[4] = 0x99;
    EXPECT_EQ(CheckWord(other, chained, false), "mismatch");
    // A duplicate line: the application's result checks as patched.
    const std::string twice = "4\t44434241\t07060504\r\n4\t44434241\t07060504\r\n";
    const AppliedText dup = ApplyText(original, twice, false);
    EXPECT_EQ(dup.result.outcome, ApplyOutcome::Written);
    EXPECT_EQ(CheckWord(dup.target, twice, false), "patched");
    EXPECT_EQ(CheckWord(original, twice, false), "unpatched");
}

// The buffers the parts of a run read and write through: one given back is handed out again, and
// no buffer is ever held by two at once, however the parts' threads take and give them.
TEST(IoBuffer, HandedOutAgainNeverTwice) {
    const uint8_t* first;
    {
        const IoBuffer a;
        first = a.get();
    }
    EXPECT_EQ(IoBuffer().get(), first);

    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<int> clashes(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &clashes] {
            for (int round = 0; round < 2000; ++round) {
                // More buffers at once than are kept, now and then.
                std::vector<IoBuffer> held(round % 7 == 0 ? 9 : 1 + round % 3);
                for (std::size_t k = 0; k < held.size(); ++k) {
                    const int mark = t * 1000000 + round * 10 + static_cast<int>(k);
                    std::memcpy(held[k].get(), &mark, sizeof mark);
                    std::memcpy(held[k].get() + IoBuffer::kSize - sizeof mark, &mark, sizeof mark);
                }
                std::this_thread::yield();
                for (std::size_t k = 0; k < held.size(); ++k) {
                    const int mark = t * 1000000 + round * 10 + static_cast<int>(k);
                    int head, tail;
                    std::memcpy(&head, held[k].get(), sizeof head);
                    std::memcpy(&tail, held[k].get() + IoBuffer::kSize - sizeof tail, sizeof tail);
                    clashes[static_cast<std::size_t>(t)] += head != mark || tail != mark;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(clashes[static_cast<std::size_t>(t)], 0) << t;
}

TEST(TargetStudy, LastWriterMasks) {
    struct Case {
        std::vector<uint64_t> offsets;
        std::size_t length;
        std::vector<uint8_t> masks;  // empty: every record starts past the ones before
    };
    const std::vector<Case> cases = {
        {{0, 4, 8}, 4, {}},
        {{8, 0, 4}, 4, {0xF, 0xF, 0xF}},  // out of order, apart
        {{0, 2, 4}, 2, {}},               // 2-byte records side by side
        {{0, 0}, 4, {0x0, 0xF}},          // a duplicate keeps nothing of the first
        {{0, 2}, 4, {0x3, 0xF}},          // the second writes over bytes 2 and 3
        {{2, 0}, 4, {0xC, 0xF}},          // ... and from below
        {{0, 1, 2}, 2, {0x1, 0x1, 0x3}},  // a staircase
        {{0, 8, 1}, 4, {0x1, 0xF, 0xF}},  // a later record far back
        {{4, 0, 4}, 4, {0x0, 0xF, 0xF}},  // ... and a duplicate after it
        {{0, 3}, 3, {}},                  // 3-byte records that touch
        {{0, 2}, 3, {0x3, 0x7}},          // ... and overlap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.offsets) + " length " + std::to_string(c.length));
        EXPECT_EQ(LastWriterMasks(c.offsets, c.length), c.masks);
    }
}

}  // namespace
}  // namespace tandel
