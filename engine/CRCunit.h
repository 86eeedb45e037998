// The standard CRC-32 (IEEE 802.3, zip): polynomial 0xEDB88320, initial 0xFFFFFFFF, final
// complement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tandel {

class EventPacer;

// Fills the lookup table; called once at start-up (the other routines also build it when needed).
void BuildCrc32Table();
// Updates crc (the running register, not complemented) with length bytes of buffer.
uint32_t Crc32Update(uint32_t crc, const void* buffer, std::size_t length);
// The CRC-32 of the whole file; a pacer, when given, processes events and may cancel the pass.
uint32_t FileCrc32(const std::string& path, EventPacer* pacer = nullptr);
// Processes events, then returns FileCrc32 as upper-case hexadecimal without leading zeros.
std::string FileCrcText(const std::string& path, EventPacer& pacer);

// The implementations Crc32Update chooses from at run time, for tests and benchmarks.
enum class CrcPath { Portable, Clmul, Vclmul };
// True when this processor can run the path.
bool CrcPathAvailable(CrcPath path);
// Crc32Update through one given path (which must be available).
uint32_t Crc32UpdateVia(CrcPath path, uint32_t crc, const void* buffer, std::size_t length);

}  // namespace tandel
