#include "PatchSource.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Compression.h"
#include "Digest.h"
#include "EventPacer.h"
#include "LineReader.h"
#include "PatchParts.h"
#include "RunError.h"

namespace tandel {

PatchChanged::PatchChanged() : RunError("The patch file changed while it was read") {}

class FirstReading;

namespace {

// A patch longer than this many bytes for each byte of the records' memory is not held: each of
// its lines, of at most 36 bytes (an offset of 16 digits, two data fields of 8, two TABs and
// CR LF), gives a record, and a record takes at least 4 bytes of the list.
constexpr uint64_t kPatchBytesPerListByte = 9;

// True when the batch's records (at least 1) each start at or past the end of the one before,
// length bytes long, and all lie below 2^62 (so that no end wraps round).
inline bool Ascending(const RecordColumns& batch, std::size_t length) {
    // Below 2^62, offsets[i] - offsets[i - 1] - length is exact as a signed number, and negative
    // (its top bit set) exactly when record i starts before the end of the one before. No
    // branch in the loops, which the compiler widens.
    const uint64_t* const offsets = batch.offsets;
    uint64_t high = 0, behind = 0;
    for (std::size_t i = 0; i < batch.size; ++i) high |= offsets[i];
    for (std::size_t i = 1; i < batch.size; ++i) behind |= offsets[i] - offsets[i - 1] - length;
    return high < uint64_t{1} << 62 && behind >> 63 == 0;
}

// Keeps the digest of every piece a part's reader reads.
class DigestRecorder : public ChunkCheck {
  public:
    DigestRecorder(uint64_t seed, std::vector<ChunkDigest>& digests)
        : seed_(seed), digests_(digests) {}
    void Chunk(const char* bytes, std::size_t n) override {
        digests_.push_back(DigestOf(bytes, n, seed_));
    }

  private:
    uint64_t seed_;
    std::vector<ChunkDigest>& digests_;
};

// Proves every piece a part's reader reads the same as the first reading read there, before any
// line of it is read; PatchChanged otherwise.
class DigestVerifier : public ChunkCheck {
  public:
    DigestVerifier(uint64_t seed, const std::vector<ChunkDigest>& digests)
        : seed_(seed), digests_(digests) {}
    void Chunk(const char* bytes, std::size_t n) override {
        if (next_ == digests_.size() || DigestOf(bytes, n, seed_) != digests_[next_])
            throw PatchChanged();
        ++next_;
    }
    // True when the second reading read every piece the first one did.
    bool AllSeen() const { return next_ == digests_.size(); }

  private:
    uint64_t seed_;
    const std::vector<ChunkDigest>& digests_;
    std::size_t next_ = 0;
};

// Where a part of the patch lies.
struct PartRange {
    int64_t begin = 0;
    int64_t end = -1;  // -1: up to the end of the file
};

// One part of the first reading, read by its own thread.
struct FirstPart {
    PartRange range;
    std::atomic<uint64_t> bytes{0};  // bytes read so far
    RecordStatus status = RecordStatus::Ok;
    LineProblem problem;
    uint64_t lines = 0;
    bool endsReading = false;  // a line that is not a record, a Ctrl-Z mark or an error
    std::exception_ptr error;
    uint64_t records = 0;
    uint64_t largest = 0;
    uint64_t lowest = 0;              // the smallest offset
    uint64_t reach = 0;               // the largest end of a record
    bool overlap = false;             // inside the part
    uint64_t firstPast = UINT64_MAX;  // the part's first record past the limit, by its number
    uint64_t firstPastOffset = 0;     // and its offset
    // Held: the part's records, and whether they passed the memory the run may take.
    RecordList list;
    bool overBound = false;
    // Read twice: the part's records in a temporary file (null when it has none, or they could
    // not be kept there), and the digests of what was read.
    std::unique_ptr<RecordSpill> kept;
    bool keptLost = false;
    std::vector<ChunkDigest> digests;
};

// A patch whose records are held in memory.
class HeldPatch : public PatchSource {
  public:
    HeldPatch(const RecordList& records, const Clock& clock, bool withOther)
        : records_(records), clock_(clock), withOther_(withOther) {}
    bool held() const override { return true; }

