#include "PatchRead.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif
// Two lines at a time with the 512-bit instructions, where the processor has them (checked when
// the program runs). Not on Windows, where GCC does not keep the stack aligned for them.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define TANDEL_WIDE_LINES 1
#include <immintrin.h>
#endif

namespace tandel {

namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kCtrlZ = '\x1A';

// Digit values of the hexadecimal digits; 0xFF for every other byte.
constexpr std::array<uint8_t, 256> MakeHexTable() {
    std::array<uint8_t, 256> t{};
    for (auto& v : t) v = 0xFF;
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
    return t;
}
constexpr std::array<uint8_t, 256> kHex = MakeHexTable();

// Eight characters read as one word, the first character in the lowest byte, so that eight
// digits are checked and converted with a few word operations instead of eight table look-ups
// (SIMD within a register: every byte of the word is worked on at once, and no operation lets a
// byte carry into the next).
constexpr bool kWordDigits = std::endian::native == std::endian::little;
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = kOnes * 0x80;

inline uint64_t Load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// 0x80 in every byte of w that is a hexadecimal digit of either case, 0 in every other byte.
inline uint64_t HexDigitBytes(uint64_t w) {
    // Comparisons without carries: with each byte's top bit cleared (low7), b + (0x80 - k) stays
    // within the byte and has its top bit set exactly when b >= k.
    const uint64_t low7 = w & (kOnes * 0x7F);
    const auto atLeast = [](uint64_t v, uint8_t k) { return (v + kOnes * (0x80 - k)) & kHighBits; };
    const uint64_t digit = atLeast(low7, '0') & ~atLeast(low7, '9' + 1);
    // Setting bit 5 folds 'A'..'F' onto 'a'..'f' and leaves the decimal digits as they are.
    const uint64_t folded = low7 | (kOnes * 0x20);
    const uint64_t letter = atLeast(folded, 'a') & ~atLeast(folded, 'f' + 1);
    // A byte with its top bit set was never an ASCII digit, whatever low7 made of it.
    return (digit | letter) & ~(w & kHighBits);
}

// The four bytes of v in the other order.
inline uint32_t SwapBytes(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// The eight digits of w (each a hexadecimal digit) as a number, the first digit the highest.
inline uint32_t WordValue(uint64_t w) {
    // A digit's value is its low nibble, plus 9 for a letter: letters are the bytes with bit 6
    // set ('A' is 0x41, 'a' 0x61; '0'..'9' are 0x30..0x39).
    uint64_t n = (w & (kOnes * 0x0F)) + ((w >> 6) & kOnes) * 9;
    // Pairs of nibbles into bytes, pairs of bytes into 16 bits, then into 32: each step joins
    // neighbours, the earlier (lower) one becoming the higher part.
    n = ((n & 0x000F000F000F000Full) << 4) | ((n >> 8) & 0x000F000F000F000Full);
    n = (n & 0x000000FF000000FFull) | ((n >> 8) & 0x0000FF000000FF00ull);
    n = (n & 0xFFFFull) | ((n >> 16) & 0xFFFF0000ull);
    // The first digits now stand in the lowest bytes: the byte order turns them into a number.
    return SwapBytes(static_cast<uint32_t>(n));
}

// Reads p[0..7] as 8 hexadecimal digits followed by a byte that is not one; false otherwise.
inline bool EightDigits(const char* p, uint64_t& value) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    if constexpr (kWordDigits) {
        const uint64_t w = Load8(p);
        if (HexDigitBytes(w) != kHighBits || kHex[u[8]] != 0xFF) return false;
        value = WordValue(w);
        return true;
    }
    const uint32_t d0 = kHex[u[0]], d1 = kHex[u[1]], d2 = kHex[u[2]], d3 = kHex[u[3]];
    const uint32_t d4 = kHex[u[4]], d5 = kHex[u[5]], d6 = kHex[u[6]], d7 = kHex[u[7]];
    if (((d0 | d1 | d2 | d3 | d4 | d5 | d6 | d7) & 0xF0) != 0 || kHex[u[8]] != 0xFF) return false;
    value = d0 << 28 | d1 << 24 | d2 << 20 | d3 << 16 | d4 << 12 | d5 << 8 | d6 << 4 | d7;
    return true;
}

// Reads the digits at the start of p[0..16] (all 17 bytes readable): their count (up to 16) goes
// to length and their value to value.
inline void LeadingDigits(const char* p, std::size_t& length, uint64_t& value) {
    const uint64_t w0 = Load8(p);
    const uint64_t m0 = HexDigitBytes(w0);
    if (m0 != kHighBits) {
        // The first byte that is not a digit is the lowest byte without its mark.
        length = static_cast<std::size_t>(std::countr_zero(~m0 & kHighBits)) / 8;
        value = length == 0 ? 0 : WordValue(w0) >> (4 * (8 - length));
        return;
    }
    const uint64_t w1 = Load8(p + 8);
    const uint64_t m1 = HexDigitBytes(w1);
    const std::size_t more =
        m1 == kHighBits ? 8 : static_cast<std::size_t>(std::countr_zero(~m1 & kHighBits)) / 8;
    length = 8 + more;
    value = WordValue(w0);
    if (more > 0) value = value << (4 * more) | WordValue(w1) >> (4 * (8 - more));
}

#if defined(__SSE2__) && defined(__x86_64__)
// Bit i set when byte i of v is a hexadecimal digit of either case.
inline unsigned HexDigitMask(__m128i v) {
    // Bytes from 0x80 on are negative and match neither range.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i digit = _mm_andnot_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('9')),
                                           _mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)));
    const __m128i letter = _mm_andnot_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('f')),
                                            _mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
}

