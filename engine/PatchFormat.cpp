#include "PatchFormat.h"

#include <bit>

namespace tandel {

std::size_t RecordTextLength(uint64_t offset, bool withOld) {
    const std::size_t digits =
        offset == 0 ? 1 : (static_cast<std::size_t>(std::bit_width(offset)) + 3) / 4;
    return digits + 1 + 8 + (withOld ? 1 + 8 : 0) + 2;
}

std::string FormatOffset(uint64_t offset) {
    char text[16];
    return std::string(text, PutOffset(text, offset));
}

std::string FormatData(uint32_t value) {
    char text[8];
    return std::string(text, PutData(text, value));
}

}  // namespace tandel