    void ForEachRun(bool, const RunSink& sink, const RecordProgress& progress) const override {
        uint64_t done = 0;
        ProgressPacer pacer(clock_, uint64_t{1} << 16);
        records_.ForEachRun(
            [&](const DiffRecord& first, const unsigned char* more, uint32_t count) {
                sink(0, first, more, count);
                done += 1 + uint64_t{count};
                if (pacer.Due(done)) progress(done);
            });
    }

    void ForEachBatch(const BatchSink& sink, const RecordProgress& progress) const override {
        if (shape().withOther && !withOther_)
            throw std::logic_error("ForEachBatch of held records without their other field");
        RecordBatch batch;
        uint64_t done = 0;
        ProgressPacer pacer(clock_, 4096);
        const auto hand = [&] {
            sink(RecordColumns{batch.offsets, batch.values, batch.others, batch.n});
            done += batch.n;
            batch.n = 0;
            if (pacer.Due(done)) progress(done);
        };
        records_.ForEach([&](const DiffRecord& r) {
            batch.Push(r.Offset, r.NewData, r.OldData);
            if (batch.Full()) hand();
        });
        if (batch.n > 0) hand();
    }

  private:
    friend class tandel::FirstReading;
    const RecordList& records_;
    const Clock& clock_;
    bool withOther_;  // the records keep the other field of a patch with recovery data
};

// A patch whose records are not held: its second reading comes from the records the first one
// kept in temporary files, or, where they could not be kept, from the patch again, each piece
// proved equal to what the first reading read by its digest.
class StreamedPatch : public PatchSource {
  public:
    StreamedPatch(const File& patch, Compression compression, bool recover, const Clock& clock)
        : patch_(patch), compression_(compression), recover_(recover), clock_(clock) {}
    bool held() const override { return false; }

    void ForEachRun(bool inParts, const RunSink& sink,
                    const RecordProgress& progress) const override {
        if (!kept_.empty()) {
            ReadKept(inParts, sink, progress);
            return;
        }
        ReadAgain(
            inParts,
            [&](std::size_t k, const RecordColumns& batch) {
                for (std::size_t i = 0; i < batch.size; ++i) sink(k, batch[i], nullptr, 0);
            },
            progress);
    }

    void ForEachBatch(const BatchSink& sink, const RecordProgress& progress) const override {
        ReadAgain(
            false, [&](std::size_t, const RecordColumns& batch) { sink(batch); }, progress);
    }

  private:
    friend class tandel::FirstReading;

    // Notes that part k has handed over records records; on the first part's thread, which alone
    // talks to the caller, reports the records of every part when a report is due.
    template <class Part>
    static void CountRecords(std::vector<Part>& parts, std::size_t k, uint64_t records,
                             ProgressPacer& pacer, const RecordProgress& progress) {
        parts[k].records.store(records, std::memory_order_relaxed);
        if (k != 0 || !pacer.Due(records)) return;
        uint64_t done = 0;
        for (const Part& p : parts) done += p.records.load(std::memory_order_relaxed);
        progress(done);
    }

