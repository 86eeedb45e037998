#include "TargetStudy.h"

#include <algorithm>

#include "PatchFormat.h"

namespace tandel {

// Lowest byte first: 0x04030201 with length 4 gives 01 02 03 04, and with length 2 just 01 02.
// Bytes of out from length on are left as they were.
void ValueBytes(uint32_t value, std::size_t length, uint8_t* out) {
    for (std::size_t i = 0; i < length && i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Compares only the bytes whose bit is set in mask, bit i standing for the byte at entry.offset +
// i. A record that starts past the target's end, or whose length is not 1 to 4, finds neither.
RecordFinding FindRecordPart(const PatchEntry& entry, std::size_t length, const uint8_t* bytes,
                             std::size_t available, uint64_t targetSize, unsigned mask) {
    RecordFinding f;
    if (length == 0 || length > 4 || entry.offset > targetSize) {
        f.neither = true;
        return f;
    }
    const unsigned inside = (1u << std::min(available, length)) - 1;
    unsigned counted = mask & ((1u << length) - 1);
    // With a size that is no multiple of the length, bytes past the end are left out: in a target
    // of 10 bytes, a 4-byte record at 8 has 2 available, so inside is 3 and two bytes are
    // compared. In a target of 8 bytes the same record has none, and its counted bytes past the
    // end make it find neither.
    if (targetSize % length != 0) {
        counted &= inside;
    } else if ((counted & ~inside) != 0) {
        f.neither = true;
        return f;
    }
    uint8_t newBytes[4], oldBytes[4];
    ValueBytes(entry.newValue, length, newBytes);
    ValueBytes(entry.oldValue, length, oldBytes);
    // With no byte counted both stay true, so a record that later ones overwrite entirely finds
    // each field it has.
    bool sameNew = true, sameOld = true;
    for (std::size_t i = 0; i < length; ++i) {
        if ((counted >> i & 1) == 0) continue;
        sameNew = sameNew && bytes[i] == newBytes[i];
        sameOld = sameOld && bytes[i] == oldBytes[i];
    }
    f.findsNew = entry.hasNew && sameNew;
    f.findsOld = entry.hasOld && sameOld;
    // Only a record with both fields can fail this way; one with a single field that does not
    // match reports no finding at all.
    f.neither = !f.findsNew && !f.findsOld && entry.hasNew && entry.hasOld;
    return f;
}

// Gives each record a mask of the bytes that are still its own once all records are written.
// Offsets 0 and 2 with length 4 give masks 3 and 15, because the second record takes over places 2
// and 3. The result is empty when no record starts before the furthest end so far; records out of
// order go through the sort even if they share no byte, and then get full masks.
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
    // Within one place the latest record comes first, so the loop below credits that one and skips
    // the others.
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
    // Has to come before neither_ grows: the tally added first keeps its place, which is why
    // tallies are joined in record order.
    if (neither_ == 0) firstNeither_ = later.firstNeither_;
    neither_ += later.neither_;
}

// held must start at the batch's first offset and reach the end of its last block, and each record
// must have both fields. newData is what the run writes, so on recovery a match with it counts as
// an old finding and a match with oldData as a new one.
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
            // A record whose two fields are equal raises both other counts but this one only once,
            // so n - either is the number of records that find nothing.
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
    // Both hold when each record's fields agree with the target alike, or when there are no
    // records at all; the answer is then the state the run would lead to.
    if (allNew && allOld) return recover ? PatchState::Unpatched : PatchState::Patched;
    if (allNew) return PatchState::Patched;
    if (allOld) return PatchState::Unpatched;
    if (withoutOld_ == 0 && eitherCount_ == records_) return PatchState::PartlyPatched;
    return PatchState::Unknown;
}

RecordJudge::RecordJudge(TargetBytes& target, std::size_t length, bool recover,
                         std::vector<uint8_t> masks)
    : target_(target), length_(length), recover_(recover), masks_(std::move(masks)) {}

// Judges a record that may share bytes with others. The field the run starts from may match the
// target or what earlier records wrote; the field it writes is compared with the target under the
// mask alone. For two lines at one offset, A to B and B to C, a target holding A has no B, but the
// first line left B in held_, so both lines find their old value.
RecordFinding RecordJudge::NextOverlapping(const PatchEntry& entry, uint8_t* heldBytes,
                                           std::size_t& available) {
    available = target_.Read(entry.offset, length_, heldBytes);
    // Masks are taken by position, so records must come in the order the masks were made from,
    // once each.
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
    // Without its starting field the entry cannot fail for a mismatch, which needs both fields, so
    // t.neither tells only of places past the end.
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
    // Added after the judging, so that a record cannot match its own bytes. A place gathers each
    // value once, whichever record wrote it.
    for (std::size_t i = 0; i < length_; ++i) {
        std::string& values = held_[entry.offset + i];
        if (values.find(static_cast<char>(bytes[i])) == std::string::npos)
            values += static_cast<char>(bytes[i]);
    }
    return f;
}

// The judge reads through bytes, so bytes is declared first and built before it.
struct TargetStudy::Part {
    Part(const File& file, uint64_t size, std::size_t length, bool recover)
        : bytes(file, size), judge(bytes, length, recover) {}
    TargetBytes bytes;
    RecordJudge judge;
    StateTally tally;
};

TargetStudy::TargetStudy(const File* target, uint64_t size, bool recover, StudyWhen when,
                         UndoCapture* capture)
    : target_(target), size_(size), recover_(recover), when_(when), capture_(capture) {}

// Defined here because the parts can only be deleted where Part is a complete type.
TargetStudy::~TargetStudy() = default;

bool TargetStudy::Begin(const RecordShape& shape, std::size_t parts, const PartedPatch* text) {
    shape_ = shape;
    active_ = target_ != nullptr && (when_ == StudyWhen::Always ||
                                     (when_ == StudyWhen::WithRecoveryData && shape.withOther));
    parts_.clear();
    const bool capturing = capture_ != nullptr && target_ != nullptr;
    if (capturing) capture_->Begin(parts, shape, text);
    if (active_ || capturing)
        for (std::size_t k = 0; k < parts; ++k)
            parts_.push_back(
                std::make_unique<Part>(*target_, size_, shape.RecordLength(), recover_));
    return active_;
}

void TargetStudy::Look(std::size_t part, const RecordColumns& batch, bool ascending) {
    if (parts_.empty()) return;
    Part& p = *parts_[part];
    const std::size_t n = batch.size;
    const std::size_t length = shape_.RecordLength();
    const bool capturing = capture_ != nullptr;
    // Whole blocks inside the target, the usual records: their bytes in one window.
    const uint8_t* blocks = nullptr;
    // Cover gives null when the batch runs past the target's end or spans more than a window; such
    // batches go record by record below.
    if (ascending && length == 4 && (capturing || shape_.withOther))
        blocks = p.bytes.Cover(batch.offsets[0], batch.offsets[n - 1] + 4);
    if (blocks && (!active_ || shape_.withOther)) {
        const uint64_t base = batch.offsets[0];
        if (active_) p.tally.AddBlocks(batch, blocks, recover_);
        if (capturing)
            for (std::size_t i = 0; i < n; ++i)
                capture_->Add(part, batch.offsets[i], batch.newData[i],
                              BlockValue(blocks + (batch.offsets[i] - base)));
        return;
    }
    StateTally tally = p.tally;
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t held[4] = {0, 0, 0, 0};
        std::size_t available;
        if (active_) {
            const PatchEntry entry = EntryOf(batch.offsets[i], batch.newData[i], batch.oldData[i],
                                             shape_.withOther, recover_);
            tally.Add(entry, p.judge.Next(entry, held, available));
        } else {
            available = p.bytes.Read(batch.offsets[i], length, held);
        }
        if (capturing) {
            // Places the target does not have go to the capture as zeros.
            for (std::size_t b = available; b < 4; ++b) held[b] = 0;
            capture_->Add(part, batch.offsets[i], batch.newData[i], BlockValue(held));
        }
    }
    p.tally = tally;
}

