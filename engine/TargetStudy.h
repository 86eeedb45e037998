// The study of a target before a patch is written into it: what the target holds at each
// record's place, and the state that puts the target in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Host.h"
#include "PatchSource.h"
#include "TargetFile.h"
#include "UndoStore.h"

namespace tandel {

// One record of a patch with both data fields as they stand in the file (new, then old); a field
// the record does not carry is not known.
struct PatchEntry {
    uint64_t offset = 0;
    uint32_t newValue = 0;
    uint32_t oldValue = 0;
    bool hasNew = false;
    bool hasOld = false;
};

// The entry of a record as a run reads it: value is the field it writes (the old data when it
// recovers), other the remaining field when the record carries it.
inline PatchEntry EntryOf(uint64_t offset, uint32_t value, uint32_t other, bool hasOther,
                          bool recover) {
    PatchEntry entry;
    entry.offset = offset;
    if (recover) {
        entry.oldValue = value;
        entry.hasOld = true;
        entry.newValue = hasOther ? other : 0;
        entry.hasNew = hasOther;
    } else {
        entry.newValue = value;
        entry.hasNew = true;
        entry.oldValue = hasOther ? other : 0;
        entry.hasOld = hasOther;
    }
    return entry;
}

// What a record finds at its place in the target.
struct RecordFinding {
    bool findsNew = false;
    bool findsOld = false;
    bool neither = false;  // finds neither, and both of its data fields are known or it runs
                           // past the target's end
};

// Every byte of a record counts.
inline constexpr unsigned kWholeRecord = 0xF;

// The bytes of a data value a record of length bytes writes, in file order.
void ValueBytes(uint32_t value, std::size_t length, uint8_t* out);

// Compares one record of length bytes with the target bytes at its place (available of them
// lie inside the target). Only the bytes in mask count (bit i for the record's byte i: the bytes
// no later record writes over), and of them only those inside the target when the target's size
// is not a multiple of length, since the application run cuts the rest off again; otherwise a
// record with a counted byte past the end finds neither.
RecordFinding FindRecordPart(const PatchEntry& entry, std::size_t length, const uint8_t* bytes,
                             std::size_t available, uint64_t targetSize, unsigned mask);
inline RecordFinding FindRecord(const PatchEntry& entry, std::size_t length, const uint8_t* bytes,
                                std::size_t available, uint64_t targetSize,
                                unsigned mask = kWholeRecord) {
    if (available != length || length < 1 || length > 4 || mask != kWholeRecord)
        return FindRecordPart(entry, length, bytes, available, targetSize, mask);
    // The usual record, whole inside the target and every byte counted: its bytes as one value
    // against both fields.
    uint32_t held = uint32_t{bytes[0]};
    if (length == 4) {
        held |= uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    } else {
        for (std::size_t i = 1; i < length; ++i) held |= uint32_t{bytes[i]} << (8 * i);
    }
    const uint32_t keep = length == 4 ? ~0u : (1u << (8 * length)) - 1;
    RecordFinding f;
    f.findsNew = entry.hasNew && ((held ^ entry.newValue) & keep) == 0;
    f.findsOld = entry.hasOld && ((held ^ entry.oldValue) & keep) == 0;
    f.neither = !f.findsNew && !f.findsOld && entry.hasNew && entry.hasOld;
    return f;
}

// Which bytes of each record a run leaves, for records given by their offsets in the patch's
// order: bit i of a record's mask is set when no later record writes its byte i. Empty when every
// record starts at or past the end of every record before it (as in every patch this system
// writes), so that every byte of every record counts.
std::vector<uint8_t> LastWriterMasks(const std::vector<uint64_t>& offsets, std::size_t length);

// Judges the records of one patch against one target, in the patch's order, as the run that
// writes them would find the target: the field the run starts from (the old data of an
// application, the new data of a recovery) against the bytes at the record's place before the run
// comes to it, and the field it writes against the bytes it leaves there. Where records reach
// into each other, the field the run starts from is found when each of its bytes is one its place
// held before (in the target, or written by an earlier record), and the written field is judged
// only by the bytes no later record writes over (masks from LastWriterMasks); otherwise both are
// the target's own bytes, as FindRecord compares them.
class RecordJudge {
  public:
    RecordJudge(TargetBytes& target, std::size_t length, bool recover,
                std::vector<uint8_t> masks = {});
    // The finding of the next record; held gets the target's bytes at its place, available of
    // them inside the target.
    RecordFinding Next(const PatchEntry& entry, uint8_t* held, std::size_t& available) {
        if (!masks_.empty()) return NextOverlapping(entry, held, available);
        available = target_.Read(entry.offset, length_, held);
        return FindRecord(entry, length_, held, available, target_.size());
    }

  private:
    RecordFinding NextOverlapping(const PatchEntry& entry, uint8_t* held, std::size_t& available);

