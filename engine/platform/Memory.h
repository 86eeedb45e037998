// Memory from the system, for the difference list's chunks.
#pragma once

#include <cstddef>

namespace tandel::platform {

// bytes bytes of zeroed memory aligned to bytes (a power of two), so that the system can back a
// chunk of 2 MiB with one huge page; std::bad_alloc when there is none.
void* AllocateAligned(std::size_t bytes);
// Gives back memory from AllocateAligned with the same size.
void ReleaseAligned(void* memory, std::size_t bytes);

}  // namespace tandel::platform
