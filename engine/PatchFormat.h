// Texts of the patch format: "<offset>\t<new>[\t<old>]\r\n", upper-case hexadecimal.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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

// The 8 upper-case hexadecimal digits of v, most significant first, stored at out. Every nibble
// gets a byte of its own, then all eight become digits at once.
inline void PutHex8(char* out, uint32_t v) {
    uint64_t x = v;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;  // byte i holds nibble i
    const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    x += 0x3030303030303030ull + letters * ('A' - '0' - 10);
    if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
    std::memcpy(out, &x, 8);
}

// Writes one record line with its CR LF into out; returns the number of characters written
// (at most kMaxLine). There must be room for kMaxLine characters at out.
inline constexpr std::size_t kMaxLine = 16 + 1 + 8 + 1 + 8 + 2;
inline std::size_t FormatRecord(char* out, uint64_t offset, uint32_t newData, uint32_t oldData,
                                bool withOld) {
    const int width = std::bit_width(offset);
    const std::size_t digits = width == 0 ? 1 : static_cast<std::size_t>(width + 3) / 4;
    // All 16 digits with the offset's own ones first; the line goes on after those.
    const uint64_t shifted = offset << (4 * (16 - digits));
    PutHex8(out, static_cast<uint32_t>(shifted >> 32));
    PutHex8(out + 8, static_cast<uint32_t>(shifted));
    char* p = out + digits;
    *p = '\t';
    PutHex8(p + 1, newData);
    p += 9;
    if (withOld) {
        *p = '\t';
        PutHex8(p + 1, oldData);
        p += 9;
    }
    p[0] = '\r';
    p[1] = '\n';
    return static_cast<std::size_t>(p + 2 - out);
}
// The number of characters FormatRecord writes for a record at offset.
std::size_t RecordTextLength(uint64_t offset, bool withOld);

}  // namespace tandel
