#include <windows.h>

#include <cstdint>
#include <new>

#include "platform/Memory.h"

namespace tandel::platform {

void* AllocateAligned(std::size_t bytes) {
    // An aligned address inside a reservation of twice the size is found, the reservation given
    // back and the aligned part taken; another thread may take that address in between, so the
    // search is repeated a few times.
    for (int attempt = 0; attempt < 16; ++attempt) {
        void* probe = ::VirtualAlloc(nullptr, 2 * bytes, MEM_RESERVE, PAGE_NOACCESS);
        if (probe == nullptr) break;
        const auto address = reinterpret_cast<std::uintptr_t>(probe);
        const std::uintptr_t aligned = (address + bytes - 1) / bytes * bytes;
        ::VirtualFree(probe, 0, MEM_RELEASE);
        void* m = ::VirtualAlloc(reinterpret_cast<void*>(aligned), bytes, MEM_RESERVE | MEM_COMMIT,
                                 PAGE_READWRITE);
        if (m != nullptr) return m;  // zeroed by the system
    }
    throw std::bad_alloc();
}

void ReleaseAligned(void* memory, std::size_t) {
    ::VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace tandel::platform
