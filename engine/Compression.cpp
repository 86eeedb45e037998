/*
 * Recognises zstd and gzip data and turns it into plain bytes or back, piece by piece. On the way
 * in, packed bytes go from FileStream into a fixed input buffer, and Decompressor::Read decodes
 * from there straight into the caller's buffer, carrying its position and end flags from one call
 * to the next. On the way out, Compressor::Write feeds the library and Hand passes each filled
 * piece to the output callback. Finish must follow the last Write, because the libraries hold data
 * back until the stream is ended.
 */
#include "Compression.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tandel {

namespace {

// The compressed bytes read at a time.
constexpr std::size_t kPackedBuffer = std::size_t{128} << 10;
// The compressed bytes handed out at a time.
constexpr std::size_t kOutBuffer = std::size_t{128} << 10;

// Only text is folded to lower case, and only its ASCII letters, so end must be given in lower
// case: "a.GZ" matches ".gz", but nothing would match ".GZ".
bool EndsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        char c = text[text.size() - end.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != end[i]) return false;
    }
    return true;
}

}  // namespace

// Two bytes are enough for gzip but zstd needs four, so a shorter head that isn't gzip counts as
// None.
Compression CompressionOf(const unsigned char* head, std::size_t n) {
    if (n >= 2 && head[0] == 0x1F && head[1] == 0x8B) return Compression::Gzip;
    if (n >= 4) {
        // Put together low byte first, as zstd stores its magic number, so the result doesn't
        // depend on the machine's byte order.
        const uint32_t magic =
            static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
            static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
        if (magic == ZSTD_MAGICNUMBER) return Compression::Zstd;
        // The mask drops the low four bits, since sixteen magic numbers mark skippable frames.
        if ((magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START)
            return Compression::Zstd;
    }
    return Compression::None;
}

const char* CompressionName(Compression compression) {
    switch (compression) {
        case Compression::Zstd:
            return "zstd";
        case Compression::Gzip:
            return "gzip";
        case Compression::None:
            break;
    }
    return "none";
}

std::optional<Compression> CompressionNamed(const std::string& name) {
    // Searching through CompressionName keeps the two directions in step; the match is exact,
    // including case.
    for (Compression c : {Compression::None, Compression::Zstd, Compression::Gzip})
        if (name == CompressionName(c)) return c;
    return std::nullopt;
}

Compression CompressionOfName(const std::string& path) {
    if (EndsWith(path, ".zst")) return Compression::Zstd;
    if (EndsWith(path, ".gz")) return Compression::Gzip;
    return Compression::None;
}

CompressedDataFault::CompressedDataFault(bool cut, const std::string& reason)
    : RunError(cut ? "The compressed data ends early"
                   : "The compressed data is damaged: " + reason),
      cut_(cut),
      reason_(cut ? std::string() : reason) {}

// Serves the rest of head_ first, then the file. With 4 head bytes left and n = 10, it copies 4
// and asks the file for 6 more. Both sources count towards read_.
std::size_t FileStream::Read(char* buffer, std::size_t n) {
    std::size_t got = 0;
    if (headUsed_ < head_.size()) {
        got = std::min(n, head_.size() - headUsed_);
        std::memcpy(buffer, head_.data() + headUsed_, got);
        headUsed_ += got;
    }
    if (got < n) {
        if (positioned_) {
            const std::size_t more = PreadUpTo(file_, buffer + got, n - got, next_);
            next_ += static_cast<int64_t>(more);
            got += more;
        } else {
            got += ReadUpTo(file_, buffer + got, n - got);
        }
    }
    read_ += got;
    return got;
}

// The decoding state that must outlive a single Read: unread input is input[pos, size), and
// inputEnded is set once the packed stream returns nothing.
struct Decompressor::State {
    Compression compression;
    std::unique_ptr<char[]> input{new char[kPackedBuffer]};
    std::size_t pos = 0;
    std::size_t size = 0;
    bool inputEnded = false;
    // zstd: the context, and whether the last call ended a frame with everything handed out.
    ZSTD_DCtx* zstd = nullptr;
    // Starts true, so zstd input without a single byte reads as an empty stream and not as a cut
    // one.
    bool frameEnded = true;
    // gzip: the stream, and whether a member ended (another may follow).
    z_stream zlib{};
    bool zlibOpen = false;
    bool memberEnded = false;

    ~State() {
        if (zstd) ZSTD_freeDCtx(zstd);
        // inflateEnd runs only after a successful inflateInit2, also when the constructor throws,
        // because state_ is already built by then.
        if (zlibOpen) inflateEnd(&zlib);
    }
};

Decompressor::Decompressor(Compression compression, std::unique_ptr<FileStream> packed)
    : packed_(std::move(packed)), state_(std::make_unique<State>()) {
    State& s = *state_;
    s.compression = compression;
    if (compression == Compression::Zstd) {
        s.zstd = ZSTD_createDCtx();
        if (!s.zstd) throw std::bad_alloc();
    } else {
        // 15 + 16: a gzip member, the largest window.
        if (inflateInit2(&s.zlib, 15 + 16) != Z_OK) throw std::bad_alloc();
        s.zlibOpen = true;
    }
}

// Defined here because destroying state_ needs the complete State type.
Decompressor::~Decompressor() = default;

// Loops until n bytes are made or the data ends at a frame or member boundary, so a short count
// means the end. Running out of input anywhere else throws a cut fault.
std::size_t Decompressor::Read(char* buffer, std::size_t n) {
    State& s = *state_;
    std::size_t filled = 0;
    const auto refill = [&] {
        // Refills only when every buffered byte is used; otherwise the unread tail would be
        // overwritten.
        if (s.pos < s.size || s.inputEnded) return;
        s.pos = 0;
        s.size = packed_->Read(s.input.get(), kPackedBuffer);
        s.inputEnded = s.size == 0;
    };
    while (filled < n) {
        refill();
        if (s.compression == Compression::Zstd) {
            ZSTD_inBuffer in{s.input.get(), s.size, s.pos};
            ZSTD_outBuffer out{buffer, n, filled};
            const std::size_t ret = ZSTD_decompressStream(s.zstd, &out, &in);
            if (ZSTD_isError(ret)) throw CompressedDataFault(false, ZSTD_getErrorName(ret));
            // A call that neither reads nor writes says nothing about the frame: its result is
            // then a hint for further input, so frameEnded keeps its earlier value.
            const bool progressed = out.pos > filled || in.pos > s.pos;
            s.pos = in.pos;
            filled = out.pos;
            // 0: a frame is decoded and handed out whole; the next bytes begin another frame.
            if (progressed) s.frameEnded = ret == 0;
            // With input ended, a call may still hand out bytes held inside the decoder, so the
            // end is judged only when nothing moves any more.
            if (!progressed && s.inputEnded) {
                if (!s.frameEnded) throw CompressedDataFault(true, "");
                break;
            }
        } else {
            // The reset waits until more output is wanted, after refill has shown whether further
            // bytes exist. Those bytes must then form another member, or inflate reports a data
            // error.
            if (s.memberEnded) {
                if (s.pos == s.size && s.inputEnded) break;  // the last member ended the data
                // Another member follows.
                if (inflateReset(&s.zlib) != Z_OK) throw CompressedDataFault(false, "reset");
                s.memberEnded = false;
            }
            s.zlib.next_in = reinterpret_cast<Bytef*>(s.input.get() + s.pos);
            s.zlib.avail_in = static_cast<uInt>(s.size - s.pos);
            s.zlib.next_out = reinterpret_cast<Bytef*>(buffer + filled);
            // zlib counts in uInt, so a larger request is served over several rounds of the loop.
            s.zlib.avail_out = static_cast<uInt>(std::min<std::size_t>(n - filled, 1u << 30));
            const int ret = inflate(&s.zlib, Z_NO_FLUSH);
            // Both counts come from what zlib left over: with size 100, pos 40 and avail_in now
            // 10, used is 50; with filled 8 and next_out 28 bytes into buffer, made is 20.
            const std::size_t used = s.size - s.pos - s.zlib.avail_in;
            const std::size_t made =
                static_cast<std::size_t>(reinterpret_cast<char*>(s.zlib.next_out) - buffer) -
                filled;
            s.pos += used;
            filled += made;
            if (ret == Z_STREAM_END) {
                s.memberEnded = true;
                continue;
            }
            if (ret == Z_MEM_ERROR) throw std::bad_alloc();
            if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT || ret == Z_STREAM_ERROR)
                throw CompressedDataFault(false, s.zlib.msg ? s.zlib.msg : "invalid data");
            // Other results, such as Z_BUF_ERROR, just mean another round, unless nothing moved
            // and no input is left. Gzip input without any bytes ends here too, as cut.
            if (used == 0 && made == 0 && s.inputEnded) throw CompressedDataFault(true, "");
        }
    }
    return filled;
}

