// The state a caller keeps between runs: mode, difference list, ProceedFlag and the scan state.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace tandel {

// One differing 4-byte block, or one loaded patch record (then OldData is unused).
// Data values are the block's bytes read as a little-endian 32-bit number.
struct DiffRecord {
    uint64_t Offset;
    uint32_t NewData;
    uint32_t OldData;
};
static_assert(sizeof(DiffRecord) == 16);

// The difference list: records in chunks of fixed size, so that growing it never copies the
// records already stored and never holds more than one spare chunk.
class RecordList {
  public:
    static constexpr std::size_t kChunk = 1 << 17;
    static constexpr std::size_t kChunkBytes = kChunk * sizeof(DiffRecord);  // 2 MiB

    // Appends one record.
    void push_back(const DiffRecord& r) {
        if (size_ % kChunk == 0) chunks_.emplace_back(ChunkMemory::Allocate());
        chunks_[size_ / kChunk][size_ % kChunk] = r;
        ++size_;
    }
    // Record number i, first to last.
    const DiffRecord& operator[](std::size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
    DiffRecord& operator[](std::size_t i) { return chunks_[i / kChunk][i % kChunk]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Drops every record and frees their memory.
    void clear() {
        chunks_.clear();
        size_ = 0;
    }
    // Calls f(record) for every record, first to last.
    template <class F>
    void ForEach(F&& f) const {
        for (std::size_t c = 0; c * kChunk < size_; ++c) {
            std::size_t n = std::min(kChunk, size_ - c * kChunk);
            for (std::size_t i = 0; i < n; ++i) f(chunks_[c][i]);
        }
    }

  private:
    // A chunk's memory: mapped on a 2 MiB boundary so that the system can back it with one huge
    // page, which spares a page fault per 4 KiB while a long list is filled.
    struct ChunkMemory {
        static DiffRecord* Allocate() {
            const std::size_t span = 2 * kChunkBytes;
            void* m =
                ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m == MAP_FAILED) throw std::bad_alloc();
            auto* base = static_cast<char*>(m);
            const auto address = reinterpret_cast<std::uintptr_t>(base);
            const std::size_t head = (kChunkBytes - address % kChunkBytes) % kChunkBytes;
            if (head > 0) ::munmap(base, head);
            ::munmap(base + head + kChunkBytes, kChunkBytes - head);
            ::madvise(base + head, kChunkBytes, MADV_HUGEPAGE);
            return reinterpret_cast<DiffRecord*>(base + head);
        }
        void operator()(DiffRecord* p) const { ::munmap(p, kChunkBytes); }
    };

    std::vector<std::unique_ptr<DiffRecord[], ChunkMemory>> chunks_;
    std::size_t size_ = 0;
};

struct RunState {
    int RunMode = 0;       // 0 create, 1 apply
    RecordList DiffList;   // the difference list (scan result or loaded patch)
    int ProceedFlag = 0;   // 1: the next phase of a run may follow; 0: stopped or unusable
    int RecordLength = 4;  // bytes written per loaded record
    // Scan state.
    int BlockSize = 4;
    int64_t CommonLength = 0;
    uint64_t DiffCount = 0;
    uint8_t OriginalBlock[4] = {0, 0, 0, 0};
    uint8_t ModifiedBlock[4] = {0, 0, 0, 0};
    bool StopRequested = false;  // set by RequestStop, cleared when a run starts
};

// The stop request: a running scan ends after its current block, with the bar drawn full;
// a checksum pass that gets it cancels its run.
inline void RequestStop(RunState& state) {
    state.StopRequested = true;
}

}  // namespace tandel
