#include "PatchFormat.h"

#include <bit>

namespace tandel {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::size_t FormatRecord(char* out, uint64_t offset, uint32_t newData, uint32_t oldData,
                         bool withOld) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = kHexDigits[offset & 0xF];
        offset >>= 4;
    } while (offset != 0);
    char* p = out;
    while (n > 0) *p++ = digits[--n];
    auto put8 = [&p](uint32_t v) {
        for (int shift = 28; shift >= 0; shift -= 4) *p++ = kHexDigits[(v >> shift) & 0xF];
    };
    *p++ = '\t';
    put8(newData);
    if (withOld) {
        *p++ = '\t';
        put8(oldData);
    }
    *p++ = '\r';
    *p++ = '\n';
    return static_cast<std::size_t>(p - out);
}

std::size_t RecordTextLength(uint64_t offset, bool withOld) {
    const std::size_t digits =
        offset == 0 ? 1 : (static_cast<std::size_t>(std::bit_width(offset)) + 3) / 4;
    return digits + 1 + 8 + (withOld ? 1 + 8 : 0) + 2;
}

std::string FormatOffset(uint64_t offset) {
    char line[kMaxLine];
    std::size_t n = FormatRecord(line, offset, 0, 0, false);
    return std::string(line, n - 11);  // drop "\t00000000\r\n"
}

std::string FormatData(uint32_t value) {
    char line[kMaxLine];
    FormatRecord(line, 0, value, 0, false);
    return std::string(line + 2, 8);  // after "0\t"
}

uint32_t BlockValue(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace tandel