    // The records the first reading kept, from their temporary files.
    void ReadKept(bool inParts, const RunSink& sink, const RecordProgress& progress) const {
        struct Part {
            std::atomic<uint64_t> records{0};
            std::exception_ptr error;
        };
        struct Abandoned {};
        const std::size_t count = inParts ? kept_.size() : 1;
        std::vector<Part> parts(count);
        std::atomic<bool> abandon{false};  // set when a part fails
        ReadInParts(count, [&](std::size_t k, const std::atomic<bool>&) {
            Part& part = parts[k];
            try {
                ProgressPacer pacer(clock_, 4096);
                uint64_t records = 0;
                const std::size_t first = inParts ? k : 0;
                const std::size_t last = inParts ? k + 1 : kept_.size();
                for (std::size_t s = first; s < last; ++s) {
                    if (!kept_[s]) continue;
                    kept_[s]->ForEachRun(
                        [&](const DiffRecord& r, const unsigned char* more, uint32_t n) {
                            if (abandon.load(std::memory_order_relaxed)) throw Abandoned{};
                            sink(k, r, more, n);
                            records += 1 + uint64_t{n};
                            CountRecords(parts, k, records, pacer, progress);
                        });
                }
            } catch (const Abandoned&) {
            } catch (...) {
                part.error = std::current_exception();
                abandon.store(true, std::memory_order_relaxed);
            }
            return false;
        });
        for (Part& part : parts)
            if (part.error) std::rethrow_exception(part.error);
    }

    // The records from the patch once more, each piece proved equal to the first reading's.
    void ReadAgain(bool inParts, const std::function<void(std::size_t, const RecordColumns&)>& sink,
                   const RecordProgress& progress) const {
        struct Part {
            std::atomic<bool> abandon{false};  // set when another part fails
            std::atomic<uint64_t> records{0};
            std::exception_ptr error;
        };
        const std::size_t count = inParts ? ranges_.size() : 1;
        std::vector<Part> parts(count);
        // One part's reading of the ranges from first to last; false when it was abandoned.
        const auto read = [&](std::size_t k, std::size_t first, std::size_t last) {
            ProgressPacer pacer(clock_, 4096);
            uint64_t records = 0;
            for (std::size_t r = first; r < last; ++r) {
                DigestVerifier verifier(seed_, digests_[r]);
                // A compressed patch is one part, read through its decompressor.
                std::unique_ptr<Decompressor> unpacked;
                std::optional<LineReader> reader;
                if (compression_ != Compression::None) {
                    unpacked = std::make_unique<Decompressor>(
                        compression_, std::make_unique<FileStream>(patch_, 0));
                    reader.emplace(*unpacked, LineReader::kDefaultBuffer, &parts[k].abandon);
                } else {
                    reader.emplace(patch_, ranges_[r].begin, ranges_[r].end,
                                   LineReader::kDefaultBuffer, &parts[k].abandon);
                }
                reader->CheckChunks(&verifier);
                RecordShape shape = reading_.shape;
                RecordStatus status;
                try {
                    status = reader->ForEachBatch(recover_, shape, [&](const RecordColumns& batch) {
                        sink(k, batch);
                        records += batch.size;
                        CountRecords(parts, k, records, pacer, progress);
                    });
                } catch (const CompressedDataFault&) {
                    throw PatchChanged();  // it decompressed whole the first time
                }
                if (parts[k].abandon.load(std::memory_order_relaxed)) return;
                // Only the last range may end at a Ctrl-Z mark.
                if (status != RecordStatus::Ok || !verifier.AllSeen() ||
                    (reader->EndedByMark() && r + 1 < ranges_.size()))
                    throw PatchChanged();
            }
        };
        // A failing part stops every other one, earlier parts too, since each part hands its
        // records on as it reads them.
        ReadInParts(count, [&](std::size_t k, const std::atomic<bool>&) {
            try {
                if (inParts)
                    read(k, k, k + 1);
                else
                    read(0, 0, ranges_.size());
            } catch (...) {
                parts[k].error = std::current_exception();
                for (Part& other : parts) other.abandon.store(true, std::memory_order_relaxed);
            }
            return false;
        });
        for (Part& part : parts)
            if (part.error) std::rethrow_exception(part.error);
    }

