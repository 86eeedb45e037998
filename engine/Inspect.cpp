#include "Inspect.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "Apply.h"
#include "Compare.h"
#include "EventPacer.h"
#include "Messages.h"
#include "PatchFormat.h"
#include "PatchSurvey.h"
#include "Paths.h"
#include "RunState.h"

namespace tandel {

namespace {

// "1 record" or "N records".
std::string Records(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " record" : " records");
}

}  // namespace

TargetBytes::TargetBytes(const File& file, uint64_t size)
    : file_(file), size_(size), window_(new uint8_t[kWindow]) {}

void TargetBytes::MoveTo(uint64_t offset, std::size_t n) {
    const uint64_t end = start_ + filled_;
    // Records that follow each other closely are read in ever larger windows; one far from the
    // last starts again small, so that a few scattered records do not read the file.
    nextRead_ =
        offset >= end && offset - end < nextRead_ ? std::min(2 * nextRead_, kWindow) : kFirstRead;
    start_ = offset;
    const std::size_t want =
        static_cast<std::size_t>(std::min<uint64_t>(std::max(nextRead_, n), size_ - offset));
    filled_ = PreadUpTo(file_, window_.get(), want, static_cast<int64_t>(offset));
}

const uint8_t* TargetBytes::CoverMoving(uint64_t from, uint64_t to) {
    if (to < from || to > size_ || to - from > kWindow) return nullptr;
    MoveTo(from, static_cast<std::size_t>(to - from));
    return to - from <= filled_ ? window_.get() : nullptr;
}

std::size_t TargetBytes::ReadMoving(uint64_t offset, std::size_t n, uint8_t* out) {
    if (offset >= size_) return 0;
    const uint64_t end = start_ + filled_;
    if (offset < start_ || offset >= end || (offset + n > end && end < size_)) MoveTo(offset, 0);
    const std::size_t at = static_cast<std::size_t>(offset - start_);
    const std::size_t got = std::min(n, filled_ - std::min(at, filled_));
    std::memcpy(out, window_.get() + at, got);
    return got;
}

