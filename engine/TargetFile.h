// The target of an application: its bytes read through a window at the records' places, and the
// records written in spans.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "IoBuffer.h"
#include "platform/File.h"

namespace tandel {

// How much to read next where reads may follow each other: 4 KiB at first, twice as much each
// time, up to most; a read elsewhere starts small again, so that a few scattered places do not
// read the whole file.
class ReadGrowth {
  public:
    explicit ReadGrowth(std::size_t most) : most_(most) {}
    // The size of the next read, at least n; the one after it is twice as large.
    std::size_t Take(std::size_t n) {
        const std::size_t size = std::max(next_, n);
        next_ = std::min(2 * next_, most_);
        return size;
    }
    // The size the next read has: a read that starts within it past the end of the last one
    // follows that one.
    std::size_t Next() const { return next_; }
    // The next read is elsewhere.
    void Restart() { next_ = kFirst; }

  private:
    static constexpr std::size_t kFirst = 4096;
    std::size_t most_;
    std::size_t next_ = kFirst;
};

// Reads a target's bytes at the places records name, through a window that moves with them.
class TargetBytes {
  public:
    // Reads file, which must stay open, of size bytes.
    TargetBytes(const File& file, uint64_t size);
    // Copies up to n bytes at offset into out; the number of bytes the target has there.
    std::size_t Read(uint64_t offset, std::size_t n, uint8_t* out) {
        if (offset >= start_ && offset - start_ + n <= filled_) {
            // Inside the window; a whole block as one load.
            if (n == 4)
                std::memcpy(out, window_.get() + (offset - start_), 4);
            else
                std::memcpy(out, window_.get() + (offset - start_), n);
            return n;
        }
        return ReadMoving(offset, n, out);
    }
    // The target's bytes from offset from up to offset to, where they lie one after the other in
    // memory, valid until the next call; null when they do not all lie inside the target or are
    // more than a window holds.
    const uint8_t* Cover(uint64_t from, uint64_t to) {
        if (from >= start_ && to >= from && to - start_ <= filled_)
            return window_.get() + (from - start_);
        return CoverMoving(from, to);
    }
    // The target's size.
    uint64_t size() const { return size_; }

  private:
    // Read, for bytes that are not all in the window.
    std::size_t ReadMoving(uint64_t offset, std::size_t n, uint8_t* out);
    // Cover, for bytes that are not all in the window.
    const uint8_t* CoverMoving(uint64_t from, uint64_t to);
    // Reads the window anew from offset on, at least n bytes when the target has them.
    void MoveTo(uint64_t offset, std::size_t n);

    // Reads of a quarter MiB copy out of the page cache faster than larger ones, whose
    // window no longer stays in the processor's cache (measured on the development machine).
    static constexpr std::size_t kWindow = IoBuffer::kSize;
    const File& file_;
    uint64_t size_ = 0;
    IoBuffer window_;
    uint64_t start_ = 0;
    std::size_t filled_ = 0;
    ReadGrowth growth_{kWindow};
};

// Collects record writes into spans and writes each span with one pwrite. A span starts at a
// record and takes every following record that starts at most kGap bytes past its end and fits
// its buffer; the bytes between records are read from the target first, so the span carries
// them unchanged (past the target's end they are the zeros a write there would leave). A record
// inside the span overwrites the buffer, so a later record wins exactly as separate writes in
// order would. Scattered records a few hundred bytes apart thus cost a few large transfers
// instead of one system call each.
class SpanWriter {
  public:
    static constexpr std::size_t kCapacity = IoBuffer::kSize;
    // Carrying a gap costs reading and writing its bytes once more; a write call of its own
    // costs about as much as copying 32 KiB both ways (5 us a pwrite into the page cache, on
    // the development machine), so records a few KiB apart still share a span. The pages of
    // such a gap are written with the bytes they hold.
    static constexpr std::size_t kGap = std::size_t{32} << 10;

    explicit SpanWriter(const File& file) : file_(file) {}

    // Writes n (at most 4) bytes at offset, after every record put before.
    void Put(uint64_t offset, const uint8_t* bytes, std::size_t n) {
        if (used_ == 0 || offset < start_ || offset - start_ > used_ + kGap ||
            offset - start_ + n > kCapacity) {
            // A record close past a span its buffer could not take goes on with reads as large
            // as that span's last; one far away starts again small.
            const bool follows =
                used_ != 0 && offset >= start_ + used_ && offset - start_ <= used_ + kGap;
            Flush();
            start_ = offset;
            loaded_ = 0;
            if (!follows) growth_.Restart();
        }
        const std::size_t at = static_cast<std::size_t>(offset - start_);
        if (at > loaded_) Load(at);
        if (n == 4)
            std::memcpy(buffer_.get() + at, bytes, 4);  // the usual length, as one store
        else
            std::memcpy(buffer_.get() + at, bytes, n);
        loaded_ = std::max(loaded_, at + n);
        used_ = std::max(used_, at + n);
    }
    // Writes the n bytes at offset, after every record put before: the same as putting them 4 at
    // a time, in order.
    void PutBytes(uint64_t offset, const uint8_t* bytes, std::size_t n);
    // Writes a run of records (RecordList::ForEachRun) of length bytes each: first, then count
    // records each 4 bytes past the one before, whose data are the 4-byte values at more.
    void PutRun(std::size_t length, uint64_t offset, uint32_t value, const unsigned char* more,
                uint32_t count);
    // Writes the open span.
    void Flush();

  private:
    // Fills the buffer from loaded_ up to at least upTo with the target's bytes, reading ahead a
    // little more each time while the span keeps growing.
    void Load(std::size_t upTo);

    const File& file_;
    IoBuffer buffer_;
    uint64_t start_ = 0;
    std::size_t used_ = 0;    // bytes of the span to write
    std::size_t loaded_ = 0;  // bytes of the buffer that hold the target's current contents
    ReadGrowth growth_{std::size_t{256} << 10};
};

}  // namespace tandel
