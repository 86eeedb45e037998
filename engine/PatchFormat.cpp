/*
 * Builds record lines for data of 1 to 4 bytes, and single fields as strings, on the header's Put
 * functions.
 */
#include "PatchFormat.h"

#include <bit>

namespace tandel {

std::size_t FormatRecordOfLength(char* out, uint64_t offset, uint32_t newData, uint32_t oldData,
                                 std::size_t length) {
    if (length == 4) return FormatRecord(out, offset, newData, oldData, true);
    char* p = PutOffset(out, offset);
    for (const uint32_t value : {newData, oldData}) {
        *p++ = '\t';
        // Most significant byte first: length 2 and value 0x1234 give "12", then "34".
        for (std::size_t byte = length; byte-- > 0;)
            p = PutByte(p, static_cast<uint8_t>(value >> (8 * byte)));
    }
    p[0] = '\r';
    p[1] = '\n';
    return static_cast<std::size_t>(p + 2 - out);
}

std::size_t RecordTextLength(uint64_t offset, bool withOld) {
    const std::size_t digits =
        offset == 0 ? 1 : (static_cast<std::size_t>(std::bit_width(offset)) + 3) / 4;
    // Offset 0x1A3 has 9 bits, so 3 digits, and 14 characters without old data.
    return digits + 1 + 8 + (withOld ? 1 + 8 : 0) + 2;
}

// PutOffset stores 16 characters even for a short offset, hence the full-size array.
std::string FormatOffset(uint64_t offset) {
    char text[16];
    return std::string(text, PutOffset(text, offset));
}

std::string FormatData(uint32_t value) {
    char text[8];
    return std::string(text, PutData(text, value));
}

}  // namespace tandel
