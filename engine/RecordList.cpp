/*
 * Packs records into blocks of runs, writes full blocks to a temporary file, and moves a list's
 * records there once it outgrows memory. StartRun takes the records that Push cannot add to the
 * open run. WriteBlock ends that run and restarts at offset 0, so that each block decodes alone.
 */
#include <algorithm>
#include <array>
#include <bit>

#include "RecordList.h"

#include "FileIo.h"
#include "RunError.h"

namespace tandel {

RecordSpill::RecordSpill(std::size_t blockBytes, bool withOld)
    : file_(OpenNamelessFile(TemporaryFolder())),
      blockBytes_(std::clamp(blockBytes, kMinBlock, kMaxBlock)),
      dataBytes_(withOld ? 8 : 4),
      block_(new unsigned char[blockBytes_]) {}

void RecordSpill::StartRun(const DiffRecord& r) {
    if (used_ + kMaxRunHead + 8 > blockBytes_) WriteBlock();
    CloseRun();
    // Must follow WriteBlock, which sets runNext_ to 0 for a new block.
    const uint64_t step = r.Offset - runNext_;
    // Small steps of either sign become small numbers: -4 gives 7 and +4 gives 8, one byte each.
    uint64_t zigzag = (step << 1) ^ (0 - (step >> 63));
    unsigned char* p = block_.get() + used_;
    while (zigzag >= 0x80) {
        *p++ = static_cast<unsigned char>(zigzag | 0x80);
        zigzag >>= 7;
    }
    *p++ = static_cast<unsigned char>(zigzag);
    used_ = static_cast<std::size_t>(p - block_.get());
    runHead_ = used_;
    runCount_ = 1;
    std::memcpy(p, &runCount_, 4);
    used_ += 4;
    PutData(r);
    runFirst_ = r.Offset;
    runNext_ = r.Offset + 4;
}

namespace {

// Counts count offsets from first on, 4 apart, by their bit width; split where the width grows
// (the last ones may wrap past 2^64 - 4, as a run's offsets do).
void CountWidths(std::array<uint64_t, 65>& widths, uint64_t first, uint64_t count) {
    while (count > 0) {
        const int width = std::bit_width(first);
        const uint64_t wider = width == 64 ? 0 : uint64_t{1} << width;  // 2^width, mod 2^64
        // Rounds up to count the offsets below 2^width: from 5 (width 3) it is (8 - 5 + 3) / 4 =
        // 1, and 9 starts the next width.
        const uint64_t n = std::min(count, (wider - first + 3) / 4);
        widths[width] += n;
        first += 4 * n;
        count -= n;
    }
}

}  // namespace

void RecordSpill::CloseRun() {
    CountWidths(widths_, runFirst_, runCount_);
    runCount_ = 0;
}

std::array<uint64_t, 65> RecordSpill::OffsetWidths() const {
    std::array<uint64_t, 65> widths = widths_;
    CountWidths(widths, runFirst_, runCount_);
    return widths;
}

void RecordSpill::WriteBlock() {
    // Written before any field changes, so a failure leaves the block and its open run as they
    // were.
    PwriteAll(file_, block_.get(), used_, static_cast<int64_t>(fileEnd_));
    written_.push_back({fileEnd_, used_});
    CloseRun();
    fileEnd_ += used_;
    used_ = 0;
    runNext_ = 0;
}

void RecordSpill::ReadBlock(const Written& w, unsigned char* buffer) const {
    if (PreadUpTo(file_, buffer, w.bytes, static_cast<int64_t>(w.position)) != w.bytes)
        file_.FailWithCode(kReadBeyondEnd);
}

}  // namespace tandel

namespace tandel {

void RecordList::BeginSpill() {
    // Filled apart from the list, whose chunks go only after every record has been copied.
    auto spill = std::make_unique<RecordSpill>(spillBytes_);
    ForEach([&](const DiffRecord& kept) { spill->Push(kept); });
    spill_ = std::move(spill);
    chunks_.clear();
    last_ = nullptr;
    fill_ = kChunk;
}

}  // namespace tandel