// The 16 bytes of v read as hexadecimal digits (whatever they are), two a byte: the first two
// digits in the lowest byte, the first of them its high half.
inline uint64_t DigitPairs(__m128i v) {
    // Each byte's digit value: its low four bits, plus 9 for a letter (bit 6 set).
    const __m128i ones = _mm_and_si128(_mm_srli_epi16(v, 6), _mm_set1_epi8(1));
    const __m128i nibbles = _mm_add_epi8(_mm_and_si128(v, _mm_set1_epi8(0x0F)),
                                         _mm_add_epi8(ones, _mm_slli_epi16(ones, 3)));
    // Two digits a byte, the first the higher, then the 16 bytes packed to 8.
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(_mm_slli_epi16(nibbles, 4), _mm_set1_epi16(0xF0)),
                     _mm_srli_epi16(nibbles, 8));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(pairs, pairs)));
}

// Reads p[0..7] and p[9..16] (p[8] is the TAB between them) as two fields of 8 hexadecimal
// digits each, checked and converted together; false when any of the 16 bytes is not a digit.
inline bool TwoEightDigitFields(const char* p, uint64_t& first, uint64_t& second) {
    const __m128i v =
        _mm_set_epi64x(static_cast<long long>(Load8(p + 9)), static_cast<long long>(Load8(p)));
    if (HexDigitMask(v) != 0xFFFF) return false;
    const uint64_t bytes = DigitPairs(v);
    first = __builtin_bswap32(static_cast<uint32_t>(bytes));
    second = __builtin_bswap32(static_cast<uint32_t>(bytes >> 32));
    return true;
}
#endif

// True for LF, CR and Ctrl-Z, the bytes that end or change a line.
inline bool IsLineByte(char c) {
    return c == kLf || c == kCr || c == kCtrlZ;
}

}  // namespace

LineReader::LineReader(const File& file, std::size_t bufferSize)
    : file_(file), capacity_(bufferSize > 0 ? bufferSize : 1), buffer_(new char[capacity_]) {}

LineReader::LineReader(const File& file, int64_t begin, int64_t end, std::size_t bufferSize,
                       const std::atomic<bool>* abandon)
    : LineReader(file, bufferSize) {
    positioned_ = true;
    next_ = begin;
    limit_ = end;
    abandon_ = abandon;
}

bool LineReader::Refill() {
    pos_ = 0;
    if (!positioned_) {
        end_ = ReadUpTo(file_, buffer_.get(), capacity_);
        bytesRead_ += end_;
        return end_ > 0;
    }
    std::size_t want = capacity_;
    if (limit_ >= 0) want = static_cast<std::size_t>(std::min<int64_t>(limit_ - next_, want));
    if (abandon_ && abandon_->load(std::memory_order_relaxed)) want = 0;
    end_ = want > 0 ? PreadUpTo(file_, buffer_.get(), want, next_) : 0;
    next_ += static_cast<int64_t>(end_);
    bytesRead_ += end_;
    return end_ > 0;
}

bool LineReader::Next(std::string_view& line) {
    if (atEnd_) return false;
    if (pos_ == end_ && !Refill()) {
        atEnd_ = true;
        return false;
    }
    const char* buf = buffer_.get();
    if (buf[pos_] == kCtrlZ) {
        atEnd_ = true;
        endedByMark_ = true;
        return false;
    }
    // Fast path: the line ends with LF or CR LF inside the buffer and holds no other such byte.
    std::size_t i = pos_;
    while (i < end_ && !IsLineByte(buf[i])) ++i;
    if (i < end_) {
        if (buf[i] == kLf) {
            line = std::string_view(buf + pos_, i - pos_);
            pos_ = i + 1;
            ++lines_;
            return true;
        }
        if (buf[i] == kCr && i + 1 < end_ && buf[i + 1] == kLf) {
            line = std::string_view(buf + pos_, i - pos_);
            pos_ = i + 2;
            ++lines_;
            return true;
        }
    }
    line = SlowLine();
    ++lines_;
    return true;
}

