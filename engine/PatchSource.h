// A patch's records for the runs that apply, check or list it. The patch is read and checked
// once, in parts at once where it is large; its records are then held in memory, or, where they
// would take more than a run may hold, read a second time from the one open file, which must then
// prove to be what the first reading read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Clock.h"
#include "Host.h"
#include "PatchLine.h"
#include "PatchParts.h"
#include "RecordList.h"
#include "RunError.h"
#include "RunState.h"
#include "platform/File.h"

namespace tandel {

// How the first reading of a patch ended.
struct PatchReading {
    RecordStatus status = RecordStatus::Ok;
    RecordShape shape;
    uint64_t line = 0;    // the line that refused the patch (1 for the first), when not Ok
    LineProblem problem;  // what is wrong with that line
};

// What the first reading found out about a whole patch.
struct PatchFacts {
    uint64_t records = 0;
    uint64_t largest = 0;  // the largest offset of a record; 0 for none
    bool overlap = false;  // some record starts before the end of a record before it
    // The number of the first record that starts past the limit the reading was given (0 for
    // the first); records when none does.
    uint64_t firstPastLimit = 0;
    uint64_t firstPastOffset = 0;  // that record's offset
    // The parts the patch was read in, up to the one that ended the reading.
    std::size_t parts = 0;
};

// Looks at the records of a patch as its first reading hands them out.
class RecordLook {
  public:
    virtual ~RecordLook() = default;
    // The reading found the patch's shape from its first line and reads the rest in parts parts
    // (each call to Look names its part), of the patch's file where text gives it (for more than
    // one part); called again when the reading starts over. True when the look compares the
    // records with a target: the reading is then told to the host as Comparing, otherwise as
    // ReadingPatch.
    virtual bool Begin(const RecordShape& shape, std::size_t parts,
                       const PartedPatch* text = nullptr) = 0;
    // A batch of a part's records (newData the field the run writes), in order within the part,
    // on the part's own thread. ascending: each starts at or past the end of the one before
    // and of every earlier record of the part.
    virtual void Look(std::size_t part, const RecordColumns& batch, bool ascending) = 0;
};

// Takes a run of records: first, then count records that follow it, each 4 bytes past the one
// before, whose data are the 4-byte values at more, one after the other (as
// RecordList::ForEachRun gives them).
using RunSink = std::function<void(std::size_t part, const DiffRecord& first,
                                   const unsigned char* more, uint32_t count)>;
// Takes a batch of records with both data fields (newData the field the run writes).
using BatchSink = std::function<void(const RecordColumns&)>;
// Told the records handed out so far.
using RecordProgress = std::function<void(uint64_t records)>;

class PatchSource {
  public:
    virtual ~PatchSource() = default;

    const PatchReading& reading() const { return reading_; }
    // True when every line is a record of the patch's shape.
    bool usable() const { return reading_.status == RecordStatus::Ok; }
    const PatchFacts& facts() const { return facts_; }
    const RecordShape& shape() const { return reading_.shape; }
    // True when the records are held in memory.
    virtual bool held() const = 0;

    // Hands the records to sink in runs, only the field the run writes: with inParts, each part's
    // records in order on a thread of its own (the parts then lie one after the other: no record
    // may reach into another, facts().overlap false); otherwise all of them in order on this
    // thread, as part 0. progress is called on this thread from time to time. An error of one
    // part stops the others and is thrown here.
    virtual void ForEachRun(bool inParts, const RunSink& sink,
                            const RecordProgress& progress) const = 0;
    // Hands every record with both fields to sink, in order, on this thread.
    virtual void ForEachBatch(const BatchSink& sink, const RecordProgress& progress) const = 0;

  protected:
    friend class FirstReading;
    PatchReading reading_;
    PatchFacts facts_;
};

// How the first reading goes.
struct PatchReadingPlan {
    bool recover = false;
    // The records' memory a run may hold: beyond it they are read twice (a patch that is not a
    // regular file, a pipe, is held whatever it takes).
    std::size_t memory = kLoadMemory;
    // Records that are not held are kept in temporary files by the first reading, for
    // ForEachRun; otherwise it reads the patch again.
    bool keep = true;
    uint64_t limit = UINT64_MAX;  // PatchFacts::firstPastLimit counts offsets past it
    RecordLook* look = nullptr;   // shown every record on the way, when given
    // Held records of a patch with recovery data keep its other field too, which ForEachBatch
    // hands on. Without it they keep only the data the run writes (4 bytes a record in runs of
    // adjacent blocks, as for a patch without recovery data), for a run that needs the other
    // field only on the first reading; a patch whose records reach into each other, whose batches
    // are asked for again, is then read once more and held with it.
    bool keepOther = true;
    uint64_t partBytes = 0;  // the parts' size; 0 for the usual
    unsigned maxParts = 0;   // at most this many parts; 0 for one per processor, at most 8
};

// Reads the open patch from its start once, checking every line, counting its facts and showing
// its records to plan.look. The records are held in held (which the source then reads from, and
// which stays as it is after the source is gone) unless they take more than plan.memory bytes;
// such a patch is read again from the open file, which must stay open as long as the source.
// Errors concern the patch, or a temporary file of the source's own.
std::unique_ptr<PatchSource> ReadPatch(Host& host, const File& patch, const PatchReadingPlan& plan,
                                       RecordList& held);

// Why a patch was refused before anything was written.
struct PatchRefusal {
    uint64_t line = 0;    // the line that refused it (1 for the first); 0 when none
    LineProblem problem;  // for a line that is not a record of the patch's shape
    // For a record that starts past the target's end: its offset and the target's size.
    bool pastEnd = false;
    uint64_t offset = 0;
    uint64_t targetSize = 0;
};

// Why the source refused its patch: its first line that is not a record.
PatchRefusal LineRefusal(const PatchSource& source);
// The refusal of a patch with a record that starts past the end of a target of targetSize
// bytes: its first such record. (Every line before it is a record.)
PatchRefusal PastEnd(const PatchSource& source, uint64_t targetSize);
// The target's size once the records are written: a size that is not a multiple of the record
// length is cut back to; otherwise a record that reaches past the end makes the target longer.
uint64_t SizeAfter(const PatchSource& source, uint64_t targetSize);

// Reads the open patch from its start into a source (the data the run writes: new data, or old
// data when recovering; with recovery data also the other field), showing each record to look on
// the way, and sets ProceedFlag: 1 when every line is a record of the patch's shape. The
// records are held in the difference list unless they take more than state.LoadMemory bytes;
// PatchFacts::firstPastLimit counts records past targetSize. keepOther: see PatchReadingPlan.
std::unique_ptr<PatchSource> LoadPatch(Host& host, RunState& state, const File& patch, bool recover,
                                       RecordLook* look, uint64_t targetSize,
                                       bool keepOther = true);

// The second reading of a patch is not what the first read: the file was changed meanwhile.
class PatchChanged : public RunError {
  public:
    PatchChanged();
};

}  // namespace tandel