void ValueBytes(uint32_t value, std::size_t length, uint8_t* out) {
    for (std::size_t i = 0; i < length && i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

RecordFinding FindRecordPart(const PatchEntry& entry, std::size_t length, const uint8_t* bytes,
                             std::size_t available, uint64_t targetSize, unsigned mask) {
    RecordFinding f;
    if (length == 0 || length > 4 || entry.offset > targetSize) {
        f.neither = true;
        return f;
    }
    const unsigned inside = (1u << std::min(available, length)) - 1;
    unsigned counted = mask & ((1u << length) - 1);
    if (targetSize % length != 0) {
        counted &= inside;
    } else if ((counted & ~inside) != 0) {
        f.neither = true;
        return f;
    }
    uint8_t newBytes[4], oldBytes[4];
    ValueBytes(entry.newValue, length, newBytes);
    ValueBytes(entry.oldValue, length, oldBytes);
    bool sameNew = true, sameOld = true;
    for (std::size_t i = 0; i < length; ++i) {
        if ((counted >> i & 1) == 0) continue;
        sameNew = sameNew && bytes[i] == newBytes[i];
        sameOld = sameOld && bytes[i] == oldBytes[i];
    }
    f.findsNew = entry.hasNew && sameNew;
    f.findsOld = entry.hasOld && sameOld;
    f.neither = !f.findsNew && !f.findsOld && entry.hasNew && entry.hasOld;
    return f;
}

std::vector<uint8_t> LastWriterMasks(const std::vector<uint64_t>& offsets, std::size_t length) {
    bool overlap = false;
    uint64_t end = 0;
    for (std::size_t k = 0; k < offsets.size() && !overlap; ++k) {
        overlap = k > 0 && offsets[k] < end;
        end = std::max(end, offsets[k] + length);
    }
    if (!overlap) return {};
    // Every byte a record writes, by its place; the last record that writes a place keeps it.
    struct Byte {
        uint64_t place;
        uint64_t record;
    };
    std::vector<Byte> bytes;
    bytes.reserve(offsets.size() * length);
    for (std::size_t k = 0; k < offsets.size(); ++k)
        for (std::size_t i = 0; i < length; ++i) bytes.push_back({offsets[k] + i, k});
    std::sort(bytes.begin(), bytes.end(), [](const Byte& a, const Byte& b) {
        return a.place != b.place ? a.place < b.place : a.record > b.record;
    });
    std::vector<uint8_t> masks(offsets.size(), 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && bytes[i].place == bytes[i - 1].place) continue;
        const uint64_t record = bytes[i].record;
        masks[record] |= static_cast<uint8_t>(1u << (bytes[i].place - offsets[record]));
    }
    return masks;
}

bool RecordsOverlap(const RecordList& records, std::size_t length) {
    bool overlap = false, first = true;
    uint64_t end = 0;
    records.ForEachRun([&](const DiffRecord& head, const unsigned char*, uint32_t count) {
        if (!first && head.Offset < end) overlap = true;
        first = false;
        // The records of a run follow each other 4 bytes apart and are at most 4 bytes long.
        end = std::max(end, head.Offset + 4 * uint64_t{count} + length);
    });
    return overlap;
}

const char* PatchStateWord(PatchState state) {
    switch (state) {
        case PatchState::Unpatched:
            return "unpatched";
        case PatchState::Patched:
            return "patched";
        case PatchState::PartlyPatched:
            return "partly-patched";
        case PatchState::Mismatch:
            return "mismatch";
        case PatchState::Unknown:
            break;
    }
    return "unknown";
}

void StateTally::Add(const StateTally& later) {
    records_ += later.records_;
    newCount_ += later.newCount_;
    oldCount_ += later.oldCount_;
    eitherCount_ += later.eitherCount_;
    withoutOld_ += later.withoutOld_;
    if (neither_ == 0) firstNeither_ = later.firstNeither_;
    neither_ += later.neither_;
}

void StateTally::AddBlocks(const RecordColumns& batch, const uint8_t* held, bool recover) {
    const std::size_t n = batch.size;
    if (n == 0) return;
    const uint64_t base = batch.offsets[0];
    // The findings of record i, whose block is at held + at(i).
    uint64_t written = 0, other = 0, either = 0;
    const auto count = [&](auto at) {
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t value = BlockValue(held + at(i));
            const bool findsWritten = value == batch.newData[i];
            const bool findsOther = value == batch.oldData[i];
            written += findsWritten;
            other += findsOther;
            either += findsWritten | findsOther;
        }
    };
    // Ascending records of 4 bytes whose last lies 4 (n - 1) bytes past the first follow each
    // other, their blocks one after the other: a loop the compiler widens.
    const bool adjacent = batch.offsets[n - 1] - base == 4 * (n - 1);
    if (adjacent)
        count([](std::size_t i) { return 4 * i; });
    else
        count([&](std::size_t i) { return batch.offsets[i] - base; });
    records_ += n;
    newCount_ += recover ? other : written;
    oldCount_ += recover ? written : other;
    eitherCount_ += either;
    if (either == n) return;
    // Some record finds neither: the first of them is named.
    if (neither_ == 0) {
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t value = BlockValue(held + (batch.offsets[i] - base));
            if (value != batch.newData[i] && value != batch.oldData[i]) {
                firstNeither_ = batch.offsets[i];
                break;
            }
        }
    }
    neither_ += n - either;
}

PatchState StateTally::State(bool recover) const {
    if (neither_ > 0) return PatchState::Mismatch;
    const bool allNew = newCount_ == records_;
    const bool allOld = oldCount_ == records_;
    if (allNew && allOld) return recover ? PatchState::Unpatched : PatchState::Patched;
    if (allNew) return PatchState::Patched;
    if (allOld) return PatchState::Unpatched;
    if (withoutOld_ == 0 && eitherCount_ == records_) return PatchState::PartlyPatched;
    return PatchState::Unknown;
}

