// Texts of the patch format: "<offset>\t<new>[\t<old>]\r\n", upper-case hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tandel {

// The offset in upper-case hexadecimal, no leading zeros (a single 0 for 0).
std::string FormatOffset(uint64_t offset);
// A data value as exactly 8 upper-case hexadecimal digits.
std::string FormatData(uint32_t value);
// The 4 bytes of a block read as a little-endian 32-bit number.
uint32_t BlockValue(const uint8_t* bytes);
// Writes one record line with its CR LF into out; returns the number of characters written
// (at most kMaxLine).
inline constexpr std::size_t kMaxLine = 16 + 1 + 8 + 1 + 8 + 2;
std::size_t FormatRecord(char* out, uint64_t offset, uint32_t newData, uint32_t oldData,
                         bool withOld);
// The number of characters FormatRecord writes for a record at offset.
std::size_t RecordTextLength(uint64_t offset, bool withOld);

}  // namespace tandel
