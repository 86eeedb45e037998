// Looking at a patch beside a target: what the target holds at each record's place, and what
// state that puts the target in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "FileIo.h"
#include "Host.h"
#include "PatchRead.h"
#include "RunState.h"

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

// Reads a target's bytes at the places records name, through a window that moves with them.
class TargetBytes {
  public:
    // Reads file, which must stay open, of size bytes.
    TargetBytes(const File& file, uint64_t size);
    // Copies up to n bytes at offset into out; the number of bytes the target has there.
    std::size_t Read(uint64_t offset, std::size_t n, uint8_t* out) {
        if (offset >= start_ && offset - start_ + n <= filled_) {
            // Inside the window; a whole block as one load.
            if (n == 4)
                std::memcpy(out, window_.get() + (offset - start_), 4);
            else
                std::memcpy(out, window_.get() + (offset - start_), n);
            return n;
        }
        return ReadMoving(offset, n, out);
    }
    // The target's bytes from offset from up to offset to, where they lie one after the other in
    // memory, valid until the next call; null when they do not all lie inside the target or are
    // more than a window holds.
    const uint8_t* Cover(uint64_t from, uint64_t to) {
        if (from >= start_ && to >= from && to - start_ <= filled_)
            return window_.get() + (from - start_);
        return CoverMoving(from, to);
    }
    // The target's size.
    uint64_t size() const { return size_; }

  private:
    // Read, for bytes that are not all in the window.
    std::size_t ReadMoving(uint64_t offset, std::size_t n, uint8_t* out);
    // Cover, for bytes that are not all in the window.
    const uint8_t* CoverMoving(uint64_t from, uint64_t to);
    // Reads the window anew from offset on, at least n bytes when the target has them.
    void MoveTo(uint64_t offset, std::size_t n);

    static constexpr std::size_t kWindow = std::size_t{1} << 20;
    static constexpr std::size_t kFirstRead = 4096;
    const File& file_;
    uint64_t size_ = 0;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t start_ = 0;
    std::size_t filled_ = 0;
    std::size_t nextRead_ = kFirstRead;
};

// What a record finds at its place in the target.
struct RecordFinding {
    bool findsNew = false;
    bool findsOld = false;
    bool neither = false;  // finds neither, and both of its data fields are known or it runs
                           // past the target's end
};

// Every byte of a record counts.
inline constexpr unsigned kWholeRecord = 0xF;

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
// True when some record starts before the end of a record before it.
bool RecordsOverlap(const RecordList& records, std::size_t length);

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

// The first word of the state line: "unpatched", "patched", "partly-patched", ...
const char* PatchStateWord(PatchState state);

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
    // One line that starts with the state's word and gives the counts behind it.
    std::string Line(bool recover) const;
    // Records that find neither their new nor their old bytes, and the offset of the first.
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

// Compares every record of the patch loaded in state (LoadPatch) with the target's current bytes
// as the run leaves them: in the patch's order, and where records reach into each other, each
// judged by the bytes no later record writes over. Reports the activity Comparing to host.
StateTally StudyTarget(Host& host, const RunState& state, bool recover, TargetBytes& target);

// The outcome of an inspection run.
struct Inspection {
    bool refused = true;  // the patch was refused (its message went to the host) or not read
    PatchState state = PatchState::Unknown;
    std::string line;  // the state line
};

// Reads the patch as an application run with the same recover choice would, showing the same
// message through host when that run would refuse it, and compares every record with the
// target's current bytes. Writes nothing; input/output errors are thrown as RunError. The patch
// stays loaded in state, as LoadPatch leaves it, unless its records would take more than
// state.LoadMemory: then it is read from its open file as the application run reads it, and the
// list stays empty.
Inspection InspectPatch(Host& host, RunState& state, const std::string& targetPath,
                        const std::string& patchPath, bool recover);

// The exit status a check gives for a state: 0 when the requested run starts from its expected
// state, 3 when it is already done, 4 otherwise.
int CheckStatus(PatchState state, bool recover);

// The bytes of a data value a record of length bytes writes, in file order.
void ValueBytes(uint32_t value, std::size_t length, uint8_t* out);

}  // namespace tandel