std::string StateTally::Line(bool recover) const {
    const PatchState state = State(recover);
    std::string line = std::string(PatchStateWord(state)) + ": ";
    const std::string of = " of " + Records(records_);
    switch (state) {
        case PatchState::Unpatched:
            return line + "every record finds its old bytes (" + Records(records_) + ")";
        case PatchState::Patched:
            return line + "every record finds its new bytes (" + Records(records_) + ")";
        case PatchState::PartlyPatched:
            return line + std::to_string(newCount_) + of + " find their new bytes, " +
                   std::to_string(oldCount_) + " their old bytes";
        case PatchState::Mismatch:
            return line + std::to_string(neither_) + of +
                   " find neither their new nor their old bytes, the first at offset " +
                   FormatOffset(firstNeither_);
        case PatchState::Unknown:
            break;
    }
    return line + std::to_string(newCount_) + of +
           " find their new bytes; without recovery data the others cannot be told from the "
           "original";
}

RecordJudge::RecordJudge(TargetBytes& target, std::size_t length, bool recover,
                         std::vector<uint8_t> masks)
    : target_(target), length_(length), recover_(recover), masks_(std::move(masks)) {}

RecordFinding RecordJudge::NextOverlapping(const PatchEntry& entry, uint8_t* heldBytes,
                                           std::size_t& available) {
    available = target_.Read(entry.offset, length_, heldBytes);
    const unsigned mask = masks_[index_++];
    // The field the run starts from: each byte one that its place held before the run came to
    // this record, in the target or written by an earlier record (a line given twice, or a
    // second patch joined to a first, starts from bytes an earlier state held). Places past the
    // target's end that no earlier record wrote count as in FindRecord.
    const bool recover = recover_;
    uint8_t start[4];
    ValueBytes(recover ? entry.newValue : entry.oldValue, length_, start);
    const bool cut = target_.size() % length_ != 0;
    bool startFound = true, startPastEnd = false, inside = true;
    for (std::size_t i = 0; i < length_; ++i) {
        const auto held = held_.find(entry.offset + i);
        inside = inside && (held != held_.end() || i < available);
        if (!inside) {
            startPastEnd = startPastEnd || !cut;
            continue;
        }
        const bool inTarget = i < available && heldBytes[i] == start[i];
        startFound =
            startFound &&
            (inTarget || (held != held_.end() &&
                          held->second.find(static_cast<char>(start[i])) != std::string::npos));
    }
    startFound = startFound && !startPastEnd;
    PatchEntry end = entry;
    if (recover)
        end.hasNew = false;
    else
        end.hasOld = false;
    const RecordFinding t = FindRecord(end, length_, heldBytes, available, target_.size(), mask);
    RecordFinding f;
    f.findsNew = recover ? startFound && entry.hasNew : t.findsNew;
    f.findsOld = recover ? t.findsOld : startFound && entry.hasOld;
    // The written field finds nothing only where the record runs past the target's end.
    f.neither =
        (!f.findsNew && !f.findsOld && entry.hasNew && entry.hasOld) || startPastEnd || t.neither;
    uint8_t bytes[4];
    ValueBytes(recover ? entry.oldValue : entry.newValue, length_, bytes);
    for (std::size_t i = 0; i < length_; ++i) {
        std::string& values = held_[entry.offset + i];
        if (values.find(static_cast<char>(bytes[i])) == std::string::npos)
            values += static_cast<char>(bytes[i]);
    }
    return f;
}

StateTally StudyTarget(Host& host, const RunState& state, bool recover, TargetBytes& target) {
    const RecordList& records = state.DiffList;
    const std::size_t length = static_cast<std::size_t>(std::max(state.RecordLength, 0));
    const bool both = state.BothFieldsLoaded;
    std::vector<uint8_t> masks;
    if (RecordsOverlap(records, length)) {
        std::vector<uint64_t> offsets;
        offsets.reserve(records.size());
        records.ForEach([&](const DiffRecord& r) { offsets.push_back(r.Offset); });
        masks = LastWriterMasks(offsets, length);
    }
    RecordJudge judge(target, length, recover, std::move(masks));
    StateTally tally;
    uint8_t bytes[4];
    std::size_t available;
    uint64_t k = 0;
    const uint64_t total = records.size() * length;
    host.ReportActivity(Activity::Comparing, 0, total);
    ProgressPacer pacer(4096);
    records.ForEach([&](const DiffRecord& r) {
        const PatchEntry entry = EntryOf(r.Offset, r.NewData, r.OldData, both, recover);
        tally.Add(entry, judge.Next(entry, bytes, available));
        if (pacer.Due(++k)) host.ReportActivity(Activity::Comparing, k * length, total);
    });
    host.ReportActivity(Activity::Comparing, total, total);
    return tally;
}

