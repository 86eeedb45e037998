#include "PatchParts.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "IoBuffer.h"

namespace tandel {

std::vector<int64_t> PatchPartStarts(const File& file, int64_t begin, uint64_t partBytes,
                                     unsigned maxParts) {
    if (maxParts == 0) maxParts = std::min(std::thread::hardware_concurrency(), 8u);
    FileInfo info{};
    std::vector<int64_t> starts{begin};
    if (maxParts < 2 || partBytes == 0 || begin < 0 || !InfoOf(file, info) ||
        info.kind != FileInfo::Kind::Regular || info.size <= begin)
        return starts;
    const int64_t size = info.size;
    const uint64_t length = static_cast<uint64_t>(size - begin);
    const uint64_t parts = std::min<uint64_t>(maxParts, length / partBytes);
    if (parts < 2) return starts;
    // The offsets past the first line end at or after each even cut; a cut with no line end in
    // the 64 KiB after it is left out.
    constexpr std::size_t kProbe = std::size_t{64} << 10;
    std::unique_ptr<char[]> probe(new char[kProbe]);
    for (uint64_t k = 1; k < parts; ++k) {
        const int64_t at = begin + static_cast<int64_t>(length / parts * k);
        if (at < starts.back()) continue;
        const std::size_t got = PreadUpTo(file, probe.get(), kProbe, at);
        const void* lf = std::memchr(probe.get(), '\n', got);
        if (!lf) continue;
        const int64_t start = at + (static_cast<const char*>(lf) - probe.get()) + 1;
        if (start >= size) break;
        starts.push_back(start);
    }
    return starts;
}

namespace {

void CountIn(const uint8_t* p, std::size_t n, LineEnds& ends) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Each byte lane counts its matches, -1 a match, for up to 255 rounds; the lanes are then
    // summed.
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        __m128i crs = zero, lfs = zero;
        for (int round = 0; round < 255 && i + 16 <= n; ++round, i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            crs = _mm_sub_epi8(crs, _mm_cmpeq_epi8(bytes, cr));
            lfs = _mm_sub_epi8(lfs, _mm_cmpeq_epi8(bytes, lf));
        }
        const __m128i crSums = _mm_sad_epu8(crs, zero), lfSums = _mm_sad_epu8(lfs, zero);
        ends.cr += static_cast<uint64_t>(_mm_cvtsi128_si32(crSums)) +
                   static_cast<uint64_t>(_mm_extract_epi16(crSums, 4));
        ends.lf += static_cast<uint64_t>(_mm_cvtsi128_si32(lfSums)) +
                   static_cast<uint64_t>(_mm_extract_epi16(lfSums, 4));
    }
#endif
    for (; i < n; ++i) {
        ends.cr += p[i] == '\r';
        ends.lf += p[i] == '\n';
    }
}

}  // namespace

bool CountLineEnds(const File& file, int64_t begin, int64_t end, LineEnds& ends) {
    ends = LineEnds{};
    const IoBuffer buffer;
    try {
        while (begin < end) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<int64_t>(static_cast<int64_t>(IoBuffer::kSize), end - begin));
            const std::size_t got = PreadUpTo(file, buffer.get(), want, begin);
            if (got == 0) return false;
            CountIn(buffer.get(), got, ends);
            begin += static_cast<int64_t>(got);
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void ReadInParts(std::size_t parts,
                 const std::function<bool(std::size_t, const std::atomic<bool>&)>& read) {
    std::unique_ptr<std::atomic<bool>[]> abandon(new std::atomic<bool>[parts]);
    for (std::size_t k = 0; k < parts; ++k) abandon[k].store(false);
    const auto readPart = [&](std::size_t k) {
        if (read(k, abandon[k]))
            for (std::size_t later = k + 1; later < parts; ++later)
                abandon[later].store(true, std::memory_order_relaxed);
    };
    std::vector<std::thread> workers;
    std::vector<std::size_t> here{0};  // parts read by this thread, in order
    for (std::size_t k = 1; k < parts; ++k) {
        try {
            workers.emplace_back(readPart, k);
        } catch (const std::system_error&) {
            here.push_back(k);  // no thread to be had: read it here after the first
        }
    }
    for (std::size_t k : here) readPart(k);
    for (std::thread& worker : workers) worker.join();
}

}  // namespace tandel
