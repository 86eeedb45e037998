#include "CRCunit.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "EventPacer.h"
#include "FileIo.h"
#include "PatchFormat.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TANDEL_HAVE_CLMUL 1
#endif

namespace tandel {

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;

// Table[0] is the classic byte table; Table[1..7] extend it for eight bytes a step.
uint32_t gTable[8][256];
std::once_flag gTableOnce;

void FillTables() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
        gTable[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (int t = 1; t < 8; ++t)
            gTable[t][n] = (gTable[t - 1][n] >> 8) ^ gTable[0][gTable[t - 1][n] & 0xFF];
}

inline void EnsureTables() {
    std::call_once(gTableOnce, FillTables);
}

uint32_t UpdateBytes(uint32_t crc, const uint8_t* p, std::size_t n) {
    for (; n > 0; --n) crc = (crc >> 8) ^ gTable[0][(crc ^ *p++) & 0xFF];
    return crc;
}

// Eight bytes a step through the extended tables.
uint32_t UpdateSliced(uint32_t crc, const uint8_t* p, std::size_t n) {
    while (n >= 8) {
        uint32_t lo = (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24) ^
                      crc;
        crc = gTable[7][lo & 0xFF] ^ gTable[6][(lo >> 8) & 0xFF] ^ gTable[5][(lo >> 16) & 0xFF] ^
              gTable[4][lo >> 24] ^ gTable[3][p[4]] ^ gTable[2][p[5]] ^ gTable[1][p[6]] ^
              gTable[0][p[7]];
        p += 8;
        n -= 8;
    }
    return UpdateBytes(crc, p, n);
}

#ifdef TANDEL_HAVE_CLMUL

// x^n mod P in the bit-reflected form of the register (bit 31 is x^0).
constexpr uint32_t XPowModP(unsigned n) {
    uint32_t r = 0x80000000u;
    for (unsigned i = 0; i < n; ++i) r = (r & 1) ? (r >> 1) ^ kPoly : r >> 1;
    return r;
}

// A folding constant x^n mod P placed for a 64 x 64 bit carry-less multiply of reflected
// operands; the product of reflected values comes out one degree short, so n is one less than
// the distance folded over.
constexpr uint64_t FoldConstant(unsigned distanceBits) {
    return static_cast<uint64_t>(XPowModP(distanceBits - 1)) << 32;
}

// Replaces x by a 128-bit value congruent to x * x^distance, where the constants k carry the
// high-degree half (the low quadword) and the low-degree half (the high quadword).
__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Folds four 16-byte lanes at a time over the buffer, down to one 16-byte value whose CRC
// (register started at zero) is the CRC of everything folded; the tail goes through the tables.
__attribute__((target("pclmul,sse2"))) uint32_t UpdateClmul(uint32_t crc, const uint8_t* p,
                                                            std::size_t n) {
    if (n < 128) return UpdateSliced(crc, p, n);
    const __m128i k4 = _mm_set_epi64x(static_cast<long long>(FoldConstant(512)),
                                      static_cast<long long>(FoldConstant(512 + 64)));
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(FoldConstant(128)),
                                      static_cast<long long>(FoldConstant(128 + 64)));
    __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    x0 = _mm_xor_si128(x0, _mm_cvtsi32_si128(static_cast<int>(crc)));
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = _mm_xor_si128(Fold(x0, k4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x1 = _mm_xor_si128(Fold(x1, k4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x2 = _mm_xor_si128(Fold(x2, k4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x3 = _mm_xor_si128(Fold(x3, k4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
        p += 64;
        n -= 64;
    }
    x1 = _mm_xor_si128(Fold(x0, k1), x1);
    x2 = _mm_xor_si128(Fold(x1, k1), x2);
    x3 = _mm_xor_si128(Fold(x2, k1), x3);
    while (n >= 16) {
        x3 = _mm_xor_si128(Fold(x3, k1), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        n -= 16;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x3);
    return UpdateBytes(UpdateSliced(0, rest, 16), p, n);
}

#define TANDEL_VCLMUL __attribute__((target("vpclmulqdq,avx2,pclmul"), always_inline))

TANDEL_VCLMUL inline __m256i Load256(const uint8_t* q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// Fold for two 16-byte lanes at once.
TANDEL_VCLMUL inline __m256i Fold256(__m256i x, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                            _mm256_clmulepi64_epi128(x, k, 0x11));
}

// The same folding with 256-bit registers: eight 16-byte lanes, 128 bytes a step.
__attribute__((target("vpclmulqdq,avx2,pclmul"))) uint32_t UpdateVclmul(uint32_t crc,
                                                                        const uint8_t* p,
                                                                        std::size_t n) {
    if (n < 256) return UpdateClmul(crc, p, n);
    const __m256i k8 = _mm256_set_epi64x(static_cast<long long>(FoldConstant(1024)),
                                         static_cast<long long>(FoldConstant(1024 + 64)),
                                         static_cast<long long>(FoldConstant(1024)),
                                         static_cast<long long>(FoldConstant(1024 + 64)));
    __m256i y0 = _mm256_xor_si256(Load256(p),
                                  _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m256i y1 = Load256(p + 32), y2 = Load256(p + 64), y3 = Load256(p + 96);
    p += 128;
    n -= 128;
    while (n >= 128) {
        y0 = _mm256_xor_si256(Fold256(y0, k8), Load256(p));
        y1 = _mm256_xor_si256(Fold256(y1, k8), Load256(p + 32));
        y2 = _mm256_xor_si256(Fold256(y2, k8), Load256(p + 64));
        y3 = _mm256_xor_si256(Fold256(y3, k8), Load256(p + 96));
        p += 128;
        n -= 128;
    }
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(FoldConstant(128)),
                                      static_cast<long long>(FoldConstant(128 + 64)));
    const __m128i lanes[8] = {_mm256_castsi256_si128(y0), _mm256_extracti128_si256(y0, 1),
                              _mm256_castsi256_si128(y1), _mm256_extracti128_si256(y1, 1),
                              _mm256_castsi256_si128(y2), _mm256_extracti128_si256(y2, 1),
                              _mm256_castsi256_si128(y3), _mm256_extracti128_si256(y3, 1)};
    __m128i x = lanes[0];
    for (int i = 1; i < 8; ++i) x = _mm_xor_si128(Fold(x, k1), lanes[i]);
    while (n >= 16) {
        x = _mm_xor_si128(Fold(x, k1), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        n -= 16;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return UpdateBytes(UpdateSliced(0, rest, 16), p, n);
}

bool HaveVclmul() {
    static const bool have = __builtin_cpu_supports("vpclmulqdq") &&
                             __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
    return have;
}

bool HaveClmul() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return have;
}

#endif

}  // namespace

void BuildCrc32Table() {
    EnsureTables();
}

uint32_t Crc32Update(uint32_t crc, const void* buffer, std::size_t length) {
    if (buffer == nullptr || length == 0) return crc;
    EnsureTables();
    auto* p = static_cast<const uint8_t*>(buffer);
#ifdef TANDEL_HAVE_CLMUL
    if (HaveVclmul()) return UpdateVclmul(crc, p, length);
    if (HaveClmul()) return UpdateClmul(crc, p, length);
#endif
    return UpdateSliced(crc, p, length);
}

bool CrcPathAvailable(CrcPath path) {
    switch (path) {
        case CrcPath::Portable:
            return true;
#ifdef TANDEL_HAVE_CLMUL
        case CrcPath::Clmul:
            return HaveClmul();
        case CrcPath::Vclmul:
            return HaveVclmul();
#endif
        default:
            return false;
    }
}

uint32_t Crc32UpdateVia(CrcPath path, uint32_t crc, const void* buffer, std::size_t length) {
    if (buffer == nullptr || length == 0) return crc;
    EnsureTables();
    auto* p = static_cast<const uint8_t*>(buffer);
#ifdef TANDEL_HAVE_CLMUL
    if (path == CrcPath::Vclmul) return UpdateVclmul(crc, p, length);
    if (path == CrcPath::Clmul) return UpdateClmul(crc, p, length);
#endif
    return UpdateSliced(crc, p, length);
}

uint32_t FileCrc32(const std::string& path, EventPacer* pacer) {
    // 128 KiB keeps the buffer in the processor's cache between the read and the checksum, and
    // keeps each read short, so events are processed in time even on a slow disk.
    constexpr std::size_t kBuffer = 128 * 1024;
    File file = OpenForRead(path);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBuffer]);
    uint32_t crc = 0xFFFFFFFFu;
    for (;;) {
        std::size_t got = ReadUpTo(file, buffer.get(), kBuffer);
        if (got == 0) break;
        crc = Crc32Update(crc, buffer.get(), got);
        if (pacer) pacer->TickOrCancel();
    }
    file.Close();
    return crc ^ 0xFFFFFFFFu;
}

std::string FileCrcText(const std::string& path, EventPacer& pacer) {
    if (pacer.Process()) throw RunCancelled{};
    return FormatOffset(FileCrc32(path, &pacer));
}

}  // namespace tandel