    const File& patch_;
    Compression compression_;
    bool recover_;
    const Clock& clock_;
    uint64_t seed_ = 0;
    std::vector<PartRange> ranges_;  // the parts up to the one that ended the first reading
    std::vector<std::vector<ChunkDigest>> digests_;   // of each of those parts
    std::vector<std::unique_ptr<RecordSpill>> kept_;  // empty when not every part kept them
};

}  // namespace

// The first reading of a patch, held or read twice.
class FirstReading {
  public:
    FirstReading(Host& host, const File& patch, const PatchReadingPlan& plan, RecordList& held)
        : host_(host), patch_(patch), plan_(plan), held_(held) {}

    std::unique_ptr<PatchSource> Read() {
        patchSize_ = static_cast<uint64_t>(SizeOf(patch_));
        FileInfo info{};
        regular_ = InfoOf(patch_, info) && info.kind == FileInfo::Kind::Regular;
        // The first bytes tell a compressed patch; those of a file without positions are kept
        // for its one reading.
        unsigned char magic[kCompressionMagic];
        std::size_t got;
        if (regular_) {
            got = PreadUpTo(patch_, magic, sizeof magic, 0);
        } else {
            got = ReadUpTo(patch_, magic, sizeof magic);
            head_.assign(reinterpret_cast<const char*>(magic), got);
        }
        compression_ = CompressionOf(magic, got);
        // A patch that cannot fit is not even begun; a compressed one is begun, since its size
        // says little.
        bool hold = !regular_ || compression_ != Compression::None ||
                    patchSize_ / kPatchBytesPerListByte <= plan_.memory;
        // Only a patch that can be read again leaves the other field out.
        keepOther_ = plan_.keepOther || !regular_;
        for (;;) {
            held_.clear();
            if (hold) {
                auto source = std::make_unique<HeldPatch>(held_, host_.RunClock(), keepOther_);
                if (ReadParts(*source, nullptr)) return source;
                if (overlapWithoutOther_) {
                    // Its records reach into each other and will be judged again in order,
                    // which takes the other field: held again with it.
                    keepOther_ = true;
                    continue;
                }
                hold = false;  // the records passed the memory the run may take
                continue;
            }
            auto source = std::make_unique<StreamedPatch>(patch_, compression_, plan_.recover,
                                                          host_.RunClock());
            source->seed_ = RandomSeed();
            ReadParts(*source, source.get());
            return source;
        }
    }

