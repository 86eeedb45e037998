// The state a caller keeps between runs: mode, difference list, ProceedFlag and the scan state.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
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
// records already stored and never holds more than one spare chunk. Lists filled apart can be
// joined without copying (Append); a chunk before the last may then be only partly filled.
//
// A list that packs runs (a loaded patch's: no record has old data) keeps a run of records that
// follow each other 4 bytes apart as the run's first record, whose OldData field then holds the
// number of records that follow it, and the data of those records, four to a 16-byte cell: a
// contiguous patch takes 4 bytes a record instead of 16.
class RecordList {
  public:
    static constexpr std::size_t kChunk = 1 << 17;  // 16-byte cells a chunk
    static constexpr std::size_t kChunkBytes = kChunk * sizeof(DiffRecord);  // 2 MiB

    RecordList() = default;
    // A moved-from list is left empty, as clear() leaves it.
    RecordList(RecordList&& other) noexcept { Take(other); }
    RecordList& operator=(RecordList&& other) noexcept {
        if (this != &other) {
            clear();
            Take(other);
        }
        return *this;
    }

    // Makes this empty list pack runs until clear(); every record it is given must then have
    // OldData 0 (std::logic_error otherwise), and reads back with OldData 0.
    void PackRuns() {
        if (!empty()) throw std::logic_error("PackRuns on a list that holds records");
        packRuns_ = true;
    }
    bool PacksRuns() const { return packRuns_; }
    // Appends one record.
    void push_back(const DiffRecord& r) {
        if (packRuns_) {
            PushPacked(r);
        } else {
            if (fill_ == kChunk) NewChunk();
            last_[fill_++] = r;
        }
        ++size_;
        largest_ = std::max(largest_, r.Offset);
    }
    // Moves every record of other to the end of this list, in their order; other is left empty.
    // Both lists must pack runs alike (std::logic_error otherwise).
    void Append(RecordList&& other) {
        if (other.empty()) return;
        if (packRuns_ != other.packRuns_)
            throw std::logic_error("Append of lists that do not pack runs alike");
        if (empty()) {
            *this = std::move(other);
            return;
        }
        CloseLast();
        other.CloseLast();
        for (Chunk& c : other.chunks_) chunks_.push_back(std::move(c));
        last_ = other.last_;
        fill_ = other.fill_;
        lastCount_ = other.lastCount_;
        run_ = other.run_;
        runNext_ = other.runNext_;
        size_ += other.size_;
        largest_ = std::max(largest_, other.largest_);
        other.clear();
    }
    // Record number i, first to last (found by a walk through the chunks).
    DiffRecord operator[](std::size_t i) const { return At(i); }
    std::size_t size() const { return size_; }
    // The largest offset of any record; 0 for an empty list.
    uint64_t LargestOffset() const { return largest_; }
    // The memory the records take, in bytes.
    std::size_t MemoryBytes() const { return chunks_.size() * kChunkBytes; }
    bool empty() const { return size_ == 0; }
    // Drops every record and frees their memory; the list no longer packs runs.
    void clear() {
        chunks_.clear();
        last_ = nullptr;
        fill_ = kChunk;
        lastCount_ = 0;
        run_ = nullptr;
        runNext_ = 0;
        size_ = 0;
        largest_ = 0;
        packRuns_ = false;
    }
    // Calls f(record) for every record, first to last.
    template <class F>
    void ForEach(F&& f) const {
        ForEachRun([&](const DiffRecord& first, const unsigned char* more, uint32_t count) {
            f(first);
            for (uint32_t k = 0; k < count; ++k)
                f(DiffRecord{first.Offset + 4 * (uint64_t{k} + 1), RunValue(more, k), 0});
        });
    }

