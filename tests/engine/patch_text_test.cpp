// The patch text of a creation, formatted on threads of its own: the text is the one a single
// thread writes, in the records' order, and a failed write ends the writing.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "PatchFormat.h"
#include "PatchText.h"
#include "RunError.h"

namespace tandel {
namespace {

// Batches of these sizes: a full one before a short one, so that the short one's text is ready
// first wherever more than one thread formats.
std::vector<std::size_t> BatchSizes() {
    std::vector<std::size_t> sizes;
    for (int k = 0; k < 6; ++k) {
        sizes.push_back(PatchTextWriter::kBatch);
        sizes.push_back(static_cast<std::size_t>(1 + k * 7));
    }
    sizes.push_back(PatchTextWriter::kBatch - 1);
    return sizes;
}

TEST(PatchTextWriter, WritesTheTextOfOneThreadInTheRecordsOrder) {
    std::mt19937_64 gen(11);
    for (const bool withOld : {false, true}) {
        for (const unsigned workers : {0u, 1u, 3u}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, recovery data " +
                         (withOld ? "on" : "off"));
            std::string expected, written;
            std::atomic<int> writing{0};
            bool overlapped = false;
            {
                PatchTextWriter text(
                    withOld,
                    [&](const char* p, std::size_t n) {
                        // One write at a time.
                        if (writing.fetch_add(1) != 0) overlapped = true;
                        written.append(p, n);
                        writing.fetch_sub(1);
                    },
                    workers);
                uint64_t offset = 0;
                for (const std::size_t size : BatchSizes()) {
                    DiffRecord* batch = text.Batch();
                    // The same buffer until it is handed on.
                    EXPECT_EQ(text.Batch(), batch);
                    for (std::size_t i = 0; i < size; ++i) {
                        offset += 4 * (1 + gen() % 1000);
                        batch[i] = {offset, static_cast<uint32_t>(gen()),
                                    static_cast<uint32_t>(gen())};
                        char line[kMaxLine];
                        expected.append(line, FormatRecord(line, batch[i].Offset, batch[i].NewData,
                                                           batch[i].OldData, withOld));
                    }
                    text.Submit(size);
                }
                text.Submit(0);  // nothing to hand on
                text.Finish();
                EXPECT_EQ(text.written(), expected.size());
            }
            EXPECT_FALSE(overlapped);
            EXPECT_TRUE(written == expected) << "the text differs from the one thread's";
        }
    }
}

TEST(PatchTextWriter, AFailedWriteEndsTheWriting) {
    for (const unsigned workers : {0u, 1u, 3u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::atomic<int> calls{0};
        std::string written;
        PatchTextWriter text(
            false,
            [&](const char* p, std::size_t n) {
                if (++calls == 3) throw IoError(kDiskFull);
                written.append(p, n);
            },
            workers);
        int thrown = 0;
        for (int k = 0; k < 12; ++k) {
            try {
                DiffRecord* batch = text.Batch();
                batch[0] = {uint64_t(4) * k, 0x11111111u * (k % 15 + 1), 0};
                text.Submit(1);
            } catch (const IoError& e) {
                EXPECT_EQ(e.code(), kDiskFull);
                ++thrown;
            }
        }
        try {
            text.Finish();
            ADD_FAILURE() << "Finish gave no error";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code(), kDiskFull);
        }
        // Only the first two batches' text, and no write after the one that failed.
        EXPECT_EQ(calls.load(), 3);
        EXPECT_EQ(written, "0\t11111111\r\n4\t22222222\r\n");
        if (workers == 0) {
            EXPECT_EQ(thrown, 10);
        }
        EXPECT_EQ(text.written(), written.size());
    }
}

TEST(PatchTextWriter, GoesWithTextStillOnItsWay) {
    for (const unsigned workers : {0u, 1u, 3u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::atomic<int> calls{0};
        {
            PatchTextWriter text(
                true, [&](const char*, std::size_t) { ++calls; }, workers);
            for (int k = 0; k < 5; ++k) {
                DiffRecord* batch = text.Batch();
                for (std::size_t i = 0; i < PatchTextWriter::kBatch; ++i) batch[i] = {4 * i, 1, 2};
                text.Submit(PatchTextWriter::kBatch);
            }
            // Gone without Finish, as a creation that fails on the way: the object's end waits
            // for no text.
        }
        EXPECT_LE(calls.load(), 5);
    }
}

}  // namespace
}  // namespace tandel