    TargetBytes& target_;
    std::size_t length_;
    bool recover_;
    std::vector<uint8_t> masks_;
    uint64_t index_ = 0;
    // Where records reach into each other: the bytes each place held before, by place (the
    // target's own byte is read where needed).
    std::unordered_map<uint64_t, std::string> held_;
};

enum class PatchState { Unpatched, Patched, PartlyPatched, Mismatch, Unknown };

// The first word of a state's line: "unpatched", "patched", "partly-patched", ...
const char* PatchStateWord(PatchState state);

// The state the run asked for starts from: unpatched for an application, patched for a
// recovery.
inline PatchState StartState(bool recover) {
    return recover ? PatchState::Patched : PatchState::Unpatched;
}
// The state in which the run asked for has nothing left to do.
inline PatchState DoneState(bool recover) {
    return recover ? PatchState::Unpatched : PatchState::Patched;
}

// Counts the findings of a patch's records and names the target's state.
class StateTally {
  public:
    // Counts one record's finding.
    void Add(const PatchEntry& entry, const RecordFinding& finding) {
        ++records_;
        newCount_ += finding.findsNew;
        oldCount_ += finding.findsOld;
        eitherCount_ += finding.findsNew || finding.findsOld;
        withoutOld_ += !entry.hasOld;
        if (finding.neither && neither_++ == 0) firstNeither_ = entry.offset;
    }
    // Counts the findings of another tally, whose records follow the ones counted here.
    void Add(const StateTally& later);
    // Counts a batch of records of 4 bytes that all carry both data fields (newData the field
    // the run writes, oldData the other, as a patch reading gives them) and lie whole inside the
    // target, in ascending order: the target's bytes from the first record's offset on are at
    // held. The same counts as Add(EntryOf(...), RecordJudge::Next(...)) for each of them.
    void AddBlocks(const RecordColumns& batch, const uint8_t* held, bool recover);
    // The state; when every record finds both its new and its old bytes, the one that means
    // the requested run has nothing left to do (patched, or unpatched for a recovery).
    PatchState State(bool recover) const;
    // The records counted, and of them those that find their new bytes, their old bytes, and
    // neither (the first of those at offset firstNeither).
    uint64_t Records() const { return records_; }
    uint64_t FindNew() const { return newCount_; }
    uint64_t FindOld() const { return oldCount_; }
    uint64_t Neither() const { return neither_; }
    uint64_t FirstNeither() const { return firstNeither_; }
    // Every count the same.
    bool operator==(const StateTally&) const = default;

  private:
    uint64_t records_ = 0;
    uint64_t newCount_ = 0;
    uint64_t oldCount_ = 0;
    uint64_t neither_ = 0;
    uint64_t eitherCount_ = 0;
    uint64_t withoutOld_ = 0;
    uint64_t firstNeither_ = 0;
};

// When a run compares the target with the records.
enum class StudyWhen {
    Never,
    WithRecoveryData,  // when the patch carries the field the run does not write
    Always,
};

// Compares the records of a patch with a target as the first reading of the patch hands them
// out, each part of the patch on its own thread; where records reach into each other, again in
// the patch's order once the reading is done. Errors concern the target.
class TargetStudy : public RecordLook {
  public:
    // Compares with target (open, of size bytes; null when there is none to compare with) as the
    // run with the recover choice finds it, when `when` asks for it. With capture, also hands
    // every record with the bytes the target holds at its place to it (whatever `when` says),
    // for undo data.
    TargetStudy(const File* target, uint64_t size, bool recover, StudyWhen when,
                UndoCapture* capture = nullptr);
    ~TargetStudy() override;

    bool Begin(const RecordShape& shape, std::size_t parts,
               const PartedPatch* text = nullptr) override;
    void Look(std::size_t part, const RecordColumns& batch, bool ascending) override;

    // True when the records are compared with the target.
    bool active() const { return active_; }
    // The findings of every record of the patch the source read, in its order. Reports the
    // activity Comparing to host where records reach into each other: those are judged once
    // more from the source in the patch's order (two more readings of it, and memory for the
    // offset of every record).
    StateTally Finish(Host& host, const PatchSource& source);
    // Lets go of what the parts read the target through, once the study is over.
    void Release();

  private:
    struct Part;

    const File* target_;
    uint64_t size_;
    bool recover_;
    StudyWhen when_;
    UndoCapture* capture_;
    bool active_ = false;
    RecordShape shape_;
    std::vector<std::unique_ptr<Part>> parts_;
};

// Judges every record of the patch the source read against the target in the patch's order, as
// the run with the recover choice finds it, and hands each to look with the target's bytes at its
// place (available of them inside the target) and its finding. Reports the activity Comparing to
// host. Records that reach into each other take one more reading of the source, and memory for
// the offset of every record.
void JudgeInOrder(Host& host, const PatchSource& source, TargetBytes& target, bool recover,
                  const std::function<void(const PatchEntry&, const uint8_t* held,
                                           std::size_t available, const RecordFinding&)>& look);

}  // namespace tandel
