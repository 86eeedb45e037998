// The difference list: the records of a scan or of a loaded patch, in memory or, for a long
// scan, partly in a nameless temporary file.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "FileIo.h"
#include "platform/Memory.h"

namespace tandel {

// One differing 4-byte block, or one loaded patch record (then OldData is unused).
// Data values are the block's bytes read as a little-endian 32-bit number.
struct DiffRecord {
    uint64_t Offset;
    uint32_t NewData;
    uint32_t OldData;
};
static_assert(sizeof(DiffRecord) == 16);

// A batch of records as three columns, record i being {offsets[i], newData[i], oldData[i]}: the
// form in which loops over many records compare and add several of them at once.
struct RecordColumns {
    const uint64_t* offsets;
    const uint32_t* newData;
    const uint32_t* oldData;
    std::size_t size;

    DiffRecord operator[](std::size_t i) const { return {offsets[i], newData[i], oldData[i]}; }
};

// The records of a difference list that went to a nameless temporary file (see
// OpenNamelessFile), so that a list of any length takes a fixed amount of memory. Records are
// gathered in a block in memory and written when it is full; they are read back in order, a block
// at a time.
//
// A block holds runs of records that follow each other 4 bytes apart: the first offset as the
// difference from where the block's previous run ended (from 0 for its first run) in zigzag
// form, 7 bits a byte, then the number of records in the run (4 bytes), then each record's
// NewData and OldData (4 bytes each, in the machine's byte order; NewData alone in a spill
// without old data). A run never goes past its block, so every block can be read alone; a
// stretch of adjacent differing blocks takes 8 bytes a record (4 without old data).
class RecordSpill {
  public:
    static constexpr std::size_t kMinBlock = 64;       // room for the longest run head and a record
    static constexpr std::size_t kMaxBlock = 1 << 20;  // bytes of a block at most

    // Opens the file in TemporaryFolder(); IoError on failure. Blocks take about blockBytes
    // (within kMinBlock to kMaxBlock). Without withOld, records read back with OldData 0.
    explicit RecordSpill(std::size_t blockBytes, bool withOld = true);

    // Appends one record; IoError when a full block cannot be written ("Disk full" for a full
    // folder), and then the record is not added.
    void Push(const DiffRecord& r) {
        if (r.Offset == runNext_ && runCount_ != 0 && used_ + dataBytes_ <= blockBytes_) {
            PutData(r);
            ++runCount_;
            std::memcpy(block_.get() + runHead_, &runCount_, 4);
            runNext_ += 4;
        } else {
            StartRun(r);
        }
    }
    // Appends the batch's records, as a call of Push(record) for each would.
    void Push(const RecordColumns& batch) {
        for (std::size_t i = 0; i < batch.size;) {
            Push(batch[i++]);
            // The records that go on with the open run and fit in the block, one after the other.
            const std::size_t most = std::min(batch.size - i, (blockBytes_ - used_) / dataBytes_);
            // Usually all of them: checked first in a loop without a branch, which the compiler
            // widens, then one by one when some record does not follow.
            const uint64_t* const offsets = batch.offsets + i;
            uint64_t astray = most > 0 ? offsets[0] ^ runNext_ : 0;
            for (std::size_t j = 1; j < most; ++j) astray |= (offsets[j] - offsets[j - 1]) ^ 4;
            std::size_t k = most;
            if (astray != 0)
                for (k = 0; k < most && offsets[k] == runNext_ + 4 * k;) ++k;
            if (k == 0) continue;
            const uint64_t next = runNext_ + 4 * k;
            unsigned char* const p = block_.get() + used_;
            if (dataBytes_ == 4) {
                std::memcpy(p, batch.newData + i, 4 * k);
            } else {
                for (std::size_t j = 0; j < k; ++j) {
                    std::memcpy(p + 8 * j, batch.newData + i + j, 4);
                    std::memcpy(p + 8 * j + 4, batch.oldData + i + j, 4);
                }
            }
            used_ += k * dataBytes_;
            runCount_ += static_cast<uint32_t>(k);
            std::memcpy(block_.get() + runHead_, &runCount_, 4);
            runNext_ = next;
            i += k;
        }
    }
    // Calls f(first, more, count) for every run of records, first to last, as
    // RecordList::ForEachRun does: count records follow first, each 4 bytes past the one before,
    // their data the 4-byte values at more, one after the other. Only a spill without old data
    // hands out runs; one with old data gives every record alone (count 0). IoError when the file
    // cannot be read.
    template <class F>
    void ForEachRun(F&& f) const {
        if (!written_.empty()) {
            std::unique_ptr<unsigned char[]> buffer(new unsigned char[blockBytes_]);
            for (const Written& w : written_) {
                ReadBlock(w, buffer.get());
                Decode(buffer.get(), w.bytes, f);
            }
        }
        Decode(block_.get(), used_, f);
    }
    // The number of records whose offset has each bit width (std::bit_width, 0 to 64).
    std::array<uint64_t, 65> OffsetWidths() const;
    // The memory the spill takes, in bytes.
    std::size_t MemoryBytes() const { return blockBytes_ + written_.capacity() * sizeof(Written); }