namespace {

// Reads a whole line of hexadecimal fields in [q, e), ended by LF or CR LF, that is a record of
// the shape (which must be known); the position after it, or nullptr for any other line (which
// then goes the general way: both give the same answer for the lines taken here).
[[gnu::always_inline]] inline const char* FastRecord(const char* q, const char* const e,
                                                     bool recover, const RecordShape& shape,
                                                     PatchRecord& record) {
    // Up to 16 digits cannot overflow; a longer offset (leading zeros) goes the general way.
    uint64_t offset = 0;
    const char* const offsetStart = q;
    if (kWordDigits && e - q >= 17) {
        std::size_t length;
        LeadingDigits(q, length, offset);
        q += length;
    } else {
        const char* const offsetLimit = e - q > 16 ? q + 16 : e;
        for (uint8_t d; q != offsetLimit && (d = kHex[static_cast<uint8_t>(*q)]) != 0xFF; ++q)
            offset = offset << 4 | d;
    }
    if (q == offsetStart || q == e || *q != '\t') return nullptr;
    uint64_t values[2] = {0, 0};
    std::size_t lengths[2] = {0, 0};
    int fields = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    // The usual line with recovery data: two fields of 8 digits, both at once. What follows
    // them is checked as the line's end below.
    if (shape.withOther && shape.dataLength == 8 && e - q > 19 && q[9] == '\t' &&
        TwoEightDigitFields(q + 1, values[0], values[1])) {
        q += 18;
        lengths[0] = lengths[1] = 8;
        fields = 2;
    }
#endif
    while (fields == 0 || (fields < 2 && *q == '\t')) {
        ++q;  // the TAB
        const char* const start = q;
        uint64_t v = 0;
        if (e - q > 8 && EightDigits(q, v)) {
            q += 8;  // the usual 8 digits, checked and converted at once
        } else {
            for (uint8_t d; q != e && (d = kHex[static_cast<uint8_t>(*q)]) != 0xFF; ++q) {
                v = v << 4 | d;
                if (v > 0xFFFFFFFFu) return nullptr;
            }
        }
        if (q == start || q == e) return nullptr;
        values[fields] = v;
        lengths[fields] = static_cast<std::size_t>(q - start);
        ++fields;
    }
    if (*q == kLf) {
        ++q;
    } else if (*q == kCr && q + 1 != e && q[1] == kLf) {
        q += 2;
    } else {
        return nullptr;
    }
    if (recover && fields == 1) return nullptr;
    const int used = recover ? 1 : 0;
    if (lengths[used] != shape.dataLength) return nullptr;
    if (shape.withOther && (fields != 2 || lengths[1 - used] != shape.dataLength)) return nullptr;
    record.offset = offset;
    record.value = static_cast<uint32_t>(values[used]);
    record.dataLength = lengths[used];
    record.other = static_cast<uint32_t>(values[1 - used]);
    record.otherLength = lengths[1 - used];
    record.hasOther = fields == 2;
    return q;
}

#if defined(__SSE2__) && defined(__x86_64__)
// FastRecord for the usual line of a patch with recovery data: an offset of up to 16 digits, a
// TAB, 8 digits, a TAB, 8 digits, then LF or CR LF. The position after it, or nullptr for any
// other line, which FastRecord then reads.
[[gnu::always_inline]] inline const char* FastRecordWithOther8(const char* q, const char* const e,
                                                               bool recover, PatchRecord& record) {
    // The longest such line: 16 + 1 + 8 + 1 + 8 + 2 bytes.
    if (!kWordDigits || e - q < 36) return nullptr;
    std::size_t length;
    uint64_t offset;
    LeadingDigits(q, length, offset);
    const char* const fields = q + length + 1;
    if (length == 0 || fields[-1] != '\t' || fields[8] != '\t') return nullptr;
    uint64_t first, second;
    if (!TwoEightDigitFields(fields, first, second)) return nullptr;
    const char* end = fields + 17;
    if (*end == kLf) {
        ++end;
    } else if (*end == kCr && end[1] == kLf) {
        end += 2;
    } else {
        return nullptr;
    }
    record.offset = offset;
    record.value = static_cast<uint32_t>(recover ? second : first);
    record.other = static_cast<uint32_t>(recover ? first : second);
    record.dataLength = record.otherLength = 8;
    record.hasOther = true;
    return end;
}
#endif

#if defined(__SSE2__) && defined(__x86_64__)
// Hands the next record of a run of lines of one length to sink, in line, and counts it in read:
// both locals of the reader, where they stay in registers (the caller's record and count could be
// the memory the sink writes); the reader gives them back when the run ends.
template <class Sink>
[[gnu::always_inline]] inline void HandLine(PatchRecord& line, uint64_t& read, Sink& sink,
                                            uint64_t offset, uint32_t value, uint32_t other) {
    line.offset = offset;
    line.value = value;
    line.other = other;
    ++read;
    sink(line);
}
#endif

std::atomic<LineReading> lineReading{FastestLineReading()};

#if defined(TANDEL_WIDE_LINES)
// Digit values by the low 6 bits of a byte, which differ for '0'-'9', 'A'-'F' and 'a'-'f'; 0 for
// the other values, which the digit check has turned away.
constexpr std::array<uint8_t, 64> MakeDigitValues() {
    std::array<uint8_t, 64> t{};
    for (int c = 0; c < 10; ++c) t[('0' + c) & 0x3F] = static_cast<uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        t[('A' + c) & 0x3F] = static_cast<uint8_t>(10 + c);
        t[('a' + c) & 0x3F] = static_cast<uint8_t>(10 + c);
    }
    return t;
}
alignas(64) constexpr std::array<uint8_t, 64> kDigitValues = MakeDigitValues();

// Where the bytes of a line that SameLengthLines reads stand, for the wide readers: an offset of
// digits digits, TAB, 8 digits, TAB, 8 digits, then CR LF when crlf or LF.
struct LineLayout {
    uint32_t digitBits = 0;  // the bytes that must be digits
    uint32_t punctBits = 0;  // the bytes that must be as punct gives them
    uint8_t punct[32] = {};  // the TABs and the line end at their places
    // For each of 32 bytes, the line's byte whose digit goes there, or -1 for a zero: 16 digits
    // of offset, then the 8 of the field the run writes, then the other 8; the digits in pairs
    // from the last pair to the first, so that each pair makes one byte of a little-endian
    // number. Missing leading digits of the offset are zeros.
    int8_t source[32];
};

