#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <unordered_map>

#include "CRCunit.h"

#include "Create.h"
#include "Messages.h"
#include "RunError.h"
#include "TestSupport.h"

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
        RunCreate(host, state, original, modified, recovery);
    }
    std::string Patch() const { return test::ReadText(out / "setup.dat.TDP"); }
    bool PatchExists() const { return IsFile(out / "setup.dat.TDP"); }
    static bool IsFile(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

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

TEST_F(CreateRun, IdenticalFilesAreRefusedBeforeAnyScan) {
    Bytes o = test::RandomBytes(1000, 3);
    Run(o, o, false);
    EXPECT_EQ(host.messages, std::vector<Msg>{kIdenticalError});
    EXPECT_EQ(host.folderRequests, 0);
    EXPECT_TRUE(host.progress.empty());
    EXPECT_FALSE(PatchExists());
    host.messages.clear();
    Run({}, {}, false);  // two empty files are identical too
    EXPECT_EQ(host.messages, std::vector<Msg>{kIdenticalError});
}

// Equal checksums alone do not make files identical: two files of the same size and CRC-32
// (found by a birthday search) are scanned like any other pair.
TEST_F(CreateRun, EqualChecksumsWithDifferentContentsAreScanned) {
    std::unordered_map<uint32_t, Bytes> seen;
    Bytes a, b;
    std::mt19937_64 gen(9);
    while (b.empty()) {
        Bytes x(8);
        uint64_t v = gen();
        std::memcpy(x.data(), &v, 8);
        uint32_t crc = Crc32Update(0xFFFFFFFFu, x.data(), x.size());
        auto [it, fresh] = seen.emplace(crc, x);
        if (!fresh && it->second != x) {
            a = it->second;
            b = x;
        }
    }
    Run(a, b, true);
    EXPECT_EQ(host.messages, std::vector<Msg>{kCreated});
    EXPECT_EQ(state.DiffList.size(), 2u);  // two random blocks of 4 bytes each differ
}

TEST_F(CreateRun, CancelledFolderPickerWritesNothing) {
    host.folder.reset();
    Run({1, 2, 3, 4}, {1, 2, 3, 5}, false);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.folderRequests, 1);
    EXPECT_FALSE(PatchExists());
    EXPECT_EQ(state.DiffList.size(), 1u);  // the list stays until the next scan
}

TEST_F(CreateRun, StopDuringTheScanSavesNothing) {
    host.onEvents = [&](int call) {
        if (call == 3) {  // the two checksum passes, then the scan's first event call
            RequestStop(state);
            state.ProceedFlag = 0;
        }
    };
    Run({1, 2, 3, 4}, {1, 2, 3, 5}, false);
    EXPECT_EQ(host.folderRequests, 0);
    EXPECT_EQ(host.progress.back(), 118);
    EXPECT_FALSE(PatchExists());
}

TEST_F(CreateRun, StopDuringAChecksumPassCancelsQuietly) {
    for (int call : {1, 2}) {
        host = test::RecordingHost{};
        host.folder = out.path();
        host.onEvents = [&](int n) {
            if (n == call) RequestStop(state);
        };
        Run({1, 2, 3, 4}, {1, 2, 3, 5, 6}, false);
        EXPECT_TRUE(host.messages.empty()) << call;  // not even the size warning
        EXPECT_TRUE(host.progress.empty()) << call;  // no scan
        EXPECT_EQ(host.folderRequests, 0);
        EXPECT_FALSE(PatchExists());
    }
    // The next run starts afresh.
    host.onEvents = nullptr;
    Run({1, 2, 3, 4}, {1, 2, 3, 5}, false);
    EXPECT_TRUE(PatchExists());
}

TEST_F(CreateRun, EmptyOriginalGivesAnEmptyPatch) {
    Run({}, {1, 2, 3}, true);
    EXPECT_EQ(host.messages, (std::vector<Msg>{kSizeWarning, kCreated}));
    EXPECT_EQ(Patch(), "");
}

TEST_F(CreateRun, ErrorsEndTheRunWithTheirTexts) {
    test::WriteFile(original, {1, 2, 3, 4});
    test::WriteFile(modified, {1, 2, 3, 5});
    struct Case {
        std::string original, modified, folder, text;
    } cases[] = {
        {dir / "missing", modified, out.path(), "File not found"},
        {original, std::string(300, 'x'), out.path(), msg::kPathTooLong},
        {original, modified, out / "no/such/folder", "File not found"},
        {original, modified, "/" + std::string(260, 'f'), msg::kPathTooLong},
    };
    for (const Case& c : cases) {
        host.folder = c.folder;
        int before = test::OpenDescriptorCount();
        try {
            RunCreate(host, state, c.original, c.modified, false);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const RunError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        EXPECT_EQ(test::OpenDescriptorCount(), before);
        for (const auto& m : host.messages) EXPECT_NE(m.type, MessageType::Information);
    }
}

}  // namespace
}  // namespace tandel