namespace {

// Shows the message of an application run that ends with this outcome.
void ShowOutcome(Host& host, ApplyOutcome outcome, const std::string& patchPath) {
    ApplyResult refused;
    refused.outcome = outcome;
    const auto message = ApplyMessage(refused, patchPath);
    host.ShowMessage(message->type, message->text);
}

// The check of a patch whose records are not held: one pass over the open patch file checks
// every line and compares the target with the records, as the application run that does not
// hold them does; records that reach into each other take two more (StudyInOrder).
Inspection InspectStreamed(Host& host, RunState& state, const File& patch,
                           const std::string& targetPath, const std::string& patchPath,
                           bool recover) {
    Inspection result;
    // A failure to open the target counts only for a patch that is not refused, as it is opened
    // after the patch is read when the patch is held.
    std::exception_ptr openError;
    File target = OpenKeepingError(OpenForRead, targetPath, openError);
    const uint64_t targetSize = target.is_open() ? static_cast<uint64_t>(SizeOf(target)) : 0;
    const PatchSurvey survey =
        SurveyPatch(host, patch, recover, target.is_open() ? &target : nullptr, targetSize,
                    SurveyStudy::Always);
    NoteSurvey(state, survey);
    if (state.ProceedFlag != 1) {
        ShowOutcome(host, LoadRefusal(survey.reading).outcome, patchPath);
        return result;
    }
    if (openError) std::rethrow_exception(openError);
    if (survey.records > 0 && survey.largest > targetSize) {
        ShowOutcome(host, ApplyOutcome::WrongPatch, patchPath);
        return result;
    }
    StateTally tally = survey.tally;
    if (survey.overlap) {
        TargetBytes bytes(target, targetSize);
        tally = StudyInOrder(host, patch, survey, recover, bytes);
    }
    result.refused = false;
    result.state = tally.State(recover);
    result.line = tally.Line(recover);
    return result;
}

}  // namespace

Inspection InspectPatch(Host& host, RunState& state, const std::string& targetPath,
                        const std::string& patchPath, bool recover) {
    CheckPathLength(targetPath);
    CheckPathLength(patchPath);
    Inspection result;
    // The application run's own load and target check decide whether the patch is refused.
    File patch = OpenForRead(patchPath);
    const PatchReading reading =
        LoadPatch(host, state, patch, patchPath, recover, state.LoadMemory);
    if (reading.overBound)
        return InspectStreamed(host, state, patch, targetPath, patchPath, recover);
    patch.Close();
    if (state.ProceedFlag != 1) return result;
    const File file = OpenForRead(targetPath);
    const int64_t targetSize = SizeOf(file);
    if (!PatchFitsTarget(state, targetSize)) {
        ShowOutcome(host, ApplyOutcome::WrongPatch, patchPath);
        return result;
    }
    TargetBytes target(file, static_cast<uint64_t>(targetSize));
    const StateTally tally = StudyTarget(host, state, recover, target);
    result.refused = false;
    result.state = tally.State(recover);
    result.line = tally.Line(recover);
    return result;
}

int CheckStatus(PatchState state, bool recover) {
    const PatchState expected = recover ? PatchState::Patched : PatchState::Unpatched;
    const PatchState done = recover ? PatchState::Unpatched : PatchState::Patched;
    if (state == expected) return 0;
    if (state == done) return 3;
    return 4;
}

}  // namespace tandel
