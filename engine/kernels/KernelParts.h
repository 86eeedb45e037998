// The pieces the line kernels are made of: the portable word-at-a-time reading of one line, the
// 128-bit reading of the usual line with recovery data, and the loop over a run of lines of one
// length with a wider stage in front of it. Only the kernels' files include this.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "HexValues.h"
#include "kernels/LineKernel.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define TANDEL_X86_KERNELS 1
#include <emmintrin.h>
#endif

namespace tandel::kernel {

inline constexpr char kLf = '\n';
inline constexpr char kCr = '\r';

// Adds records to a batch through locals that the compiler keeps in registers (the batch's count
// could otherwise be any of the words the columns are written through); Done puts them back. A
// loop that is not inlined where the writer lives works on a copy of it, which it hands back.
class BatchWriter {
  public:
    BatchWriter(RecordBatch& batch, uint64_t& lines)
        : batch_(&batch), lines_(&lines), n_(batch.n), read_(0) {}
    [[gnu::always_inline]] bool Room(std::size_t k = 1) const {
        return n_ + k <= RecordBatch::kSize;
    }
    [[gnu::always_inline]] void Put(uint64_t offset, uint32_t value, uint32_t other) {
        batch_->offsets[n_] = offset;
        batch_->values[n_] = value;
        batch_->others[n_] = other;
        ++n_;
        ++read_;
    }
    [[gnu::always_inline]] void Done() {
        batch_->n = n_;
        *lines_ += read_;
        read_ = 0;
    }

