#include "PatchFormat.h"

#include <bit>

namespace tandel {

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

}  // namespace tandel