LineLayout MakeLineLayout(std::size_t digits, bool crlf, bool recover) {
    LineLayout layout;
    const std::size_t first = digits + 1, second = digits + 10;
    const std::size_t value = recover ? second : first, other = recover ? first : second;
    for (std::size_t i = 0; i < digits; ++i) layout.digitBits |= uint32_t{1} << i;
    for (std::size_t i = 0; i < 8; ++i)
        layout.digitBits |= (uint32_t{1} << (first + i)) | (uint32_t{1} << (second + i));
    const std::size_t ends[] = {digits, digits + 9, digits + 18, digits + 19};
    const uint8_t ending[] = {'\t', '\t', static_cast<uint8_t>(crlf ? kCr : kLf), kLf};
    for (std::size_t i = 0; i < (crlf ? 4u : 3u); ++i) {
        layout.punct[ends[i]] = ending[i];
        layout.punctBits |= uint32_t{1} << ends[i];
    }
    std::fill(std::begin(layout.source), std::end(layout.source), int8_t{-1});
    for (std::size_t pair = 0; pair < 8; ++pair) {
        for (std::size_t half = 0; half < 2; ++half) {
            const std::size_t lastDigits = 2 * pair + 2 - half;  // from the end of the offset
            if (lastDigits <= digits)
                layout.source[2 * pair + half] = static_cast<int8_t>(digits - lastDigits);
        }
    }
    for (std::size_t pair = 0; pair < 4; ++pair) {
        for (std::size_t half = 0; half < 2; ++half) {
            layout.source[16 + 2 * pair + half] = static_cast<int8_t>(value + 6 - 2 * pair + half);
            layout.source[24 + 2 * pair + half] = static_cast<int8_t>(other + 6 - 2 * pair + half);
        }
    }
    return layout;
}

// The lines SameLengthLines reads, two at a time in one 64-byte register, for lines of length
// bytes (at most 32) whose offset has digits digits and that end with CR LF when crlf: both lines
// are checked against where their digits and separators must be, then one byte permutation puts
// the digits of each field where a multiply-and-add and a narrowing turn them into the record's
// little-endian numbers. Returns where it stopped: at a pair with a line of another shape, or
// less than 64 bytes before e; the rest is SameLengthLines' own.
template <class Sink>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] const char* WideSameLengthLines(
    const char* q, const char* const e, std::size_t length, std::size_t digits, bool crlf,
    bool recover, PatchRecord& record, Sink& sink, uint64_t& lines) {
    // What each of the 64 bytes must be: a digit (digitBits), or the separator or line end at
    // punct (punctBits); the bytes past the second line are free. Each line's 32 gathered bytes
    // as the layout's source gives them.
    const LineLayout layout = MakeLineLayout(digits, crlf, recover);
    alignas(64) uint8_t punct[64] = {};
    alignas(64) uint8_t gather[64] = {};
    uint64_t digitBits = 0, punctBits = 0, keep = 0;
    for (std::size_t line = 0; line < 2; ++line) {
        const std::size_t at = line * length;
        digitBits |= uint64_t{layout.digitBits} << at;
        punctBits |= uint64_t{layout.punctBits} << at;
        std::copy(layout.punct, layout.punct + length, punct + at);
        for (std::size_t i = 0; i < 32; ++i) {
            if (layout.source[i] < 0) continue;
            gather[32 * line + i] = static_cast<uint8_t>(at + layout.source[i]);
            keep |= uint64_t{1} << (32 * line + i);
        }
    }
    const __m512i punctBytes = _mm512_load_si512(punct);
    const __m512i gatherIndex = _mm512_load_si512(gather);
    const __m512i digitValues = _mm512_load_si512(kDigitValues.data());
    const __m512i zero = _mm512_set1_epi8('0'), ten = _mm512_set1_epi8(10);
    const __m512i caseBit = _mm512_set1_epi8(0x20), a = _mm512_set1_epi8('a');
    const __m512i six = _mm512_set1_epi8(6);
    const __m512i pairWeights =
        _mm512_set1_epi16(0x0110);  // 16 for the first digit, 1 for the second
    // The records and the count in locals (see HandLine).
    PatchRecord line = record;
    line.dataLength = line.otherLength = 8;
    line.hasOther = true;
    uint64_t read = 0;
    while (e - q >= 64) {
        const __m512i text = _mm512_loadu_si512(q);
        const __mmask64 digitMask =
            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(text, zero), ten) |
            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(_mm512_or_si512(text, caseBit), a), six);
        const __mmask64 punctMask = _mm512_cmpeq_epi8_mask(text, punctBytes);
        if (((digitMask & digitBits) != digitBits) | ((punctMask & punctBits) != punctBits)) break;
        const __m512i picked = _mm512_maskz_permutexvar_epi8(keep, gatherIndex, text);
        const __m512i nibbles = _mm512_maskz_permutexvar_epi8(keep, picked, digitValues);
        const __m256i bytes =
            _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, _mm512_maddubs_epi16(nibbles, pairWeights));
        alignas(32) unsigned char numbers[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(numbers), bytes);
        for (std::size_t half = 0; half < 2; ++half) {
            uint64_t offset;
            uint32_t value, other;
            std::memcpy(&offset, numbers + 16 * half, 8);
            std::memcpy(&value, numbers + 16 * half + 8, 4);
            std::memcpy(&other, numbers + 16 * half + 12, 4);
            HandLine(line, read, sink, offset, value, other);
        }
        q += 2 * length;
    }
    record = line;
    lines += read;
    return q;
}
#endif