  private:
    RecordBatch* batch_;
    uint64_t* lines_;
    std::size_t n_;
    uint64_t read_;
};

// Eight characters read as one word, the first character in the lowest byte, so that eight
// digits are checked and converted with a few word operations instead of eight table look-ups
// (SIMD within a register: every byte of the word is worked on at once, and no operation lets a
// byte carry into the next).
inline constexpr bool kWordDigits = std::endian::native == std::endian::little;
inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighBits = kOnes * 0x80;

[[gnu::always_inline]] inline uint64_t Load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// 0x80 in every byte of w that is a hexadecimal digit of either case, 0 in every other byte.
[[gnu::always_inline]] inline uint64_t HexDigitBytes(uint64_t w) {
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
[[gnu::always_inline]] inline uint32_t SwapBytes(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// The eight digits of w (each a hexadecimal digit) as a number, the first digit the highest.
[[gnu::always_inline]] inline uint32_t WordValue(uint64_t w) {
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
[[gnu::always_inline]] inline bool EightDigits(const char* p, uint64_t& value) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    if constexpr (kWordDigits) {
        const uint64_t w = Load8(p);
        if (HexDigitBytes(w) != kHighBits || kHexValue[u[8]] != 0xFF) return false;
        value = WordValue(w);
        return true;
    }
    const uint32_t d0 = kHexValue[u[0]], d1 = kHexValue[u[1]], d2 = kHexValue[u[2]];
    const uint32_t d3 = kHexValue[u[3]], d4 = kHexValue[u[4]], d5 = kHexValue[u[5]];
    const uint32_t d6 = kHexValue[u[6]], d7 = kHexValue[u[7]];
    if (((d0 | d1 | d2 | d3 | d4 | d5 | d6 | d7) & 0xF0) != 0 || kHexValue[u[8]] != 0xFF)
        return false;
    value = d0 << 28 | d1 << 24 | d2 << 20 | d3 << 16 | d4 << 12 | d5 << 8 | d6 << 4 | d7;
    return true;
}

// Reads the digits at the start of p[0..16] (all 17 bytes readable): their count (up to 16) goes
// to length and their value to value.
[[gnu::always_inline]] inline void LeadingDigits(const char* p, std::size_t& length,
                                                 uint64_t& value) {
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

#if defined(TANDEL_X86_KERNELS)
// Bit i set when byte i of v is a hexadecimal digit of either case.
[[gnu::always_inline]] inline unsigned HexDigitMask(__m128i v) {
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
[[gnu::always_inline]] inline uint64_t DigitPairs(__m128i v) {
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
[[gnu::always_inline]] inline bool TwoEightDigitFields(const char* p, uint64_t& first,
                                                       uint64_t& second) {
    const __m128i v =
        _mm_set_epi64x(static_cast<long long>(Load8(p + 9)), static_cast<long long>(Load8(p)));
    if (HexDigitMask(v) != 0xFFFF) return false;
    const uint64_t bytes = DigitPairs(v);
    first = __builtin_bswap32(static_cast<uint32_t>(bytes));
    second = __builtin_bswap32(static_cast<uint32_t>(bytes >> 32));
    return true;
}
#endif

// Reads a whole line of hexadecimal fields in [q, e), ended by LF or CR LF, that is a record of
// the shape (which must be known); the position after it, or nullptr for any other line (which
// then goes the plain way: both give the same answer for the lines taken here). With kTwoFields,
// the usual line with recovery data has both its fields checked and converted at once (SSE2).
template <bool kTwoFields>
[[gnu::always_inline]] inline const char* FastRecord(const char* q, const char* const e,
                                                     bool recover, const RecordShape& shape,
                                                     PatchRecord& record) {
    // Up to 16 digits cannot overflow; a longer offset (leading zeros) goes the plain way.
    uint64_t offset = 0;
    const char* const offsetStart = q;
    if (kWordDigits && e - q >= 17) {
        std::size_t length;
        LeadingDigits(q, length, offset);
        q += length;
    } else {
        const char* const offsetLimit = e - q > 16 ? q + 16 : e;
        for (uint8_t d; q != offsetLimit && (d = kHexValue[static_cast<uint8_t>(*q)]) != 0xFF; ++q)
            offset = offset << 4 | d;
    }
    if (q == offsetStart || q == e || *q != '\t') return nullptr;
    uint64_t values[2] = {0, 0};
    std::size_t lengths[2] = {0, 0};
    int fields = 0;
#if defined(TANDEL_X86_KERNELS)
    // The usual line with recovery data: two fields of 8 digits, both at once. What follows
    // them is checked as the line's end below.
    if (kTwoFields && shape.withOther && shape.dataLength == 8 && e - q > 19 && q[9] == '\t' &&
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
            for (uint8_t d; q != e && (d = kHexValue[static_cast<uint8_t>(*q)]) != 0xFF; ++q) {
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

// Reads lines one at a time with FastRecord as long as they are records of the shape and the
// batch has room; where it stopped.
template <bool kTwoFields>
[[gnu::always_inline]] inline const char* FastRecords(const char* q, const char* const e,
                                                      bool recover, const RecordShape& shape,
                                                      BatchWriter& out) {
    PatchRecord record;
    while (out.Room()) {
        const char* const next = FastRecord<kTwoFields>(q, e, recover, shape, record);
        if (!next) break;
        out.Put(record.offset, record.value, shape.withOther ? record.other : 0u);
        q = next;
    }
    return q;
}

#if defined(TANDEL_X86_KERNELS)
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

// Where the bytes of a line that SameLengthLines reads stand, for the wide stages: an offset of
// digits digits, TAB, 8 digits, with withOther TAB and 8 digits more, then CR LF when crlf or
// LF.
struct LineLayout {
    uint32_t digitBits = 0;  // the bytes that must be digits
    uint32_t punctBits = 0;  // the bytes that must be as punct gives them
    uint8_t punct[32] = {};  // the TABs and the line end at their places
    // For each of 32 bytes, the line's byte whose digit goes there, or -1 for a zero: 16 digits
    // of offset, then the 8 of the field the run writes, then the other 8 (zeros without it);
    // the digits in pairs
    // from the last pair to the first, so that each pair makes one byte of a little-endian
    // number. Missing leading digits of the offset are zeros.
    int8_t source[32];
};

inline LineLayout MakeLineLayout(std::size_t digits, bool crlf, bool recover,
                                 bool withOther = true) {
    LineLayout layout;
    const std::size_t first = digits + 1, second = digits + 10;
    const std::size_t value = recover ? second : first, other = recover ? first : second;
    for (std::size_t i = 0; i < digits; ++i) layout.digitBits |= uint32_t{1} << i;
    for (std::size_t i = 0; i < 8; ++i) {
        layout.digitBits |= uint32_t{1} << (first + i);
        if (withOther) layout.digitBits |= uint32_t{1} << (second + i);
    }
    // The TABs and the line end; without the other field the line ends where it would begin.
    const std::size_t lineEnd = withOther ? digits + 18 : digits + 9;
    const std::size_t ends[] = {digits, withOther ? digits + 9 : lineEnd, lineEnd, lineEnd + 1};
    const uint8_t ending[] = {'\t', '\t', static_cast<uint8_t>(crlf ? kCr : kLf), kLf};
    for (std::size_t i = 0; i < (crlf ? 4u : 3u); ++i) {
        if (!withOther && i == 1) continue;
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
            if (withOther)
                layout.source[24 + 2 * pair + half] =
                    static_cast<int8_t>(other + 6 - 2 * pair + half);
        }
    }
    return layout;
}

// A wider stage of SameLengthLines is a function that reads lines of length bytes (at most 32)
// whose offset has digits digits, with the other field when withOther, and that end with CR LF
// when crlf, from q on, while the batch has room, and returns where it stopped (the rest is
// SameLengthLines' own):
//   const char* Stage(const char* q, const char* e, std::size_t length, std::size_t digits,
//                     bool crlf, bool recover, bool withOther, BatchWriter& out);
// NoWideStage stands for none.
inline constexpr std::nullptr_t NoWideStage = nullptr;

// Reads the lines from q on that have the shape of the line just read before q, a usual line of
// length bytes (an offset of 1 to 16 digits, one field of 8 digits, with kOther a second one,
// LF or CR LF, as FastRecordWithOther8 and FastRecord take them), while the batch has room;
// returns where it stopped: at the first line of another shape or length, or near the end of the
// buffer. Every line of a patch written by this system between two powers of 16 has the same
// length, so the next line's start is known before this one is read: the lines do not wait for
// each other. A wide stage, when given, reads first where the next two lines end at the stride.
// Without kOther the run does not recover (such a patch has nothing to recover with).
template <auto kWide, bool kOther = true>
[[gnu::always_inline]] inline const char* SameLengthLines(const char* q, const char* const e,
                                                          std::size_t length, bool recover,
                                                          BatchWriter& out) {
    const bool crlf = q[-2] == kCr;  // q[-1] is the LF of the line before
    const std::size_t fixed = (kOther ? 19 : 10) + (crlf ? 1 : 0);  // all but the offset
    if (length <= fixed || length > fixed + 16) return q;
    const std::size_t digits = length - fixed;
    const unsigned offsetDigits = (1u << digits) - 1;
    const unsigned shift = static_cast<unsigned>(4 * (16 - digits));
    const std::size_t end = digits + (kOther ? 18 : 9);  // where the line end starts
    // The line end as two bytes read at once (LF and whatever follows it, for an LF alone).
    const unsigned endBytes = crlf ? 0x0A0Du : 0x000Au;
    const unsigned endMask = crlf ? 0xFFFFu : 0x00FFu;
    // Every byte read lies within the line or the 16 bytes from its start, and one byte past an
    // LF alone.
    const std::size_t reach = std::max<std::size_t>(16, length + 1);
    // Only where the next two lines end at the stride: otherwise the first line or pair would
    // stop the wide reading before it paid for setting itself up.
    if constexpr (!std::is_same_v<decltype(kWide), std::nullptr_t>) {
        if (length <= 32 && e - q >= 64 && q[length - 1] == kLf && q[2 * length - 1] == kLf)
            q = kWide(q, e, length, digits, crlf, recover, kOther, out);
    }
    // Without the other field, eight '0's stand in for it.
    constexpr uint64_t kNoOther = 0x3030303030303030ull;
    while (static_cast<std::size_t>(e - q) >= reach && out.Room()) {
        const __m128i offsetText = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i dataText =
            _mm_set_epi64x(static_cast<long long>(kOther ? Load8(q + digits + 10) : kNoOther),
                           static_cast<long long>(Load8(q + digits + 1)));
        unsigned lineEnd;
        std::memcpy(&lineEnd, q + end, 2);
        lineEnd &= endMask;
        // Every test at once, without a branch for each.
        const unsigned ok =
            unsigned{(HexDigitMask(offsetText) & offsetDigits) == offsetDigits} &
            unsigned{HexDigitMask(dataText) == 0xFFFF} & unsigned{q[digits] == '\t'} &
            unsigned{!kOther || q[digits + 9] == '\t'} & unsigned{lineEnd == endBytes};
        if (!ok) break;
        const uint64_t data = DigitPairs(dataText);
        const uint32_t first = __builtin_bswap32(static_cast<uint32_t>(data));
        const uint32_t second = __builtin_bswap32(static_cast<uint32_t>(data >> 32));
        if (kOther)
            out.Put(__builtin_bswap64(DigitPairs(offsetText)) >> shift, recover ? second : first,
                    recover ? first : second);
        else
            out.Put(__builtin_bswap64(DigitPairs(offsetText)) >> shift, first, 0);
        q += length;
    }
    return q;
}

// The reading of the kernels with 128-bit registers and wider: the usual line with recovery data
// by FastRecordWithOther8, then the lines of its length after it by SameLengthLines (with the
// wide stage, when given); every other line of the shape by FastRecord.
template <auto kWide>
[[gnu::always_inline]] inline const char* ReadWithRegisters(const char* q, const char* const e,
                                                            bool recover, const RecordShape& shape,
                                                            RecordBatch& batch, uint64_t& lines) {
    BatchWriter out(batch, lines);
    if (shape.withOther && shape.dataLength == 8) {
        PatchRecord record;
        while (out.Room()) {
            const char* next = FastRecordWithOther8(q, e, recover, record);
            if (!next) next = FastRecord<true>(q, e, recover, shape, record);
            if (!next) break;
            out.Put(record.offset, record.value, record.other);
            const std::size_t length = static_cast<std::size_t>(next - q);
            q = SameLengthLines<kWide>(next, e, length, recover, out);
        }
    } else if (!shape.withOther && shape.dataLength == 8 && !recover) {
        // The usual line without recovery data, and the lines of its length after it.
        PatchRecord record;
        while (out.Room()) {
            const char* const next = FastRecord<true>(q, e, recover, shape, record);
            if (!next) break;
            out.Put(record.offset, record.value, 0);
            const std::size_t length = static_cast<std::size_t>(next - q);
            q = SameLengthLines<kWide, false>(next, e, length, recover, out);
        }
    }
    q = FastRecords<true>(q, e, recover, shape, out);
    out.Done();
    return q;
}
#endif

}  // namespace tandel::kernel