struct Compressor::State {
    ZSTD_CCtx* zstd = nullptr;
    z_stream zlib{};
    bool zlibOpen = false;
    bool finished = false;

    ~State() {
        if (zstd) ZSTD_freeCCtx(zstd);
        if (zlibOpen) deflateEnd(&zlib);
    }
};

// The state is built before the library's objects, so a throw further down still releases whatever
// was opened.
Compressor::Compressor(Compression compression, Output out, int level, unsigned threads)
    : compression_(compression),
      out_(std::move(out)),
      buffer_(new char[kOutBuffer]),
      capacity_(kOutBuffer),
      state_(std::make_unique<State>()) {
    State& s = *state_;
    if (compression == Compression::Zstd) {
        s.zstd = ZSTD_createCCtx();
        if (!s.zstd) throw std::bad_alloc();
        ZSTD_CCtx_setParameter(s.zstd, ZSTD_c_compressionLevel,
                               level != 0 ? level : ZSTD_CLEVEL_DEFAULT);
        // Each frame carries a checksum, which lets decompression detect altered content.
        ZSTD_CCtx_setParameter(s.zstd, ZSTD_c_checksumFlag, 1);
        // A library built without threads refuses workers: it then compresses on this thread.
        if (threads > 0)
            ZSTD_CCtx_setParameter(s.zstd, ZSTD_c_nbWorkers, static_cast<int>(threads));
    } else if (compression == Compression::Gzip) {
        // 15 + 16: a gzip member (without a name or a time), the largest window.
        if (deflateInit2(&s.zlib, level != 0 ? level : Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16,
                         8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        s.zlibOpen = true;
    }
}

// Releases the library's objects without ending the stream; what Finish has not handed out is
// lost.
Compressor::~Compressor() = default;

// The same buffer is filled again after this returns, so out_ must be done with the bytes by then.
// Calls that yielded no output are skipped, and bytes count only once out_ has accepted them.
void Compressor::Hand(std::size_t n) {
    if (n == 0) return;
    out_(buffer_.get(), n);
    outBytes_ += n;
}

// None passes the caller's bytes straight through, without the buffer. Otherwise a call consumes
// all its input, though it may hand out nothing yet.
void Compressor::Write(const char* bytes, std::size_t n) {
    State& s = *state_;
    if (compression_ == Compression::None) {
        out_(bytes, n);
        outBytes_ += n;
        return;
    }
    if (compression_ == Compression::Zstd) {
        ZSTD_inBuffer in{bytes, n, 0};
        while (in.pos < in.size) {
            ZSTD_outBuffer out{buffer_.get(), capacity_, 0};
            const std::size_t ret = ZSTD_compressStream2(s.zstd, &out, &in, ZSTD_e_continue);
            if (ZSTD_isError(ret)) throw RunError(ZSTD_getErrorName(ret));
            Hand(out.pos);
        }
        return;
    }
    // The cast is needed for zlib's non-const pointer; deflate only reads the input. next_in is
    // set once, as zlib advances it across the pieces: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    s.zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    while (n > 0) {
        const std::size_t piece = std::min<std::size_t>(n, 1u << 30);
        s.zlib.avail_in = static_cast<uInt>(piece);
        while (s.zlib.avail_in > 0) {
            s.zlib.next_out = reinterpret_cast<Bytef*>(buffer_.get());
            s.zlib.avail_out = static_cast<uInt>(capacity_);
            if (deflate(&s.zlib, Z_NO_FLUSH) == Z_STREAM_ERROR) throw RunError("deflate failed");
            Hand(capacity_ - s.zlib.avail_out);
        }
        n -= piece;
    }
}

void Compressor::Finish() {
    State& s = *state_;
    if (s.finished || compression_ == Compression::None) return;
    // Set before the work, so a second call does nothing, even after a failed first one.
    s.finished = true;
    if (compression_ == Compression::Zstd) {
        ZSTD_inBuffer in{nullptr, 0, 0};
        std::size_t left;
        do {
            ZSTD_outBuffer out{buffer_.get(), capacity_, 0};
            // The result is how much is still held inside, so the loop runs until it is 0,
            // emptying the buffer each time.
            left = ZSTD_compressStream2(s.zstd, &out, &in, ZSTD_e_end);
            if (ZSTD_isError(left)) throw RunError(ZSTD_getErrorName(left));
            Hand(out.pos);
        } while (left != 0);
        return;
    }
    s.zlib.avail_in = 0;
    int ret;
    // Z_FINISH is repeated with a fresh buffer until Z_STREAM_END, as the remaining output and the
    // trailer may exceed one buffer.
    do {
        s.zlib.next_out = reinterpret_cast<Bytef*>(buffer_.get());
        s.zlib.avail_out = static_cast<uInt>(capacity_);
        ret = deflate(&s.zlib, Z_FINISH);
        if (ret == Z_STREAM_ERROR) throw RunError("deflate failed");
        Hand(capacity_ - s.zlib.avail_out);
    } while (ret != Z_STREAM_END);
}

}  // namespace tandel
