// The 512-bit kernel: the 128-bit one, with the lines of one length read two at a time in one
// 512-bit register and their digits put in place by one byte permutation (AVX-512 VBMI).

#include <immintrin.h>

#include <array>

#include "kernels/KernelParts.h"

namespace tandel {

namespace {

using kernel::BatchWriter;

// Digit values by the low 6 bits of a byte, which differ for '0'-'9', 'A'-'F' and 'a'-'f'; 0 for
// the other values, which the digit check has turned away.
constexpr std::array<uint8_t, 64> MakeDigitValues() {
    std::array<uint8_t, 64> t{};
    for (int c = 0; c < 10; ++c) t[('0' + c) & 0x3F] = static_cast<uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        t[('A' + c) & 0x3F] = static_cast<uint8_t>(10 + c);
        t[('a' + c) & 0x3F] = static_cast<uint8_t>(10 + c);
    }
    return t;
}
constexpr std::array<uint8_t, 64> kDigitValues = MakeDigitValues();

// The lines of one length, two at a time in one 64-byte register, for lines of length bytes (at
// most 32) whose offset has digits digits and that end with CR LF when crlf: both lines are
// checked against where their digits and separators must be, then one byte permutation puts the
// digits of each field where a multiply-and-add and a narrowing turn them into the record's
// little-endian numbers. Returns where it stopped: at a pair with a line of another shape, or
// less than 64 bytes before e.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] const char* Avx512Lines(
    const char* q, const char* const e, std::size_t length, std::size_t digits, bool crlf,
    bool recover, bool withOther, BatchWriter& writer) {
    // What each of the 64 bytes must be: a digit (digitBits), or the separator or line end at
    // punct (punctBits); the bytes past the second line are free. Each line's 32 gathered bytes
    // as the layout's source gives them.
    const kernel::LineLayout layout = kernel::MakeLineLayout(digits, crlf, recover, withOther);
    uint8_t punct[64] = {};
    uint8_t gather[64] = {};
    uint64_t digitBits = 0, punctBits = 0, keep = 0;
    for (std::size_t line = 0; line < 2; ++line) {
        const std::size_t at = line * length;
        digitBits |= uint64_t{layout.digitBits} << at;
        punctBits |= uint64_t{layout.punctBits} << at;
        std::copy(layout.punct, layout.punct + length, punct + at);
        for (std::size_t i = 0; i < 32; ++i) {
            if (layout.source[i] < 0) continue;
            gather[32 * line + i] = static_cast<uint8_t>(at + layout.source[i]);
            keep |= uint64_t{1} << (32 * line + i);
        }
    }
    const __m512i punctBytes = _mm512_loadu_si512(punct);
    const __m512i gatherIndex = _mm512_loadu_si512(gather);
    const __m512i digitValues = _mm512_loadu_si512(kDigitValues.data());
    const __m512i zero = _mm512_set1_epi8('0'), ten = _mm512_set1_epi8(10);
    const __m512i caseBit = _mm512_set1_epi8(0x20), a = _mm512_set1_epi8('a');
    const __m512i six = _mm512_set1_epi8(6);
    const __m512i pairWeights =
        _mm512_set1_epi16(0x0110);  // 16 for the first digit, 1 for the second
    BatchWriter out = writer;
    while (e - q >= 64 && out.Room(2)) {
        const __m512i text = _mm512_loadu_si512(q);
        const __mmask64 digitMask =
            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(text, zero), ten) |
            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(_mm512_or_si512(text, caseBit), a), six);
        const __mmask64 punctMask = _mm512_cmpeq_epi8_mask(text, punctBytes);
        if (((digitMask & digitBits) != digitBits) | ((punctMask & punctBits) != punctBits)) break;
        const __m512i picked = _mm512_maskz_permutexvar_epi8(keep, gatherIndex, text);
        const __m512i nibbles = _mm512_maskz_permutexvar_epi8(keep, picked, digitValues);
        const __m256i bytes =
            _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, _mm512_maddubs_epi16(nibbles, pairWeights));
        unsigned char numbers[32];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(numbers), bytes);
        for (std::size_t half = 0; half < 2; ++half) {
            uint64_t offset;
            uint32_t value, other;
            std::memcpy(&offset, numbers + 16 * half, 8);
            std::memcpy(&value, numbers + 16 * half + 8, 4);
            std::memcpy(&other, numbers + 16 * half + 12, 4);
            out.Put(offset, value, other);
        }
        q += 2 * length;
    }
    writer = out;
    return q;
}

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] const char* ReadAvx512(const char* q, const char* e,
                                                                      bool recover,
                                                                      const RecordShape& shape,
                                                                      RecordBatch& batch,
                                                                      uint64_t& lines) {
    return kernel::ReadWithRegisters<Avx512Lines>(q, e, recover, shape, batch, lines);
}

bool HasAvx512Vbmi() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}

}  // namespace

const LineKernel kAvx512Kernel{"avx512", HasAvx512Vbmi, ReadAvx512};

}  // namespace tandel
