// Patches too large to hold in memory: read straight from the one open patch file, once to check
// every line and compare the target with the records, then written from the records that reading
// kept in temporary files, or from a second reading of the patch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "FileIo.h"
#include "Host.h"
#include "Inspect.h"
#include "PatchRead.h"
#include "RecordList.h"
#include "RunError.h"
#include "RunState.h"

namespace tandel {

// When the first pass compares the target with the records.
enum class SurveyStudy {
    Never,
    WithRecoveryData,  // when the patch's first record carries the other field
    Always,
};

// What the first pass over a patch found.
struct PatchSurvey {
    PatchReading reading;  // how the reading ended, as ReadPatchRecords would end it
    uint64_t records = 0;  // the records up to there
    uint64_t largest = 0;  // their largest offset
    bool overlap = false;  // some record starts before the end of a record before it
    bool studied = false;  // the target was compared with the records
    // Every record's finding, when studied: as StudyTarget counts them where no record reaches
    // into another; otherwise not to be used (see StudyInOrder).
    StateTally tally;
    uint64_t fold = 0;            // a sum over every record's offset and data
    uint64_t patchSize = 0;       // the bytes of the patch file that were read
    std::vector<int64_t> starts;  // where the parts the file is read in begin
    std::size_t parts = 0;        // the parts up to the one that ended the reading
    // When the records were kept (SurveyPatch's keep): each of those parts' records, as the
    // patch gives them to the run (NewData the data to write, no OldData), in a nameless
    // temporary file of their own, null for a part without records. Empty when they were not
    // kept or could not be (a temporary folder that is full or cannot be written).
    std::vector<std::unique_ptr<RecordSpill>> kept;
};

// The second reading of a patch gives other records than the first: the file was changed.
class PatchChanged : public RunError {
  public:
    PatchChanged();
};

// Reads every line of the open patch from its start (positioned reads: the file's position is
// left alone), in parts at once as ReadPatchRecords does (partBytes and maxParts as there), and
// checks it as ReadPatchRecords would. With a target (open, of targetSize bytes) and a study
// asked for by its shape, compares every record with the target's bytes on the way. Reports the
// activity Comparing (or ReadingPatch, without the study) in bytes of the patch. With keep, the
// records are kept in temporary files on the way (PatchSurvey::kept), so that the next readings
// need not turn the patch's text into records again.
PatchSurvey SurveyPatch(Host& host, const File& patch, bool recover, const File* target,
                        uint64_t targetSize, SurveyStudy study, bool keep = false,
                        uint64_t partBytes = kPatchPartBytes, unsigned maxParts = 0);

// Takes a run of a part's records: first, then count records that follow it, each 4 bytes past
// the one before, whose data are the 4-byte values at more, one after the other (as
// RecordList::ForEachRun gives them).
using RunSink = std::function<void(std::size_t part, const DiffRecord& first,
                                   const unsigned char* more, uint32_t count)>;

// Reads the records of a surveyed patch once more (from where they were kept, if they were) and
// hands each part's records to sink, in order within the part, in runs as they were kept (one
// record a run when they are read from the patch again). With inParts the surveyed parts are
// read at once, each sink call on its part's thread; otherwise the whole patch is read in order
// on this thread (part 0). progress(records done) is called from this thread on the event
// budget. An error of one part stops the others and is thrown here; PatchChanged when the
// records are not the surveyed ones. sink may throw PatchChanged itself.
void ReadSurveyed(const File& patch, const PatchSurvey& survey, bool recover, bool inParts,
                  const RunSink& sink, const std::function<void(uint64_t)>& progress);

// Compares every record of a surveyed patch with the target in the patch's order, as StudyTarget
// does for a patch held in memory: for records that reach into each other, which need the
// offsets of all records first (LastWriterMasks) and so memory that grows with the patch. Two
// more passes over the patch file, kept records or not; reports the activity Comparing.
StateTally StudyInOrder(Host& host, const File& patch, const PatchSurvey& survey, bool recover,
                        TargetBytes& target);

}  // namespace tandel