#if defined(TANDEL_WIDE_LINES)
// The lines SameLengthLines reads, one at a time in one 32-byte register, for lines of length
// bytes (at most 32) as WideSameLengthLines takes them: the line is checked against where its
// digits and separators must be, then a byte shuffle of each half of the register puts the digits
// of each field where a multiply-and-add and a narrowing turn them into the record's
// little-endian numbers. Returns where it stopped: at a line of another shape, or less than 32
// bytes before e; the rest is SameLengthLines' own.
template <class Sink>
[[gnu::target("avx2")]] const char* Avx2SameLengthLines(const char* q, const char* const e,
                                                        std::size_t length, std::size_t digits,
                                                        bool crlf, bool recover,
                                                        PatchRecord& record, Sink& sink,
                                                        uint64_t& lines) {
    const LineLayout layout = MakeLineLayout(digits, crlf, recover);
    const uint32_t digitBits = layout.digitBits, punctBits = layout.punctBits;
    // The shuffles that take the digits from the low and from the high half of the line; 0x80
    // gives a zero (a digit of the other half, or a missing leading digit).
    alignas(32) uint8_t fromLow[32], fromHigh[32];
    for (std::size_t i = 0; i < 32; ++i) {
        const int from = layout.source[i];
        fromLow[i] = from >= 0 && from < 16 ? static_cast<uint8_t>(from) : 0x80;
        fromHigh[i] = from >= 16 ? static_cast<uint8_t>(from - 16) : 0x80;
    }
    const __m256i punctBytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layout.punct));
    const __m256i lowIndex = _mm256_load_si256(reinterpret_cast<const __m256i*>(fromLow));
    const __m256i highIndex = _mm256_load_si256(reinterpret_cast<const __m256i*>(fromHigh));
    const __m256i zero = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9);
    const __m256i caseBit = _mm256_set1_epi8(0x20), a = _mm256_set1_epi8('a');
    const __m256i five = _mm256_set1_epi8(5), ten = _mm256_set1_epi8(10);
    const __m256i pairWeights = _mm256_set1_epi16(0x0110);
    // The records and the count in locals (see HandLine).
    PatchRecord line = record;
    line.dataLength = line.otherLength = 8;
    line.hasOther = true;
    uint64_t read = 0;
    while (e - q >= 32) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i fromZero = _mm256_sub_epi8(text, zero);
        const __m256i fromA = _mm256_sub_epi8(_mm256_or_si256(text, caseBit), a);
        const __m256i digit =
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, nine), fromZero),
                            _mm256_cmpeq_epi8(_mm256_min_epu8(fromA, five), fromA));
        const auto digitMask = static_cast<uint32_t>(_mm256_movemask_epi8(digit));
        const auto punctMask =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(text, punctBytes)));
        if (((digitMask & digitBits) != digitBits) | ((punctMask & punctBits) != punctBits)) break;
        // Each digit's value: a digit's distance from '0', or 10 more than a letter's from 'a',
        // whichever is less (the other is at least 0xD9 for a digit and 0x11 for a letter).
        const __m256i nibbles = _mm256_min_epu8(fromZero, _mm256_add_epi8(fromA, ten));
        const __m256i picked = _mm256_or_si256(
            _mm256_shuffle_epi8(_mm256_permute2x128_si256(nibbles, nibbles, 0x00), lowIndex),
            _mm256_shuffle_epi8(_mm256_permute2x128_si256(nibbles, nibbles, 0x11), highIndex));
        const __m256i words = _mm256_maddubs_epi16(picked, pairWeights);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const auto data = static_cast<uint64_t>(_mm256_extract_epi64(bytes, 2));
        HandLine(line, read, sink, static_cast<uint64_t>(_mm256_extract_epi64(bytes, 0)),
                 static_cast<uint32_t>(data), static_cast<uint32_t>(data >> 32));
        q += length;
    }
    record = line;
    lines += read;
    return q;
}
#endif

