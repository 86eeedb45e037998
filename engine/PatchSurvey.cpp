#include "PatchSurvey.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>

#include "EventPacer.h"
#include "Messages.h"

namespace tandel {

PatchChanged::PatchChanged() : RunError(msg::kPatchChanged) {}

namespace {

// The share of a batch's records in PatchSurvey::fold: the sum of each record's offset times a
// constant plus its data. A sum, so that parts can be added in any order.
inline uint64_t Fold(const RecordColumns& batch) {
    // The products' sum is the sum's product (all modulo 2^64): one multiplication a batch. Each
    // sum in a loop of its own, which the compiler widens.
    uint64_t offsets = 0, newData = 0, oldData = 0;
    for (std::size_t i = 0; i < batch.size; ++i) offsets += batch.offsets[i];
    for (std::size_t i = 0; i < batch.size; ++i) newData += batch.newData[i];
    for (std::size_t i = 0; i < batch.size; ++i) oldData += batch.oldData[i];
    return offsets * 0x9E3779B97F4A7C15ull + (newData << 32) + oldData;
}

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

// One part of the first pass, read by its own thread.
struct SurveyPart {
    int64_t begin = 0;
    int64_t end = 0;
    std::atomic<uint64_t> bytes{0};  // bytes read so far
    RecordStatus status = RecordStatus::Ok;
    uint64_t lines = 0;
    bool endsReading = false;  // a line that is not a record, a Ctrl-Z mark or an error
    std::exception_ptr error;
    uint64_t records = 0;
    uint64_t largest = 0;
    uint64_t lowest = 0;   // the smallest offset
    uint64_t reach = 0;    // the largest end of a record
    bool overlap = false;  // inside the part
    uint64_t fold = 0;
    StateTally tally;
    std::unique_ptr<RecordSpill> kept;  // the records, when kept
    bool keptLost = false;              // they could not be kept
};

// Adds a batch of a part's records to the part's kept ones. A temporary file that cannot be made
// or written is no error: the records are then read from the patch once more.
void Keep(SurveyPart& part, const RecordColumns& batch) {
    try {
        if (!part.kept) part.kept = std::make_unique<RecordSpill>(RecordSpill::kMaxBlock, false);
        part.kept->Push(batch);
    } catch (const IoError&) {
        part.kept.reset();
        part.keptLost = true;
    }
}

// The end of part k of the parts that begin at starts, in a file of size bytes.
int64_t PartEnd(const std::vector<int64_t>& starts, std::size_t k, uint64_t size) {
    return k + 1 < starts.size() ? starts[k + 1] : static_cast<int64_t>(size);
}

}  // namespace

PatchSurvey SurveyPatch(Host& host, const File& patch, bool recover, const File* target,
                        uint64_t targetSize, SurveyStudy study, bool keep, uint64_t partBytes,
                        unsigned maxParts) {
    PatchSurvey survey;
    survey.patchSize = static_cast<uint64_t>(SizeOf(patch));
    // The first line decides the shape every part reads against; the first part reads it again.
    {
        LineReader peek(patch, 0, static_cast<int64_t>(survey.patchSize), 4096);
        PatchRecord first;
        RecordStatus status;
        if (!peek.NextRecord(recover, first, status)) return survey;
        if (status == RecordStatus::Ok) status = FitShape(first, survey.reading.shape);
        if (status != RecordStatus::Ok) {
            survey.reading.status = status;
            survey.reading.line = 1;
            return survey;
        }
    }
    const RecordShape shape = survey.reading.shape;
    const std::size_t length = shape.RecordLength();
    survey.studied =
        target != nullptr && (study == SurveyStudy::Always ||
                              (study == SurveyStudy::WithRecoveryData && shape.withOther));
    const Activity activity = survey.studied ? Activity::Comparing : Activity::ReadingPatch;
    host.ReportActivity(activity, 0, survey.patchSize);

    survey.starts = PatchPartStarts(patch, 0, partBytes, maxParts);
    std::vector<SurveyPart> parts(survey.starts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        parts[k].begin = survey.starts[k];
        parts[k].end = PartEnd(survey.starts, k, survey.patchSize);
    }
    ReadInParts(parts.size(), [&](std::size_t k, const std::atomic<bool>& abandon) {
        SurveyPart& part = parts[k];
        try {
            LineReader reader(patch, part.begin, part.end, LineReader::kDefaultBuffer, &abandon);
            std::optional<TargetBytes> bytes;
            std::optional<RecordJudge> judge;
            if (survey.studied) {
                bytes.emplace(*target, targetSize);
                judge.emplace(*bytes, length, recover);
            }
            ProgressPacer pacer(4096);
            RecordShape partShape = shape;
            part.status = reader.ForEachBatch(recover, partShape, [&](const RecordColumns& batch) {
                const std::size_t n = batch.size;
                const uint64_t* const offsets = batch.offsets;
                // The part's figures in locals while the batch is counted, where the
                // compiler can keep them in registers.
                uint64_t count = part.records, lowest = part.lowest, reach = part.reach;
                uint64_t largest = part.largest, fold = part.fold;
                bool overlap = part.overlap;
                const bool ascending =
                    Ascending(batch, length) && (count == 0 || offsets[0] >= reach);
                if (ascending) {
                    // Each record past the end of the one before: the first is the lowest,
                    // the last the largest and the one that reaches furthest.
                    if (count == 0 || offsets[0] < lowest) lowest = offsets[0];
                    largest = std::max(largest, offsets[n - 1]);
                    reach = offsets[n - 1] + length;
                    count += n;
                } else {
                    for (std::size_t i = 0; i < n; ++i) {
                        const uint64_t offset = offsets[i];
                        overlap = overlap || (count > 0 && offset < reach);
                        lowest = count == 0 ? offset : std::min(lowest, offset);
                        reach = std::max(reach, offset + length);
                        largest = std::max(largest, offset);
                        ++count;
                    }
                }
                fold += Fold(batch);
                part.records = count;
                part.lowest = lowest;
                part.reach = reach;
                part.largest = largest;
                part.fold = fold;
                part.overlap = overlap;
                const uint8_t* blocks = nullptr;
                if (judge && ascending && length == 4 && shape.withOther)
                    blocks = bytes->Cover(offsets[0], offsets[n - 1] + 4);
                if (blocks) {
                    // Whole blocks inside the target, the usual records: counted at once.
                    part.tally.AddBlocks(batch, blocks, recover);
                } else if (judge) {
                    StateTally tally = part.tally;
                    uint8_t held[4];
                    std::size_t available;
                    for (std::size_t i = 0; i < n; ++i) {
                        const PatchEntry entry =
                            EntryOf(offsets[i], batch.newData[i], batch.oldData[i], shape.withOther,
                                    recover);
                        tally.Add(entry, judge->Next(entry, held, available));
                    }
                    part.tally = tally;
                }
                if (keep && !part.keptLost) Keep(part, batch);
                part.bytes.store(reader.BytesRead(), std::memory_order_relaxed);
                // Only the first part's thread, the caller's, talks to the host.
                if (k == 0 && pacer.Due(part.records)) {
                    uint64_t done = 0;
                    for (const SurveyPart& p : parts)
                        done += p.bytes.load(std::memory_order_relaxed);
                    host.ReportActivity(activity, std::min(done, survey.patchSize),
                                        survey.patchSize);
                }
            });
            part.lines = reader.Lines();
            part.endsReading = part.status != RecordStatus::Ok || reader.EndedByMark();
        } catch (...) {
            part.error = std::current_exception();
            part.endsReading = true;
        }
        return part.endsReading;
    });

    // The parts in order, up to the first that ends the reading.
    uint64_t lines = 0, reach = 0;
    bool keptAll = keep;
    for (SurveyPart& part : parts) {
        if (part.error) std::rethrow_exception(part.error);
        ++survey.parts;
        keptAll = keptAll && !part.keptLost;
        if (keptAll) survey.kept.push_back(std::move(part.kept));
        if (part.records > 0) {
            // A part's records reach into earlier ones when its lowest starts before their end.
            if (survey.records > 0 && part.lowest < reach) survey.overlap = true;
            survey.overlap = survey.overlap || part.overlap;
            reach = std::max(reach, part.reach);
            survey.largest = std::max(survey.largest, part.largest);
            survey.records += part.records;
            survey.fold += part.fold;
            survey.tally.Add(part.tally);
        }
        lines += part.lines;
        if (part.endsReading) {
            survey.reading.status = part.status;
            if (part.status != RecordStatus::Ok) survey.reading.line = lines;
            break;
        }
    }
    if (!keptAll) survey.kept.clear();
    host.ReportActivity(activity, survey.patchSize, survey.patchSize);
    return survey;
}

namespace {

// Notes that part k has handed over records records; on the first part's thread, which alone
// talks to the caller, reports the records of every part when a report is due.
template <class Part>
void CountRecords(std::vector<Part>& parts, std::size_t k, uint64_t records, ProgressPacer& pacer,
                  const std::function<void(uint64_t)>& progress) {
    parts[k].records.store(records, std::memory_order_relaxed);
    if (k != 0 || !pacer.Due(records)) return;
    uint64_t done = 0;
    for (const Part& p : parts) done += p.records.load(std::memory_order_relaxed);
    progress(done);
}

// ReadSurveyed for records that were kept: from the temporary files, with no patch text to turn
// into records again.
void ReadKept(const PatchSurvey& survey, bool inParts, const RunSink& sink,
              const std::function<void(uint64_t)>& progress) {
    struct Part {
        std::atomic<uint64_t> records{0};
        std::exception_ptr error;
    };
    struct Abandoned {};
    const std::size_t count = inParts ? survey.kept.size() : 1;
    std::vector<Part> parts(count);
    std::atomic<bool> abandon{false};  // set when a part fails
    ReadInParts(count, [&](std::size_t k, const std::atomic<bool>&) {
        Part& part = parts[k];
        try {
            ProgressPacer pacer(4096);
            uint64_t records = 0;
            const std::size_t first = inParts ? k : 0;
            const std::size_t last = inParts ? k + 1 : survey.kept.size();
            for (std::size_t s = first; s < last; ++s) {
                if (!survey.kept[s]) continue;
                survey.kept[s]->ForEachRun(
                    [&](const DiffRecord& r, const unsigned char* more, uint32_t count) {
                        if (abandon.load(std::memory_order_relaxed)) throw Abandoned{};
                        sink(k, r, more, count);
                        records += 1 + uint64_t{count};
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

// ReadSurveyed from the patch file, whether the records were kept or not.
void ReadPatchAgain(const File& patch, const PatchSurvey& survey, bool recover, bool inParts,
                    const std::function<void(std::size_t, const RecordColumns&)>& sink,
                    const std::function<void(uint64_t)>& progress) {
    struct Part {
        int64_t begin = 0;
        int64_t end = 0;
        std::atomic<bool> abandon{false};  // set when another part fails
        std::atomic<uint64_t> records{0};
        uint64_t fold = 0;
        bool changed = false;
        std::exception_ptr error;
    };
    const std::size_t count = inParts ? std::max<std::size_t>(survey.parts, 1) : 1;
    std::vector<Part> parts(count);
    for (std::size_t k = 0; k < count; ++k) {
        parts[k].begin = inParts && k < survey.starts.size() ? survey.starts[k] : 0;
        parts[k].end = inParts ? PartEnd(survey.starts, k, survey.patchSize)
                               : static_cast<int64_t>(survey.patchSize);
    }
    // A failing part stops every other one, earlier parts too, since each part writes as it reads:
    // the parts keep flags of their own instead of the later-parts-only ones ReadInParts gives.
    ReadInParts(count, [&](std::size_t k, const std::atomic<bool>&) {
        Part& part = parts[k];
        try {
            LineReader reader(patch, part.begin, part.end, LineReader::kDefaultBuffer,
                              &part.abandon);
            RecordShape shape = survey.reading.shape;
            ProgressPacer pacer(4096);
            uint64_t records = 0;
            const RecordStatus status =
                reader.ForEachBatch(recover, shape, [&](const RecordColumns& batch) {
                    part.fold += Fold(batch);
                    sink(k, batch);
                    records += batch.size;
                    CountRecords(parts, k, records, pacer, progress);
                });
            // A part before the last one ends where the next begins; only the surveyed reading's
            // last part may end at a Ctrl-Z mark.
            part.changed = status != RecordStatus::Ok ||
                           (reader.EndedByMark() && inParts && k + 1 < survey.parts);
        } catch (...) {
            part.error = std::current_exception();
            for (Part& other : parts) other.abandon.store(true, std::memory_order_relaxed);
        }
        return false;
    });
    uint64_t records = 0, fold = 0;
    bool changed = false;
    for (Part& part : parts) {
        if (part.error) std::rethrow_exception(part.error);
        records += part.records.load(std::memory_order_relaxed);
        fold += part.fold;
        changed = changed || part.changed;
    }
    if (changed || records != survey.records || fold != survey.fold) throw PatchChanged();
}

}  // namespace

void ReadSurveyed(const File& patch, const PatchSurvey& survey, bool recover, bool inParts,
                  const RunSink& sink, const std::function<void(uint64_t)>& progress) {
    if (survey.kept.empty()) {
        ReadPatchAgain(
            patch, survey, recover, inParts,
            [&](std::size_t k, const RecordColumns& batch) {
                for (std::size_t i = 0; i < batch.size; ++i) sink(k, batch[i], nullptr, 0);
            },
            progress);
    } else {
        ReadKept(survey, inParts, sink, progress);
    }
}

StateTally StudyInOrder(Host& host, const File& patch, const PatchSurvey& survey, bool recover,
                        TargetBytes& target) {
    const std::size_t length = survey.reading.shape.RecordLength();
    const bool both = survey.reading.shape.withOther;
    const uint64_t total = survey.records * length;
    host.ReportActivity(Activity::Comparing, 0, total);
    std::vector<uint8_t> masks;
    {
        std::vector<uint64_t> offsets;
        offsets.reserve(survey.records);
        // From the patch: the kept records have no old data, which the study needs.
        ReadPatchAgain(
            patch, survey, recover, false,
            [&](std::size_t, const RecordColumns& batch) {
                offsets.insert(offsets.end(), batch.offsets, batch.offsets + batch.size);
            },
            [](uint64_t) {});
        masks = LastWriterMasks(offsets, length);
    }
    const std::size_t judged = masks.size();
    RecordJudge judge(target, length, recover, std::move(masks));
    StateTally tally;
    uint64_t k = 0;
    ReadPatchAgain(
        patch, survey, recover, false,
        [&](std::size_t, const RecordColumns& batch) {
            uint8_t held[4];
            std::size_t available;
            // A record the offsets pass did not see has no mask.
            if ((k += batch.size) > judged) throw PatchChanged();
            for (std::size_t i = 0; i < batch.size; ++i) {
                const PatchEntry entry =
                    EntryOf(batch.offsets[i], batch.newData[i], batch.oldData[i], both, recover);
                tally.Add(entry, judge.Next(entry, held, available));
            }
        },
        [&](uint64_t done) { host.ReportActivity(Activity::Comparing, done * length, total); });
    host.ReportActivity(Activity::Comparing, total, total);
    return tally;
}

}  // namespace tandel