  private:
    // Reads every part into source's reading and facts, the records kept in held_ (streamed
    // null) or for streamed; false when held records passed the memory the run may take.
    bool ReadParts(PatchSource& source, StreamedPatch* streamed) {
        // A compressed patch, and one without positions, is read in one part from its start.
        const bool whole = compression_ != Compression::None || !regular_;
        const std::vector<int64_t> starts =
            whole ? std::vector<int64_t>{0}
                  : PatchPartStarts(patch_, 0, plan_.partBytes ? plan_.partBytes : kPatchPartBytes,
                                    plan_.maxParts);
        std::vector<FirstPart> parts(starts.size());
        for (std::size_t k = 0; k < parts.size(); ++k) {
            parts[k].range.begin = starts[k];
            // Read twice, the parts end where the first reading found the end of the file.
            if (k + 1 < parts.size())
                parts[k].range.end = starts[k + 1];
            else if (streamed)
                parts[k].range.end = static_cast<int64_t>(patchSize_);
        }
        PatchReading& reading = source.reading_;
        reading = PatchReading{};
        dropOther_ = false;
        overlapWithoutOther_ = false;
        // The first line decides the shape every part reads against; the first part reads it
        // again. A patch read in one part takes it from its first record on the way.
        activity_ = Activity::ReadingPatch;
        if (parts.size() > 1 && !PeekShape(reading)) {
            host_.ReportActivity(activity_, 0, patchSize_);
            host_.ReportActivity(activity_, patchSize_, patchSize_);
            return true;
        }
        std::optional<ListBudget> budget;
        if (!streamed && regular_) budget.emplace(plan_.memory);
        const uint64_t seed = streamed ? streamed->seed_ : 0;
        bool begun = false;
        const auto begin = [&](const RecordShape& shape) {
            dropOther_ = !streamed && shape.withOther && !keepOther_;
            if (!streamed && (!shape.withOther || dropOther_)) {
                held_.PackRuns();
                for (FirstPart& part : parts) part.list.PackRuns();
            }
            const PartedPatch text{patch_, starts};
            if (plan_.look && plan_.look->Begin(shape, parts.size(), whole ? nullptr : &text))
                activity_ = Activity::Comparing;
            host_.ReportActivity(activity_, 0, patchSize_);
            begun = true;
        };
        if (parts.size() > 1) begin(reading.shape);
        ReadInParts(parts.size(), [&](std::size_t k, const std::atomic<bool>& abandon) {
            FirstPart& part = parts[k];
            try {
                std::optional<LineReader> reader;
                std::unique_ptr<ByteStream> stream;
                const FileStream* packed = nullptr;  // the compressed bytes, for the progress
                if (whole) {
                    auto file = regular_ ? std::make_unique<FileStream>(patch_, 0)
                                         : std::make_unique<FileStream>(patch_, head_);
                    if (compression_ != Compression::None) {
                        packed = file.get();
                        stream = std::make_unique<Decompressor>(compression_, std::move(file));
                    } else {
                        stream = std::move(file);
                    }
                    reader.emplace(*stream, LineReader::kDefaultBuffer, &abandon);
                } else {
                    reader.emplace(patch_, part.range.begin, part.range.end,
                                   LineReader::kDefaultBuffer, &abandon);
                }
                std::optional<DigestRecorder> recorder;
                if (streamed) {
                    recorder.emplace(seed, part.digests);
                    reader->CheckChunks(&*recorder);
                }
                if (budget) part.list.CountIn(&*budget);
                ProgressPacer pacer(host_.RunClock(), 4096);
                RecordShape shape = reading.shape;
                const auto handle = [&](const RecordColumns& batch) {
                    if (!begun) begin(shape);
                    Take(part, k, batch, shape, streamed != nullptr);
                    part.bytes.store(packed ? packed->BytesRead() : reader->BytesRead(),
                                     std::memory_order_relaxed);
                    // Only the first part's thread, the caller's, talks to the host.
                    if (k == 0 && pacer.Due(part.records)) {
                        uint64_t done = 0;
                        for (const FirstPart& p : parts)
                            done += p.bytes.load(std::memory_order_relaxed);
                        host_.ReportActivity(activity_, std::min(done, patchSize_), patchSize_);
                    }
                };
                try {
                    part.status = reader->ForEachBatch(plan_.recover, shape, handle);
                    part.problem = reader->Problem();
                    // A compressed patch must decompress whole, also past a line that ends the
                    // reading: damaged data is told as such, not as the line it garbled.
                    if (packed) {
                        std::unique_ptr<char[]> rest(new char[LineReader::kDefaultBuffer]);
                        while (stream->Read(rest.get(), LineReader::kDefaultBuffer) > 0) {
                        }
                    }
                } catch (const CompressedDataFault& fault) {
                    // A compressed patch that does not decompress whole is no patch.
                    part.status = RecordStatus::Invalid;
                    part.problem = LineProblem{};
                    part.problem.fault =
                        fault.cut() ? LineFault::CompressedCut : LineFault::CompressedDamaged;
                    part.problem.field = fault.reason();
                }
                if (parts.size() == 1) reading.shape = shape;
                part.lines = reader->Lines();
                part.endsReading = part.status != RecordStatus::Ok || reader->EndedByMark();
            } catch (const ListBudget::Passed&) {
                part.overBound = true;
                part.endsReading = true;
            } catch (...) {
                part.error = std::current_exception();
                part.endsReading = true;
            }
            part.list.CountIn(nullptr);
            return part.endsReading;
        });
        if (!begun) host_.ReportActivity(activity_, 0, patchSize_);
        return Join(source, streamed, parts);
    }