#if defined(__SSE2__) && defined(__x86_64__)
// Reads the lines from q on that have the shape of the line just read before q, a usual line with
// recovery data of length bytes (an offset of 1 to 16 digits, two fields of 8, LF or CR LF, as
// FastRecordWithOther8 takes them), handing each to sink; returns where it stopped: at the first
// line of another shape or length, or near the end of the buffer. Every line of a patch written
// by this system between two powers of 16 has the same length, so the next line's start is known
// before this one is read: the lines do not wait for each other.
template <class Sink>
[[gnu::always_inline]] inline const char* SameLengthLines(const char* q, const char* const e,
                                                          std::size_t length, bool recover,
                                                          PatchRecord& record, Sink& sink,
                                                          uint64_t& lines) {
    const bool crlf = q[-2] == kCr;  // q[-1] is the LF of the line before
    const std::size_t digits = length - (crlf ? 20 : 19);
    if (digits < 1 || digits > 16) return q;
    const unsigned offsetDigits = (1u << digits) - 1;
    const unsigned shift = static_cast<unsigned>(4 * (16 - digits));
    const std::size_t end = digits + 18;  // where the line end starts
    // The line end as two bytes read at once (LF and whatever follows it, for an LF alone).
    const unsigned endBytes = crlf ? 0x0A0Du : 0x000Au;
    const unsigned endMask = crlf ? 0xFFFFu : 0x00FFu;
    // Every byte read lies within the line or the 16 bytes from its start, and one byte past an
    // LF alone.
    const std::size_t reach = std::max<std::size_t>(16, length + 1);
#if defined(TANDEL_WIDE_LINES)
    // Only where the next two lines end at the stride: otherwise the first line or pair would
    // stop the wide reading before it paid for setting itself up.
    if (length <= 32 && e - q >= 64 && q[length - 1] == kLf && q[2 * length - 1] == kLf) {
        switch (lineReading.load(std::memory_order_relaxed)) {
            case LineReading::Avx512:
                q = WideSameLengthLines(q, e, length, digits, crlf, recover, record, sink, lines);
                break;
            case LineReading::Avx2:
                q = Avx2SameLengthLines(q, e, length, digits, crlf, recover, record, sink, lines);
                break;
            case LineReading::Sse2:
                break;
        }
    }
#endif
    // The records and the count in locals (see HandLine).
    PatchRecord line = record;
    line.dataLength = line.otherLength = 8;
    line.hasOther = true;
    uint64_t read = 0;
    while (static_cast<std::size_t>(e - q) >= reach) {
        const __m128i offsetText = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i dataText = _mm_set_epi64x(static_cast<long long>(Load8(q + digits + 10)),
                                                static_cast<long long>(Load8(q + digits + 1)));
        unsigned lineEnd;
        std::memcpy(&lineEnd, q + end, 2);
        lineEnd &= endMask;
        const bool ok = ((HexDigitMask(offsetText) & offsetDigits) == offsetDigits) &
                        (HexDigitMask(dataText) == 0xFFFF) & (q[digits] == '\t') &
                        (q[digits + 9] == '\t') & (lineEnd == endBytes);
        if (!ok) break;
        const uint64_t data = DigitPairs(dataText);
        const uint32_t first = __builtin_bswap32(static_cast<uint32_t>(data));
        const uint32_t second = __builtin_bswap32(static_cast<uint32_t>(data >> 32));
        HandLine(line, read, sink, __builtin_bswap64(DigitPairs(offsetText)) >> shift,
                 recover ? second : first, recover ? first : second);
        q += length;
    }
    record = line;
    lines += read;
    return q;
}
#endif

}  // namespace

LineReading FastestLineReading() {
#if defined(TANDEL_WIDE_LINES)
    static const LineReading fastest = [] {
        // Asked for from a static initializer, possibly before the compiler's own detection has
        // run.
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi"))
            return LineReading::Avx512;
        if (__builtin_cpu_supports("avx2")) return LineReading::Avx2;
        return LineReading::Sse2;
    }();
    return fastest;
#else
    return LineReading::Sse2;
#endif
}

LineReading CurrentLineReading() {
    return lineReading.load(std::memory_order_relaxed);
}

void SetLineReading(LineReading reading) {
    lineReading.store(std::min(reading, FastestLineReading()), std::memory_order_relaxed);
}

bool LineReader::NextRecord(bool recover, PatchRecord& record, RecordStatus& status) {
    std::string_view line;
    if (!Next(line)) return false;
    status = ParseRecord(line, recover, record);
    return true;
}

template <class Sink>
RecordStatus LineReader::ReadRecords(bool recover, RecordShape& shape, Sink&& sink) {
    PatchRecord record;
    for (;;) {
        if (!atEnd_ && shape.dataLength != 0) {
            const char* const buf = buffer_.get();
            const char* q = buf + pos_;
            const char* const e = buf + end_;
#if defined(__SSE2__) && defined(__x86_64__)
            if (shape.withOther && shape.dataLength == 8) {
                for (;;) {
                    const char* next = FastRecordWithOther8(q, e, recover, record);
                    if (!next) next = FastRecord(q, e, recover, shape, record);
                    if (!next) break;
                    ++lines_;
                    sink(record);
                    const std::size_t length = static_cast<std::size_t>(next - q);
                    q = SameLengthLines(next, e, length, recover, record, sink, lines_);
                }
            }
#endif
            while (const char* next = FastRecord(q, e, recover, shape, record)) {
                ++lines_;
                sink(record);
                q = next;
            }
            pos_ = static_cast<std::size_t>(q - buf);
        }
        std::string_view line;
        if (!Next(line)) return RecordStatus::Ok;
        RecordStatus status = ParseRecord(line, recover, record);
        if (status == RecordStatus::Ok) status = FitShape(record, shape);
        if (status != RecordStatus::Ok) return status;
        sink(record);
    }
}

RecordStatus LineReader::AppendRecords(bool recover, RecordShape& shape, RecordList& records,
                                       ListBudget* budget) {
    if (budget) records.CountIn(budget);
    return ReadRecords(
        recover, shape, [&](const PatchRecord& r) __attribute__((always_inline)) {
            records.push_back({r.offset, r.value, shape.withOther ? r.other : 0u});
        });
}

RecordStatus LineReader::ForEachRecord(bool recover, RecordShape& shape,
                                       const std::function<void(const PatchRecord&)>& f) {
    return ReadRecords(recover, shape, f);
}

RecordStatus LineReader::ForEachBatch(bool recover, RecordShape& shape,
                                      const std::function<void(const RecordColumns&)>& f) {
    uint64_t offsets[kBatch];
    uint32_t newData[kBatch], oldData[kBatch];
    std::size_t n = 0;
    const RecordStatus status = ReadRecords(
        recover, shape, [&](const PatchRecord& r) __attribute__((always_inline)) {
            offsets[n] = r.offset;
            newData[n] = r.value;
            oldData[n] = shape.withOther ? r.other : 0u;
            if (++n == kBatch) {
                f({offsets, newData, oldData, n});
                n = 0;
            }
        });
    if (n > 0) f({offsets, newData, oldData, n});
    return status;
}

