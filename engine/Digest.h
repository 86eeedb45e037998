// Digests of pieces of a file, to prove a second reading of them equal to the first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tandel {

// A 128-bit digest of some bytes, keyed by a seed that each reading draws anew (XXH3), and their
// number.
struct ChunkDigest {
    uint64_t low = 0;
    uint64_t high = 0;
    std::size_t bytes = 0;
    bool operator==(const ChunkDigest&) const = default;
};

ChunkDigest DigestOf(const char* bytes, std::size_t n, uint64_t seed);
// A seed no one can know beforehand, from the system's randomness.
uint64_t RandomSeed();

}  // namespace tandel
