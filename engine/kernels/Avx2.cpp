// The 256-bit kernel: the 128-bit one, with the lines of one length read one at a time in one
// 256-bit register.

#include <immintrin.h>

#include "kernels/KernelParts.h"

namespace tandel {

namespace {

using kernel::BatchWriter;

// The lines of one length, one at a time in one 32-byte register, for lines of length bytes (at
// most 32) whose offset has digits digits, with the other field when withOther, and that end with
// CR LF when crlf: the line is checked
// against where its digits and separators must be, then a byte shuffle of each half of the
// register puts the digits of each field where a multiply-and-add and a narrowing turn them into
// the record's little-endian numbers. Returns where it stopped: at a line of another shape, or
// less than 32 bytes before e.
[[gnu::target("avx2")]] const char* Avx2Lines(const char* q, const char* const e,
                                              std::size_t length, std::size_t digits, bool crlf,
                                              bool recover, bool withOther, BatchWriter& writer) {
    const kernel::LineLayout layout = kernel::MakeLineLayout(digits, crlf, recover, withOther);
    const uint32_t digitBits = layout.digitBits, punctBits = layout.punctBits;
    // The shuffles that take the digits from the low and from the high half of the line; 0x80
    // gives a zero (a digit of the other half, or a missing leading digit).
    alignas(32) uint8_t fromLow[32], fromHigh[32];
    for (std::size_t i = 0; i < 32; ++i) {
        const int from = layout.source[i];
        fromLow[i] = from >= 0 && from < 16 ? static_cast<uint8_t>(from) : 0x80;
        fromHigh[i] = from >= 16 ? static_cast<uint8_t>(from - 16) : 0x80;
    }
    const __m256i punctBytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layout.punct));
    const __m256i lowIndex = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fromLow));
    const __m256i highIndex = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fromHigh));
    const __m256i zero = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9);
    const __m256i caseBit = _mm256_set1_epi8(0x20), a = _mm256_set1_epi8('a');
    const __m256i five = _mm256_set1_epi8(5), ten = _mm256_set1_epi8(10);
    const __m256i pairWeights = _mm256_set1_epi16(0x0110);
    BatchWriter out = writer;
    while (e - q >= 32 && out.Room()) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i fromZero = _mm256_sub_epi8(text, zero);
        const __m256i fromA = _mm256_sub_epi8(_mm256_or_si256(text, caseBit), a);
        const __m256i digit =
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, nine), fromZero),
                            _mm256_cmpeq_epi8(_mm256_min_epu8(fromA, five), fromA));
        const auto digitMask = static_cast<uint32_t>(_mm256_movemask_epi8(digit));
        const auto punctMask =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(text, punctBytes)));
        if (((digitMask & digitBits) != digitBits) | ((punctMask & punctBits) != punctBits)) break;
        // Each digit's value: a digit's distance from '0', or 10 more than a letter's from 'a',
        // whichever is less (the other is at least 0xD9 for a digit and 0x11 for a letter).
        const __m256i nibbles = _mm256_min_epu8(fromZero, _mm256_add_epi8(fromA, ten));
        const __m256i picked = _mm256_or_si256(
            _mm256_shuffle_epi8(_mm256_permute2x128_si256(nibbles, nibbles, 0x00), lowIndex),
            _mm256_shuffle_epi8(_mm256_permute2x128_si256(nibbles, nibbles, 0x11), highIndex));
        const __m256i words = _mm256_maddubs_epi16(picked, pairWeights);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const auto data = static_cast<uint64_t>(_mm256_extract_epi64(bytes, 2));
        out.Put(static_cast<uint64_t>(_mm256_extract_epi64(bytes, 0)), static_cast<uint32_t>(data),
                static_cast<uint32_t>(data >> 32));
        q += length;
    }
    writer = out;
    return q;
}

[[gnu::target("avx2")]] const char* ReadAvx2(const char* q, const char* e, bool recover,
                                             const RecordShape& shape, RecordBatch& batch,
                                             uint64_t& lines) {
    return kernel::ReadWithRegisters<Avx2Lines>(q, e, recover, shape, batch, lines);
}

bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace

const LineKernel kAvx2Kernel{"avx2", HasAvx2, ReadAvx2};

}  // namespace tandel
