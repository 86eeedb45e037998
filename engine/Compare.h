// The block scan of two files: the comparison kernel and the scan that drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "EventPacer.h"
#include "FileIo.h"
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
// The comparison kernel: compares the first n bytes (a multiple of 4) of two buffers in 4-byte
// blocks and calls differs(at) with the start of every block that differs, in rising order.
// Equal stretches of kStretch bytes are passed over by one memcmp each, and blocks are compared
// two at a time as 8-byte words; only a pair that differs is looked at block by block.
template <class Differs>
void CompareBlocks(const uint8_t* a, const uint8_t* b, std::size_t n, Differs&& differs) {
    constexpr std::size_t kStretch = 1024;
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

}  // namespace tandel