    // Reads the first line of a patch read in parts and takes the shape from it; false when the
    // reading ends there, with its result in reading.
    bool PeekShape(PatchReading& reading) {
        LineReader peek(patch_, 0, -1, 4096);
        PatchRecord first;
        RecordStatus status;
        const bool read = peek.NextRecordOfShape(plan_.recover, reading.shape, first, status);
        if (!read) return false;
        if (status == RecordStatus::Ok) return true;
        reading.status = status;
        reading.line = 1;
        reading.problem = peek.Problem();
        return false;
    }

    // Counts a batch of a part's records, shows it to the look and keeps it.
    void Take(FirstPart& part, std::size_t k, const RecordColumns& batch, const RecordShape& shape,
              bool streamed) {
        const std::size_t n = batch.size;
        const std::size_t length = shape.RecordLength();
        const uint64_t* const offsets = batch.offsets;
        // The part's figures in locals while the batch is counted, where the compiler can keep
        // them in registers.
        uint64_t count = part.records, lowest = part.lowest, reach = part.reach;
        uint64_t largest = part.largest, batchLargest = 0;
        bool overlap = part.overlap;
        const bool ascending = Ascending(batch, length) && (count == 0 || offsets[0] >= reach);
        if (ascending) {
            // Each record past the end of the one before: the first is the lowest, the last the
            // largest and the one that reaches furthest.
            if (count == 0 || offsets[0] < lowest) lowest = offsets[0];
            batchLargest = offsets[n - 1];
            reach = offsets[n - 1] + length;
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const uint64_t offset = offsets[i];
                overlap = overlap || (count + i > 0 && offset < reach);
                lowest = count + i == 0 ? offset : std::min(lowest, offset);
                reach = std::max(reach, offset + length);
                batchLargest = std::max(batchLargest, offset);
            }
        }
        if (batchLargest > plan_.limit && part.firstPast == UINT64_MAX) {
            for (std::size_t i = 0; i < n; ++i) {
                if (offsets[i] > plan_.limit) {
                    part.firstPast = count + i;
                    part.firstPastOffset = offsets[i];
                    break;
                }
            }
        }
        part.records = count + n;
        part.lowest = lowest;
        part.reach = reach;
        part.largest = std::max(largest, batchLargest);
        part.overlap = overlap;
        if (plan_.look) plan_.look->Look(k, batch, ascending);
        if (!streamed && dropOther_) {
            for (std::size_t i = 0; i < n; ++i)
                part.list.push_back(DiffRecord{offsets[i], batch.newData[i], 0});
        } else if (!streamed) {
            for (std::size_t i = 0; i < n; ++i) part.list.push_back(batch[i]);
        } else if (plan_.keep && !part.keptLost) {
            Keep(part, batch);
        }
    }

    // Adds a batch of a part's records to the part's kept ones. A temporary file that cannot be
    // made or written is no error: the records are then read from the patch once more.
    static void Keep(FirstPart& part, const RecordColumns& batch) {
        try {
            if (!part.kept)
                part.kept = std::make_unique<RecordSpill>(RecordSpill::kMaxBlock, false);
            part.kept->Push(batch);
        } catch (const IoError&) {
            part.kept.reset();
            part.keptLost = true;
        }
    }

