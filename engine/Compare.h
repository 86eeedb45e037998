// The block scan of two files: the comparison kernel and the scan that drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "EventPacer.h"
#include "FileIo.h"
#include "PatchFormat.h"
#include "RecordList.h"
#include "RunState.h"

namespace tandel {

// Bytes the fast scan reads from each file at a time (a multiple of the block size).
inline constexpr std::size_t kScanBuffer = 128 * 1024;

// The two files of a comparison, open for reading, with the sizes they had when opened.
struct ComparedFiles {
    File original, modified;
    int64_t originalSize = 0, modifiedSize = 0;
};
// Opens the original, then the modified file, as every reader of a whole file does: a failure is
// the run-time's input/output error ("File not found", "File access denied", ...).
ComparedFiles OpenComparedFiles(const std::string& originalPath, const std::string& modifiedPath);
// Takes the records of a scan, in rising offset order, instead of the difference list, in
// batches that the scan writes into the sink's own buffers.
class ScanSink {
  public:
    virtual ~ScanSink() = default;
    // The buffer for the next batch, of room for kScanBatch records.
    virtual DiffRecord* Batch() = 0;
    // Takes the first n records of the buffer Batch gave.
    virtual void Take(std::size_t n) = 0;
};
// The records of a batch handed to a sink, at most.
inline constexpr std::size_t kScanBatch = std::size_t{32} << 10;
// Fills a sink's batches a record at a time, handing each on once it is full.
class SinkBatches {
  public:
    explicit SinkBatches(ScanSink* sink) : sink_(sink) {}
    void Add(const DiffRecord& r) {
        if (!batch_) batch_ = sink_->Batch();
        batch_[n_++] = r;
        if (n_ == kScanBatch) Hand();
    }
    // Room for n (at most kScanBatch) records after those added so far, to be written there and
    // then counted with Added; a batch without that room is handed on first.
    DiffRecord* Room(std::size_t n) {
        if (batch_ && n_ + n > kScanBatch) Hand();
        if (!batch_) batch_ = sink_->Batch();
        return batch_ + n_;
    }
    // Counts k records written where Room pointed.
    void Added(std::size_t k) {
        n_ += k;
        if (n_ == kScanBatch) Hand();
    }
    // Hands on the records added since the last batch went.
    void Hand() {
        if (n_ > 0) sink_->Take(n_);
        batch_ = nullptr;
        n_ = 0;
    }

  private:
    ScanSink* sink_;
    DiffRecord* batch_ = nullptr;
    std::size_t n_ = 0;
};

// The block scan over two files already open (see the .cpp); reads each file once, from its
// current position, which must be the start. Its records go to the difference list, or to sink
// when one is given (the list then stays empty).
void ScanOpenFiles(const ComparedFiles& files, EventPacer& pacer, ScanSink* sink = nullptr);
// Bytes of the stretches CompareBlocks passes over with one memcmp each when they are equal.
inline constexpr std::size_t kCompareStretch = 1024;

// The comparison kernel: compares the first n bytes (a multiple of 4) of two buffers in 4-byte
// blocks and calls differs(at) with the start of every block that differs, in rising order.
// Equal stretches of kStretch bytes are passed over by one memcmp each, and blocks are compared
// two at a time as 8-byte words; only a pair that differs is looked at block by block.
template <class Differs>
void CompareBlocks(const uint8_t* a, const uint8_t* b, std::size_t n, Differs&& differs) {
    constexpr std::size_t kStretch = kCompareStretch;
    for (std::size_t from = 0; from < n; from += kStretch) {
        const std::size_t to = from + kStretch < n ? from + kStretch : n;
        if (std::memcmp(a + from, b + from, to - from) == 0) continue;
        for (std::size_t i = from; i < to; i += 8) {
            // n is a multiple of 4, so a lone last block is possible.
            if (i + 8 <= to) {
                uint64_t x, y;
                std::memcpy(&x, a + i, 8);
                std::memcpy(&y, b + i, 8);
                if (x == y) continue;
            }
            for (std::size_t j = i; j < i + 8 && j < to; j += 4)
                if (std::memcmp(a + j, b + j, 4) != 0) differs(j);
        }
    }
}

// The same comparison as CompareBlocks over n bytes (a multiple of 4, at most kCompareStretch),
// which writes a record (base + the block's start, the block of b, the block of a) for every
// block that differs into out, room for n / 4 records, and gives their number. Every pair of
// blocks that differs is written whole and then counted by how many of its blocks differ, without
// a branch per block, so that a stretch in which most blocks differ costs a few stores a block.
inline std::size_t CollectBlocks(const uint8_t* a, const uint8_t* b, std::size_t n, uint64_t base,
                                 DiffRecord* out) {
    std::size_t k = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x == y) continue;
        const uint32_t a0 = BlockValue(a + i), b0 = BlockValue(b + i);
        const uint32_t a1 = BlockValue(a + i + 4), b1 = BlockValue(b + i + 4);
        out[k] = DiffRecord{base + i, b0, a0};
        k += a0 != b0;
        out[k] = DiffRecord{base + i + 4, b1, a1};
        k += a1 != b1;
    }
    if (i < n && std::memcmp(a + i, b + i, 4) != 0)
        out[k++] = DiffRecord{base + i, BlockValue(b + i), BlockValue(a + i)};
    return k;
}

}  // namespace tandel