std::string_view LineReader::SlowLine() {
    long_.clear();
    for (;;) {
        const char* buf = buffer_.get();
        std::size_t i = pos_;
        while (i < end_ && !IsLineByte(buf[i])) ++i;
        long_.append(buf + pos_, i - pos_);
        pos_ = i;
        if (pos_ == end_) {
            if (!Refill()) return long_;  // last line without a line end
            continue;
        }
        const char c = buf[pos_++];
        if (c == kLf) return long_;
        if (c == kCr) {
            if (pos_ == end_ && !Refill()) return long_;  // a CR at the very end is dropped
            if (buffer_[pos_] == kLf) {
                ++pos_;
                return long_;
            }
            continue;  // a lone CR is dropped
        }
        // Ctrl-Z inside the line: its text ends here, the rest up to the LF is skipped.
        for (;;) {
            const void* lf = std::memchr(buffer_.get() + pos_, kLf, end_ - pos_);
            if (lf) {
                pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.get()) + 1;
                return long_;
            }
            if (!Refill()) return long_;
        }
    }
}

namespace {

// One part of a patch read by its own thread.
struct PatchPart {
    int64_t begin = 0;
    int64_t end = -1;  // -1: up to the end of the file
    RecordList records;
    RecordStatus status = RecordStatus::Ok;
    uint64_t lines = 0;
    bool endsReading = false;  // a line that is not a record, a Ctrl-Z mark or an error
    bool overBound = false;    // the lists passed their budget
    std::exception_ptr error;
};

// Reads the first line of a patch with reader, sets the shape from it and starts records with it
// (packing runs when asked and there is no other field to keep); false when the reading ends
// there, with its result in reading.
bool ReadFirstRecord(LineReader& reader, bool recover, bool packRuns, RecordList& records,
                     PatchReading& reading) {
    PatchRecord first;
    RecordStatus status;
    if (!reader.NextRecord(recover, first, status)) return false;
    if (status == RecordStatus::Ok) status = FitShape(first, reading.shape);
    if (status != RecordStatus::Ok) {
        reading.status = status;
        reading.line = 1;
        return false;
    }
    if (packRuns && !reading.shape.withOther) records.PackRuns();
    records.push_back({first.offset, first.value, reading.shape.withOther ? first.other : 0u});
    return true;
}

}  // namespace

std::vector<int64_t> PatchPartStarts(const File& file, int64_t begin, uint64_t partBytes,
                                     unsigned maxParts) {
    if (maxParts == 0) maxParts = std::min(std::thread::hardware_concurrency(), 8u);
    FileInfo info{};
    std::vector<int64_t> starts{begin};
    if (maxParts < 2 || partBytes == 0 || begin < 0 || !InfoOf(file, info) ||
        info.kind != FileInfo::Kind::Regular || info.size <= begin)
        return starts;
    const int64_t size = info.size;
    const uint64_t length = static_cast<uint64_t>(size - begin);
    const uint64_t parts = std::min<uint64_t>(maxParts, length / partBytes);
    if (parts < 2) return starts;
    // The offsets past the first line end at or after each even cut; a cut with no line end in
    // the 64 KiB after it is left out.
    constexpr std::size_t kProbe = std::size_t{64} << 10;
    std::unique_ptr<char[]> probe(new char[kProbe]);
    for (uint64_t k = 1; k < parts; ++k) {
        const int64_t at = begin + static_cast<int64_t>(length / parts * k);
        if (at < starts.back()) continue;
        const std::size_t got = PreadUpTo(file, probe.get(), kProbe, at);
        const void* lf = std::memchr(probe.get(), kLf, got);
        if (!lf) continue;
        const int64_t start = at + (static_cast<const char*>(lf) - probe.get()) + 1;
        if (start >= size) break;
        starts.push_back(start);
    }
    return starts;
}

void ReadInParts(std::size_t parts,
                 const std::function<bool(std::size_t, const std::atomic<bool>&)>& read) {
    std::unique_ptr<std::atomic<bool>[]> abandon(new std::atomic<bool>[parts]);
    for (std::size_t k = 0; k < parts; ++k) abandon[k].store(false);
    const auto readPart = [&](std::size_t k) {
        if (read(k, abandon[k]))
            for (std::size_t later = k + 1; later < parts; ++later)
                abandon[later].store(true, std::memory_order_relaxed);
    };
    std::vector<std::thread> workers;
    std::vector<std::size_t> here{0};  // parts read by this thread, in order
    for (std::size_t k = 1; k < parts; ++k) {
        try {
            workers.emplace_back(readPart, k);
        } catch (const std::system_error&) {
            here.push_back(k);  // no thread to be had: read it here after the first
        }
    }
    for (std::size_t k : here) readPart(k);
    for (std::thread& worker : workers) worker.join();
}

