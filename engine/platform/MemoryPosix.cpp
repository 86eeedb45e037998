#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/Memory.h"

namespace tandel::platform {

void* AllocateAligned(std::size_t bytes) {
    // Twice the size is mapped, and what lies outside the aligned part is given back.
    void* m =
        ::mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<char*>(m);
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    const std::size_t head = (bytes - address % bytes) % bytes;
    if (head > 0) ::munmap(base, head);
    ::munmap(base + head + bytes, bytes - head);
    ::madvise(base + head, bytes, MADV_HUGEPAGE);
    return base + head;
}

void ReleaseAligned(void* memory, std::size_t bytes) {
    ::munmap(memory, bytes);
}

}  // namespace tandel::platform
