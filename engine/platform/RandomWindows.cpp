#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <chrono>
#include <cstdint>

#include "platform/Random.h"

namespace tandel::platform {

void RandomBytes(unsigned char* bytes, std::size_t n) {
    if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(n),
                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return;
    // No generator to be had: the clock and the process id still differ per attempt.
    uint64_t x =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::GetCurrentProcessId()) << 40);
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        bytes[i] = static_cast<unsigned char>(x >> 56);
    }
}

}  // namespace tandel::platform
