// Texts of the patch format: "<offset>\t<new>[\t<old>]\r\n", upper-case hexadecimal.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tandel {

// The offset in upper-case hexadecimal, no leading zeros (a single 0 for 0).
std::string FormatOffset(uint64_t offset);
// A data value as exactly 8 upper-case hexadecimal digits.
std::string FormatData(uint32_t value);
// The 4 bytes of a block read as a little-endian 32-bit number.
inline uint32_t BlockValue(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The longest record line: 16 digits of offset, both data values, their TABs and CR LF.
inline constexpr std::size_t kMaxLine = 16 + 1 + 8 + 1 + 8 + 2;

namespace hex {

// Big-endian order: the most significant byte first in memory, as the digits are written.
inline uint64_t MostSignificantFirst(uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        // The bytes in the other order (compilers make one instruction of it).
        v = (v >> 32) | (v << 32);
        v = ((v >> 16) & 0x0000FFFF0000FFFFull) | ((v & 0x0000FFFF0000FFFFull) << 16);
        return ((v >> 8) & 0x00FF00FF00FF00FFull) | ((v & 0x00FF00FF00FF00FFull) << 8);
    }
    return v;
}

#if defined(__SSE2__)
// The 16 upper-case hexadecimal digits of the 8 bytes of x's low half, in their memory order.
inline __m128i Digits16(__m128i x) {
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), low);
    const __m128i nibbles = _mm_unpacklo_epi8(high, _mm_and_si128(x, low));
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '0' - 10));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
}
#else
// The 8 upper-case hexadecimal digits of v, most significant first, stored at out: every
// nibble gets a byte of its own, then all eight become digits at once.
inline void Put8(char* out, uint32_t v) {
    uint64_t x = v;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;  // byte i holds nibble i
    const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    x += 0x3030303030303030ull + letters * ('A' - '0' - 10);
    x = MostSignificantFirst(x);
    std::memcpy(out, &x, 8);
}
#endif

}  // namespace hex

// Writes the offset's digits, as few as possible (at least one), at out and returns the end;
// there must be room for 16 characters at out.
inline char* PutOffset(char* out, uint64_t offset) {
    const int width = std::bit_width(offset);
    const std::size_t digits = width == 0 ? 1 : static_cast<std::size_t>(width + 3) / 4;
    // All 16 digits are written with the offset's own ones first; the text ends after those.
    const uint64_t shifted = offset << (4 * (16 - digits));
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     hex::Digits16(_mm_cvtsi64_si128(
                         static_cast<long long>(hex::MostSignificantFirst(shifted)))));
#else
    hex::Put8(out, static_cast<uint32_t>(shifted >> 32));
    hex::Put8(out + 8, static_cast<uint32_t>(shifted));
#endif
    return out + digits;
}

// Writes a data value's 8 digits at out and returns the end.
inline char* PutData(char* out, uint32_t value) {
#if defined(__SSE2__)
    const uint64_t data = hex::MostSignificantFirst(uint64_t{value} << 32);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     hex::Digits16(_mm_cvtsi64_si128(static_cast<long long>(data))));
#else
    hex::Put8(out, value);
#endif
    return out + 8;
}

// Writes a byte's two digits at out and returns the end.
inline char* PutByte(char* out, uint8_t byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out[0] = kDigits[byte >> 4];
    out[1] = kDigits[byte & 0xF];
    return out + 2;
}

// Writes one record line with its CR LF into out; returns the number of characters written
// (at most kMaxLine). There must be room for kMaxLine characters at out.
inline std::size_t FormatRecord(char* out, uint64_t offset, uint32_t newData, uint32_t oldData,
                                bool withOld) {
    char* p = PutOffset(out, offset);
#if defined(__SSE2__)
    // The new and the old data's digits from one conversion.
    const uint64_t data = hex::MostSignificantFirst(uint64_t{newData} << 32 | oldData);
    const __m128i both = hex::Digits16(_mm_cvtsi64_si128(static_cast<long long>(data)));
    *p = '\t';
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 1), both);
    p += 9;
    if (withOld) {
        *p = '\t';
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 1), _mm_srli_si128(both, 8));
        p += 9;
    }
#else
    *p = '\t';
    p = PutData(p + 1, newData);
    if (withOld) {
        *p = '\t';
        p = PutData(p + 1, oldData);
    }
#endif
    p[0] = '\r';
    p[1] = '\n';
    return static_cast<std::size_t>(p + 2 - out);
}
// Writes one record line of length (1 to 4) bytes with both data fields and its CR LF into out;
// the number of characters written. There must be room for kMaxLine characters at out.
std::size_t FormatRecordOfLength(char* out, uint64_t offset, uint32_t newData, uint32_t oldData,
                                 std::size_t length);
// The number of characters FormatRecord writes for a record at offset.
std::size_t RecordTextLength(uint64_t offset, bool withOld);

}  // namespace tandel