  private:
    struct Written {
        uint64_t position;  // where the block starts in the file
        std::size_t bytes;
    };
    static constexpr std::size_t kMaxRunHead = 10 + 4;

    void PutData(const DiffRecord& r) {
        std::memcpy(block_.get() + used_, &r.NewData, 4);
        if (dataBytes_ == 8) std::memcpy(block_.get() + used_ + 4, &r.OldData, 4);
        used_ += dataBytes_;
    }
    // Starts a run with r, after writing the block when r does not fit.
    void StartRun(const DiffRecord& r);
    // Counts the records of the open run in widths_, and closes it.
    void CloseRun();
    // Writes the block to the file and starts an empty one.
    void WriteBlock();
    void ReadBlock(const Written& w, unsigned char* buffer) const;

    template <class F>
    void Decode(const unsigned char* p, std::size_t n, F& f) const {
        const std::size_t step = dataBytes_;
        const bool withOld = step == 8;
        const unsigned char* const end = p + n;
        uint64_t next = 0;
        while (p < end) {
            uint64_t zigzag = 0;
            for (int shift = 0; shift < 64; shift += 7) {
                const unsigned char byte = *p++;
                zigzag |= uint64_t{byte & 0x7Fu} << shift;
                if ((byte & 0x80) == 0) break;
            }
            uint64_t offset = next + ((zigzag >> 1) ^ (0 - (zigzag & 1)));
            uint32_t count;
            std::memcpy(&count, p, 4);
            p += 4;
            if (!withOld) {
                // The run's data lie one after the other: handed out whole.
                DiffRecord first{offset, 0, 0};
                std::memcpy(&first.NewData, p, 4);
                f(static_cast<const DiffRecord&>(first), p + 4, count - 1);
                p += step * std::size_t{count};
                offset += 4 * uint64_t{count};
            } else {
                for (uint32_t k = 0; k < count; ++k, p += step, offset += 4) {
                    DiffRecord r{offset, 0, 0};
                    std::memcpy(&r.NewData, p, 4);
                    std::memcpy(&r.OldData, p + 4, 4);
                    f(static_cast<const DiffRecord&>(r), static_cast<const unsigned char*>(nullptr),
                      uint32_t{0});
                }
            }
            next = offset;
        }
    }

    File file_;
    std::size_t blockBytes_;
    std::size_t dataBytes_;  // a record's data bytes in a run: 8, or 4 without old data
    std::unique_ptr<unsigned char[]> block_;
    std::size_t used_ = 0;     // bytes of the block in use
    std::size_t runHead_ = 0;  // where the open run's count is in the block
    uint32_t runCount_ = 0;    // records in the open run; 0 when the block has none
    uint64_t runFirst_ = 0;    // the offset of its first record
    uint64_t runNext_ = 0;     // the offset that continues it; where the previous run ended
    uint64_t fileEnd_ = 0;     // bytes written to the file
    std::vector<Written> written_;
    std::array<uint64_t, 65> widths_{};  // of the records before the open run
};

// The memory that several record lists may take together. Lists count the chunks they take in
// it (RecordList::CountIn); a list that would pass the bound throws Passed instead.
class ListBudget {
  public:
    struct Passed {};