void TargetStudy::Release() {
    parts_.clear();
}

// Must run before Release, which drops the tallies joined here. The overlapping case reads the
// target afresh, so the target must still hold its bytes from before the run.
StateTally TargetStudy::Finish(Host& host, const PatchSource& source) {
    StateTally tally;
    if (!active_) return tally;
    if (source.facts().overlap) {
        // Each record's finding depends on the records before it: judged again in order.
        TargetBytes bytes(*target_, size_);
        JudgeInOrder(host, source, bytes, recover_,
                     [&](const PatchEntry& entry, const uint8_t*, std::size_t,
                         const RecordFinding& finding) { tally.Add(entry, finding); });
        return tally;
    }
    // The parts up to the one that ended the reading, in order.
    const std::size_t parts = std::min<std::size_t>(source.facts().parts, parts_.size());
    for (std::size_t k = 0; k < parts; ++k) tally.Add(parts_[k]->tally);
    return tally;
}

// With overlapping records the source is read twice: once for the offsets, from which the masks
// are made, and once to judge. The held bytes passed to look sit in a buffer used again for the
// next record, and only the first available of them come from the target.
void JudgeInOrder(Host& host, const PatchSource& source, TargetBytes& target, bool recover,
                  const std::function<void(const PatchEntry&, const uint8_t* held,
                                           std::size_t available, const RecordFinding&)>& look) {
    const std::size_t length = source.shape().RecordLength();
    const bool both = source.shape().withOther;
    const uint64_t total = source.facts().records * length;
    host.ReportActivity(Activity::Comparing, 0, total);
    const auto progress = [&](uint64_t done) {
        host.ReportActivity(Activity::Comparing, done * length, total);
    };
    std::vector<uint8_t> masks;
    if (source.facts().overlap) {
        std::vector<uint64_t> offsets;
        offsets.reserve(source.facts().records);
        source.ForEachBatch(
            [&](const RecordColumns& batch) {
                offsets.insert(offsets.end(), batch.offsets, batch.offsets + batch.size);
            },
            [](uint64_t) {});
        masks = LastWriterMasks(offsets, length);
    }
    // Taken before the masks are moved into the judge. With 100 masks, a batch that brings the
    // count to 101 throws before any of its records is judged, which keeps the judge from indexing
    // past its masks.
    const std::size_t judged = masks.size();
    RecordJudge judge(target, length, recover, std::move(masks));
    uint64_t k = 0;
    source.ForEachBatch(
        [&](const RecordColumns& batch) {
            uint8_t held[4];
            std::size_t available;
            // A record the offsets' reading did not see has no mask.
            if (judged > 0 && (k += batch.size) > judged) throw PatchChanged();
            for (std::size_t i = 0; i < batch.size; ++i) {
                const PatchEntry entry =
                    EntryOf(batch.offsets[i], batch.newData[i], batch.oldData[i], both, recover);
                const RecordFinding finding = judge.Next(entry, held, available);
                look(entry, held, available, finding);
            }
        },
        progress);
    host.ReportActivity(Activity::Comparing, total, total);
}

}  // namespace tandel
