/*
 * Hashes bytes with seeded XXH3 and keeps their count beside the hash; digests can be compared
 * only when made with one seed.
 */
#include "Digest.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "platform/Random.h"

namespace tandel {

ChunkDigest DigestOf(const char* bytes, std::size_t n, uint64_t seed) {
    const XXH128_hash_t h = XXH3_128bits_withSeed(bytes, n, seed);
    return {h.low64, h.high64, n};
}

uint64_t RandomSeed() {
    uint64_t seed;
    platform::RandomBytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed);
    return seed;
}

}  // namespace tandel