    explicit ListBudget(std::size_t bytes) : bytes_(bytes) {}
    // Counts n more bytes; false once the lists take more than the bound.
    bool Take(std::size_t n) { return used_.fetch_add(n, std::memory_order_relaxed) + n <= bytes_; }

  private:
    std::size_t bytes_;
    std::atomic<std::size_t> used_{0};
};

// The difference list: records in chunks of fixed size, so that growing it never copies the
// records already stored and never holds more than one spare chunk. Lists filled apart can be
// joined without copying (Append); a chunk before the last may then be only partly filled.
//
// A list that packs runs (a loaded patch's: no record has old data) keeps a run of records that
// follow each other 4 bytes apart as the run's first record, whose OldData field then holds the
// number of records that follow it, and the data of those records, four to a 16-byte cell: a
// contiguous patch takes 4 bytes a record instead of 16.
//
// A list told to spill (a creation scan's) keeps at most a given number of bytes of records in
// memory; when it would need more, every record it holds, and every record it is given after
// that, goes to a RecordSpill, and it is read back from there in order.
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
        if (spillAt_ != kNever) throw std::logic_error("PackRuns on a list that spills");
        packRuns_ = true;
    }
    bool PacksRuns() const { return packRuns_; }
    // Makes this empty list keep at most `bytes` of records in memory until clear(); beyond
    // that its records go to a nameless file in TemporaryFolder(), which is opened then. From
    // there on push_back throws IoError when the file cannot be written ("Disk full" in a full
    // folder), and reading the records throws IoError when it cannot be read. Not for a list that
    // packs runs (std::logic_error).
    void SpillBeyond(std::size_t bytes) {
        if (!empty()) throw std::logic_error("SpillBeyond on a list that holds records");
        if (packRuns_) throw std::logic_error("SpillBeyond on a list that packs runs");
        if (budget_) throw std::logic_error("SpillBeyond on a list that counts in a budget");
        spillAt_ = bytes / sizeof(DiffRecord);
        spillBytes_ = bytes;
    }
    // Counts the chunks the list holds, and every chunk it takes until clear() or CountIn(nullptr),
    // in budget (which must outlive that). A record that needs a chunk the budget has no room for
    // throws ListBudget::Passed, and the list stays as it was; so does CountIn when the chunks
    // held already pass it. Not for a list that spills (std::logic_error).
    void CountIn(ListBudget* budget) {
        if (!budget) {
            budget_ = nullptr;
            return;
        }
        if (spillAt_ != kNever) throw std::logic_error("CountIn on a list that spills");
        if (!budget->Take(chunks_.size() * kChunkBytes)) throw ListBudget::Passed{};
        budget_ = budget;
    }
    // Appends one record.
    [[gnu::always_inline]] void push_back(const DiffRecord& r) {
        if (packRuns_) {
            PushPacked(r);
        } else if (size_ < spillAt_) [[likely]] {
            if (fill_ == kChunk) NewChunk();
            last_[fill_++] = r;
        } else {
            PushSpilled(r);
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
        if (spillAt_ != kNever || other.spill_) {
            // Record by record, so that this list spills as it would have.
            other.ForEach([this](const DiffRecord& r) { push_back(r); });
            other.clear();
            return;
        }
        if (empty()) {
            *this = std::move(other);
            return;
        }
        CloseLast();
        other.CloseLast();
        for (Chunk& c : other.chunks_) chunks_.push_back(std::move(c));
        last_ = other.last_;
        fill_ = other.fill_;
        run_ = other.run_;
        runNext_ = other.runNext_;
        size_ += other.size_;
        largest_ = std::max(largest_, other.largest_);
        other.clear();
    }
    std::size_t size() const { return size_; }
    // The largest offset of any record; 0 for an empty list.
    uint64_t LargestOffset() const { return largest_; }
    // The memory the records take, in bytes.
    std::size_t MemoryBytes() const {
        return chunks_.size() * kChunkBytes + (spill_ ? spill_->MemoryBytes() : 0);
    }
    // The number of records whose offset has each bit width (std::bit_width, 0 to 64).
    std::array<uint64_t, 65> OffsetWidths() const {
        if (spill_) return spill_->OffsetWidths();
        std::array<uint64_t, 65> widths{};
        ForEach([&](const DiffRecord& r) { ++widths[std::bit_width(r.Offset)]; });
        return widths;
    }
    bool empty() const { return size_ == 0; }
    // Drops every record and frees their memory and any temporary file; the list no longer packs
    // runs, spills or counts its chunks in a budget.
    void clear() {
        chunks_.clear();
        spill_.reset();
        spillAt_ = kNever;
        spillBytes_ = 0;
        last_ = nullptr;
        fill_ = kChunk;
        run_ = nullptr;
        runNext_ = 0;
        size_ = 0;
        largest_ = 0;
        packRuns_ = false;
        budget_ = nullptr;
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
        if (spill_) {
            spill_->ForEachRun(f);
            return;
        }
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
    static constexpr std::size_t kNever = ~std::size_t{0};

    // A chunk's memory: mapped on a 2 MiB boundary so that the system can back it with one huge
    // page, which spares a page fault per 4 KiB while a long list is filled.
    struct ChunkMemory {
        static DiffRecord* Allocate() {
            return static_cast<DiffRecord*>(platform::AllocateAligned(kChunkBytes));
        }
        void operator()(DiffRecord* p) const { platform::ReleaseAligned(p, kChunkBytes); }
    };
    struct Chunk {
        std::unique_ptr<DiffRecord[], ChunkMemory> records;
        std::size_t cells = 0;  // cells in use; the last chunk's are fill_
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
                return;
            }
        }
        if (fill_ == kChunk) NewChunk();
        run_ = last_ + fill_++;
        *run_ = DiffRecord{r.Offset, r.NewData, 0};
        runNext_ = r.Offset + 4;
    }
    // Moves the records to a new spill, then adds r there; on failure the list stays as it was.
    void PushSpilled(const DiffRecord& r) {
        if (!spill_) [[unlikely]]
            BeginSpill();
        spill_->Push(r);
    }
    // Moves the records to a new spill; on failure the list stays as it was.
    void BeginSpill();
    // Stores the last chunk's figures in it, so that chunks can follow it.
    void CloseLast() {
        if (chunks_.empty()) return;
        chunks_.back().cells = fill_;
    }
    void NewChunk() {
        if (budget_ && !budget_->Take(kChunkBytes)) throw ListBudget::Passed{};
        CloseLast();
        chunks_.push_back({std::unique_ptr<DiffRecord[], ChunkMemory>(ChunkMemory::Allocate())});
        last_ = chunks_.back().records.get();
        fill_ = 0;
        run_ = nullptr;
    }
    void Take(RecordList& other) noexcept {
        chunks_ = std::move(other.chunks_);
        last_ = other.last_;
        fill_ = other.fill_;
        run_ = other.run_;
        runNext_ = other.runNext_;
        size_ = other.size_;
        largest_ = other.largest_;
        packRuns_ = other.packRuns_;
        spill_ = std::move(other.spill_);
        spillAt_ = other.spillAt_;
        spillBytes_ = other.spillBytes_;
        budget_ = other.budget_;
        other.clear();
    }
    std::size_t CellsOf(std::size_t c) const {
        return c + 1 == chunks_.size() ? fill_ : chunks_[c].cells;
    }
    std::vector<Chunk> chunks_;
    DiffRecord* last_ = nullptr;  // the last chunk's cells
    std::size_t fill_ = kChunk;   // cells in use in the last chunk; kChunk when there is none
    DiffRecord* run_ = nullptr;   // the first record of the open run, in the last chunk
    uint64_t runNext_ = 0;        // the offset that continues it
    std::size_t size_ = 0;
    uint64_t largest_ = 0;
    bool packRuns_ = false;
    std::size_t spillAt_ = kNever;  // records kept in memory at most
    std::size_t spillBytes_ = 0;
    std::unique_ptr<RecordSpill> spill_;
    ListBudget* budget_ = nullptr;  // counts the chunks taken, when set
};

inline constexpr std::size_t kScanMemory = std::size_t{32} << 20;
inline constexpr std::size_t kLoadMemory = std::size_t{64} << 20;

}  // namespace tandel