    // Calls f(first, more, count) for every run of records, first to last: first is the run's
    // first record, and count (0 in a list that does not pack runs) records follow it, each 4
    // bytes past the one before, whose data are RunValue(more, 0) to RunValue(more, count - 1)
    // (4 bytes each, in the machine's byte order, one after the other).
    template <class F>
    void ForEachRun(F&& f) const {
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            const DiffRecord* cells = chunks_[c].records.get();
            const std::size_t n = CellsOf(c);
            if (!packRuns_) {
                for (std::size_t i = 0; i < n; ++i) f(cells[i], nullptr, uint32_t{0});
                continue;
            }
            for (std::size_t i = 0; i < n;) {
                const DiffRecord& head = cells[i];
                const uint32_t follow = head.OldData;
                f(DiffRecord{head.Offset, head.NewData, 0},
                  reinterpret_cast<const unsigned char*>(cells + i + 1), follow);
                i += 1 + (std::size_t{follow} + 3) / 4;
            }
        }
    }
    // The data of record k of a run's following records (see ForEachRun).
    static uint32_t RunValue(const unsigned char* more, std::size_t k) {
        uint32_t v;
        std::memcpy(&v, more + 4 * k, 4);
        return v;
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
    struct Chunk {
        std::unique_ptr<DiffRecord[], ChunkMemory> records;
        std::size_t cells = 0;  // cells in use; the last chunk's are fill_
        std::size_t count = 0;  // records held; the last chunk's are lastCount_ (or fill_)
    };

    void PushPacked(const DiffRecord& r) {
        if (r.OldData != 0) throw std::logic_error("a record with old data in a packed list");
        if (run_ != nullptr && r.Offset == runNext_) {
            const uint32_t follow = run_->OldData;
            if (follow % 4 != 0 || fill_ < kChunk) {
                if (follow % 4 == 0) ++fill_;  // a fresh cell for the next four
                auto* values = reinterpret_cast<unsigned char*>(last_ + fill_ - 1);
                std::memcpy(values + 4 * (follow % 4), &r.NewData, 4);
                run_->OldData = follow + 1;
                runNext_ += 4;
                ++lastCount_;
                return;
            }
        }
        if (fill_ == kChunk) NewChunk();
        run_ = last_ + fill_++;
        *run_ = DiffRecord{r.Offset, r.NewData, 0};
        runNext_ = r.Offset + 4;
        ++lastCount_;
    }
    // Stores the last chunk's figures in it, so that chunks can follow it.
    void CloseLast() {
        if (chunks_.empty()) return;
        chunks_.back().cells = fill_;
        chunks_.back().count = packRuns_ ? lastCount_ : fill_;
    }
    void NewChunk() {
        CloseLast();
        chunks_.push_back({std::unique_ptr<DiffRecord[], ChunkMemory>(ChunkMemory::Allocate())});
        last_ = chunks_.back().records.get();
        fill_ = 0;
        lastCount_ = 0;
        run_ = nullptr;
    }
    void Take(RecordList& other) noexcept {
        chunks_ = std::move(other.chunks_);
        last_ = other.last_;
        fill_ = other.fill_;
        lastCount_ = other.lastCount_;
        run_ = other.run_;
        runNext_ = other.runNext_;
        size_ = other.size_;
        largest_ = other.largest_;
        packRuns_ = other.packRuns_;
        other.clear();
    }
    std::size_t CellsOf(std::size_t c) const {
        return c + 1 == chunks_.size() ? fill_ : chunks_[c].cells;
    }
    std::size_t CountOf(std::size_t c) const {
        if (c + 1 < chunks_.size()) return chunks_[c].count;
        return packRuns_ ? lastCount_ : fill_;
    }
    DiffRecord At(std::size_t i) const {
        std::size_t c = 0;
        while (i >= CountOf(c)) i -= CountOf(c++);
        const DiffRecord* cells = chunks_[c].records.get();
        if (!packRuns_) return cells[i];
        for (std::size_t at = 0;; at += 1 + (std::size_t{cells[at].OldData} + 3) / 4) {
            const DiffRecord& head = cells[at];
            if (i == 0) return DiffRecord{head.Offset, head.NewData, 0};
            if (i <= head.OldData) {
                const auto* values = reinterpret_cast<const unsigned char*>(cells + at + 1);
                return DiffRecord{head.Offset + 4 * uint64_t{i}, RunValue(values, i - 1), 0};
            }
            i -= std::size_t{head.OldData} + 1;
        }
    }

    std::vector<Chunk> chunks_;
    DiffRecord* last_ = nullptr;  // the last chunk's cells
    std::size_t fill_ = kChunk;   // cells in use in the last chunk; kChunk when there is none
    std::size_t lastCount_ = 0;   // records in the last chunk of a list that packs runs
    DiffRecord* run_ = nullptr;   // the first record of the open run, in the last chunk
    uint64_t runNext_ = 0;        // the offset that continues it
    std::size_t size_ = 0;
    uint64_t largest_ = 0;
    bool packRuns_ = false;
};

struct RunState {
    int RunMode = 0;       // 0 create, 1 apply
    RecordList DiffList;   // the difference list (scan result or loaded patch)
    int ProceedFlag = 0;   // 1: the next phase of a run may follow; 0: stopped or unusable
    int RecordLength = 4;  // bytes written per loaded record
    // Every loaded record also keeps the data field the run does not write (its OldData): the
    // patch carries recovery data, so the target can be compared with both.
    bool BothFieldsLoaded = false;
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