PatchReading ReadPatchRecords(const File& file, bool recover, RecordList& records, bool packRuns,
                              uint64_t partBytes, unsigned maxParts, std::size_t listBound) {
    PatchReading reading;
    FileInfo info{};
    const bool regular = InfoOf(file, info) && info.kind == FileInfo::Kind::Regular;
    // A file that cannot be read again keeps every record, whatever they take.
    std::unique_ptr<ListBudget> budget;
    if (regular && listBound != SIZE_MAX) budget = std::make_unique<ListBudget>(listBound);
    // The budget goes with this reading: the list no longer counts in it afterwards.
    struct StopCounting {
        RecordList& list;
        ~StopCounting() { list.CountIn(nullptr); }
    } stopCounting{records};
    const int64_t begin = PositionOf(file);
    const std::vector<int64_t> starts = PatchPartStarts(file, begin, partBytes, maxParts);
    if (starts.size() < 2) {
        LineReader reader(file);
        try {
            if (!ReadFirstRecord(reader, recover, packRuns, records, reading)) return reading;
            reading.status = reader.AppendRecords(recover, reading.shape, records, budget.get());
        } catch (const ListBudget::Passed&) {
            records.clear();
            reading = PatchReading{};
            reading.overBound = true;
            return reading;
        }
        if (reading.status != RecordStatus::Ok) reading.line = reader.Lines();
        return reading;
    }

    // The first line decides the shape that every part reads against; the parts read it again.
    {
        RecordList first;
        LineReader peek(file, begin, -1, 4096);
        if (!ReadFirstRecord(peek, recover, packRuns, first, reading)) return reading;
        if (first.PacksRuns()) records.PackRuns();
    }
    std::vector<PatchPart> parts(starts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (records.PacksRuns()) parts[k].records.PackRuns();
        parts[k].begin = starts[k];
        if (k + 1 < parts.size()) parts[k].end = starts[k + 1];
    }
    ReadInParts(parts.size(), [&](std::size_t k, const std::atomic<bool>& abandon) {
        PatchPart& part = parts[k];
        try {
            LineReader reader(file, part.begin, part.end, LineReader::kDefaultBuffer, &abandon);
            RecordShape shape = reading.shape;
            part.status = reader.AppendRecords(recover, shape, part.records, budget.get());
            part.lines = reader.Lines();
            part.endsReading = part.status != RecordStatus::Ok || reader.EndedByMark();
        } catch (const ListBudget::Passed&) {
            part.overBound = true;
            part.endsReading = true;
        } catch (...) {
            part.error = std::current_exception();
            part.endsReading = true;
        }
        return part.endsReading;
    });

    uint64_t lines = 0;
    for (PatchPart& part : parts) {
        if (part.overBound) {
            records.clear();
            reading = PatchReading{};
            reading.overBound = true;
            return reading;
        }
        if (part.error) std::rethrow_exception(part.error);
        records.Append(std::move(part.records));
        lines += part.lines;
        if (part.endsReading) {
            reading.status = part.status;
            if (part.status != RecordStatus::Ok) reading.line = lines;
            return reading;
        }
    }
    return reading;
}

RecordStatus FitShape(const PatchRecord& record, RecordShape& shape) {
    if (shape.dataLength == 0) {
        const std::size_t length = record.dataLength / 2;
        if (length < 1 || length > 4) return RecordStatus::Invalid;
        shape.dataLength = record.dataLength;
        shape.withOther = record.hasOther && record.otherLength == record.dataLength;
        return RecordStatus::Ok;
    }
    if (record.dataLength != shape.dataLength) return RecordStatus::Invalid;
    if (shape.withOther && (!record.hasOther || record.otherLength != shape.dataLength))
        return RecordStatus::Invalid;
    return RecordStatus::Ok;
}

SplitResult SplitRecord(std::string_view line, bool recover, RecordTexts& texts) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return SplitResult::NoTab;
    texts.offset = line.substr(0, tab);
    const std::string_view rest = line.substr(tab + 1);
    const std::size_t tab2 = rest.find('\t');
    if (tab2 != std::string_view::npos) {
        const std::string_view newData = rest.substr(0, tab2), oldData = rest.substr(tab2 + 1);
        texts.data = recover ? oldData : newData;
        texts.other = recover ? newData : oldData;
        texts.hasOther = true;
        return SplitResult::Ok;
    }
    if (recover) return SplitResult::NoRecoveryData;
    texts.data = rest;
    texts.other = {};
    texts.hasOther = false;
    return SplitResult::Ok;
}

bool ParseHexOffset(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        const uint8_t d = kHex[static_cast<uint8_t>(c)];
        if (d == 0xFF || (v >> 60) != 0) return false;
        v = v << 4 | d;
    }
    value = v;
    return true;
}

bool ParseHexData(std::string_view text, uint32_t& value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        const uint8_t d = kHex[static_cast<uint8_t>(c)];
        if (d == 0xFF) return false;
        v = v << 4 | d;
        if (v > 0xFFFFFFFFu) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

RecordStatus ParseRecord(std::string_view line, bool recover, PatchRecord& record) {
    RecordTexts texts;
    switch (SplitRecord(line, recover, texts)) {
        case SplitResult::NoTab:
            return RecordStatus::Invalid;
        case SplitResult::NoRecoveryData:
            return RecordStatus::NoRecoveryData;
        case SplitResult::Ok:
            break;
    }
    if (!ParseHexOffset(texts.offset, record.offset) || !ParseHexData(texts.data, record.value))
        return RecordStatus::Invalid;
    record.dataLength = texts.data.size();
    record.hasOther = texts.hasOther && ParseHexData(texts.other, record.other);
    if (!record.hasOther) record.other = 0;
    record.otherLength = record.hasOther ? texts.other.size() : 0;
    return RecordStatus::Ok;
}

}  // namespace tandel
