/*
 * Reads the target through a moving window and writes records through one open span, so that
 * neighbouring records share system calls. The header's inline methods serve what the buffers
 * already hold; the methods here move the window, extend the span or write it out. The open span
 * stays in memory until a record does not fit it or Flush is called, so the last one needs a
 * Flush.
 */
#include "TargetFile.h"

#include <bit>

#include "RecordList.h"

namespace tandel {

TargetBytes::TargetBytes(const File& file, uint64_t size) : file_(file), size_(size) {}

// Needs offset at most size_, or size_ - offset would wrap; both callers check it. After a first
// read of 4096 bytes at 0, a move to 5000 is within the next size of 8192 and reads that much,
// while one to 20000 starts again with 4096.
void TargetBytes::MoveTo(uint64_t offset, std::size_t n) {
    const uint64_t end = start_ + filled_;
    // Records that follow each other closely are read in ever larger windows.
    if (!(offset >= end && offset - end < growth_.Next())) growth_.Restart();
    start_ = offset;
    const std::size_t want =
        static_cast<std::size_t>(std::min<uint64_t>(growth_.Take(n), size_ - offset));
    filled_ = PreadUpTo(file_, window_.get(), want, static_cast<int64_t>(offset));
}

const uint8_t* TargetBytes::CoverMoving(uint64_t from, uint64_t to) {
    if (to < from || to > size_ || to - from > kWindow) return nullptr;
    MoveTo(from, static_cast<std::size_t>(to - from));
    return to - from <= filled_ ? window_.get() : nullptr;
}

std::size_t TargetBytes::ReadMoving(uint64_t offset, std::size_t n, uint8_t* out) {
    if (offset >= size_) return 0;
    const uint64_t end = start_ + filled_;
    if (offset < start_ || offset >= end || (offset + n > end && end < size_)) MoveTo(offset, 0);
    const std::size_t at = static_cast<std::size_t>(offset - start_);
    const std::size_t got = std::min(n, filled_ - std::min(at, filled_));
    std::memcpy(out, window_.get() + at, got);
    return got;
}

void SpanWriter::PutBytes(uint64_t offset, const uint8_t* bytes, std::size_t n) {
    while (n > 0) {
        const std::size_t first = std::min<std::size_t>(n, 4);
        Put(offset, bytes, first);
        // The span now reaches past the first piece; the rest that fits goes in at once.
        const std::size_t at = static_cast<std::size_t>(offset - start_) + first;
        // Put may have opened a new span, so the room is counted from the current start_. With the
        // buffer full this is 0 and the next turn's Put opens another span.
        const std::size_t more = std::min(n - first, kCapacity - at);
        std::memcpy(buffer_.get() + at, bytes + first, more);
        loaded_ = std::max(loaded_, at + more);
        used_ = std::max(used_, at + more);
        offset += first + more;
        bytes += first + more;
        n -= first + more;
    }
}

void SpanWriter::PutRun(std::size_t length, uint64_t offset, uint32_t value,
                        const unsigned char* more, uint32_t count) {
    const auto put = [&](uint64_t at, uint32_t v) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        Put(at, bytes, length);
    };
    put(offset, value);
    if (count > 0 && length == 4 && std::endian::native == std::endian::little) {
        // Whole blocks one after the other: their data, as kept, are their bytes.
        PutBytes(offset + 4, more, 4 * std::size_t{count});
    } else {
        for (uint32_t k = 0; k < count; ++k)
            put(offset + 4 * (uint64_t{k} + 1), RecordList::RunValue(more, k));
    }
}

void SpanWriter::Flush() {
    if (used_ == 0) return;
    const std::size_t n = used_;
    // Cleared first, so that a write that throws is not repeated by a later Flush.
    used_ = 0;
    PwriteAll(file_, buffer_.get(), n, static_cast<int64_t>(start_));
}

void SpanWriter::Load(std::size_t upTo) {
    // Bytes read ahead raise loaded_ but not used_, so they are written only when a later record
    // of the span lies past them.
    const std::size_t want = std::min(growth_.Take(upTo - loaded_), kCapacity - loaded_);
    const std::size_t got =
        PreadUpTo(file_, buffer_.get() + loaded_, want, static_cast<int64_t>(start_ + loaded_));
    loaded_ += got;
    if (loaded_ < upTo) {
        std::memset(buffer_.get() + loaded_, 0, upTo - loaded_);
        loaded_ = upTo;
    }
}

}  // namespace tandel