    // The parts in order, up to the first that ends the reading, into the source; false when
    // held records passed the memory the run may take.
    bool Join(PatchSource& source, StreamedPatch* streamed, std::vector<FirstPart>& parts) {
        PatchReading& reading = source.reading_;
        PatchFacts& facts = source.facts_;
        facts = PatchFacts{};
        uint64_t lines = 0, reach = 0, firstPast = UINT64_MAX;
        bool keptAll = true;
        for (FirstPart& part : parts) {
            if (part.overBound) return false;
        }
        for (FirstPart& part : parts) {
            if (part.error) std::rethrow_exception(part.error);
            ++facts.parts;
            if (part.records > 0) {
                // A part's records reach into earlier ones when its lowest starts before their
                // end.
                if (facts.records > 0 && part.lowest < reach) facts.overlap = true;
                facts.overlap = facts.overlap || part.overlap;
                reach = std::max(reach, part.reach);
                facts.largest = std::max(facts.largest, part.largest);
                if (firstPast == UINT64_MAX && part.firstPast != UINT64_MAX) {
                    firstPast = facts.records + part.firstPast;
                    facts.firstPastOffset = part.firstPastOffset;
                }
                facts.records += part.records;
            }
            if (streamed) {
                keptAll = keptAll && plan_.keep && !part.keptLost;
                streamed->ranges_.push_back(part.range);
                streamed->digests_.push_back(std::move(part.digests));
                streamed->kept_.push_back(std::move(part.kept));
            } else {
                held_.Append(std::move(part.list));
            }
            lines += part.lines;
            if (part.endsReading) {
                reading.status = part.status;
                if (part.status != RecordStatus::Ok) {
                    // A fault of the compressed data is of no line.
                    reading.line = IsCompressionFault(part.problem.fault) ? 0 : lines;
                    reading.problem = part.problem;
                }
                break;
            }
        }
        // Records without their other field cannot be judged again in order.
        if (dropOther_ && facts.overlap) {
            overlapWithoutOther_ = true;
            return false;
        }
        facts.firstPastLimit = firstPast == UINT64_MAX ? facts.records : firstPast;
        if (streamed && !keptAll) streamed->kept_.clear();
        host_.ReportActivity(activity_, patchSize_, patchSize_);
        return true;
    }

    Host& host_;
    const File& patch_;
    const PatchReadingPlan& plan_;
    RecordList& held_;
    bool keepOther_ = true;   // held records keep the other field of a patch with recovery data
    bool dropOther_ = false;  // the held records take the data the run writes alone
    bool overlapWithoutOther_ = false;  // held without it, and found reaching into each other
    uint64_t patchSize_ = 0;
    bool regular_ = false;
    Compression compression_ = Compression::None;
    std::string head_;  // the first bytes of a patch without positions, read to tell it
    Activity activity_ = Activity::ReadingPatch;  // what the reading is told as
};

std::unique_ptr<PatchSource> ReadPatch(Host& host, const File& patch, const PatchReadingPlan& plan,
                                       RecordList& held) {
    return FirstReading(host, patch, plan, held).Read();
}

PatchRefusal LineRefusal(const PatchSource& source) {
    PatchRefusal refusal;
    refusal.line = source.reading().line;
    refusal.problem = source.reading().problem;
    return refusal;
}

PatchRefusal PastEnd(const PatchSource& source, uint64_t targetSize) {
    PatchRefusal refusal;
    refusal.line = source.facts().firstPastLimit + 1;
    refusal.pastEnd = true;
    refusal.offset = source.facts().firstPastOffset;
    refusal.targetSize = targetSize;
    return refusal;
}

uint64_t SizeAfter(const PatchSource& source, uint64_t targetSize) {
    const std::size_t length = source.shape().RecordLength();
    if (source.facts().records == 0 || targetSize % length != 0) return targetSize;
    return std::max<uint64_t>(targetSize, source.facts().largest + length);
}

std::unique_ptr<PatchSource> LoadPatch(Host& host, RunState& state, const File& patch, bool recover,
                                       RecordLook* look, uint64_t targetSize, bool keepOther) {
    state.ProceedFlag = 0;
    PatchReadingPlan plan;
    plan.recover = recover;
    plan.keepOther = keepOther;
    plan.memory = state.LoadMemory;
    plan.limit = targetSize;
    plan.look = look;
    std::unique_ptr<PatchSource> source = ReadPatch(host, patch, plan, state.DiffList);
    state.ProceedFlag = source->usable() ? 1 : 0;
    return source;
}

}  // namespace tandel
