// Applying, checking and listing a patch: one pipeline for all of them. The run's files are
// opened (FileIo), the patch is read once into a source, which holds its records or reads them
// again (PatchSource), and the target is studied on the way (TargetStudy); the study is judged,
// the undo data kept (UndoStore) and the records written (TargetWriter). Each run answers with a
// result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Host.h"
#include "PatchSource.h"
#include "RunResult.h"
#include "RunState.h"
#include "TargetStudy.h"

namespace tandel {

// What an application run asks of the target before it writes.
enum class ApplyGuard {
    // A patch with recovery data is written only when every record finds its old or its new
    // bytes (or both) in the target; a patch without can tell nothing and is written.
    Study,
    // Written whatever the target holds.
    Force,
    // Written only when the target is in the state the run starts from: every record finds its
    // old bytes (its new bytes when recovering).
    Verify,
};

// What an application run is asked to do.
struct ApplyRequest {
    ApplyRequest(std::string targetPath, std::string patchPath, bool recover, ApplyGuard guard,
                 UndoStore* undo = nullptr, std::optional<std::string> copyPath = {})
        : targetPath(std::move(targetPath)),
          patchPath(std::move(patchPath)),
          recover(recover),
          guard(guard),
          undo(undo),
          copyPath(std::move(copyPath)) {}

    std::string targetPath, patchPath;
    bool recover = false;  // the old data written back instead of the new
    ApplyGuard guard = ApplyGuard::Study;
    // In place: the undo data of the application kept here before the target changes; none when
    // null.
    UndoStore* undo = nullptr;
    // A patched copy instead: the target is only read, and its copy is written and put at this
    // path once it is complete; an empty path asks for the copy in a file without a name, which
    // the result hands on (ApplyResult::copy). The undo store is not used then.
    std::optional<std::string> copyPath;
};

// Reads the patch into the target (the old data when recovering), after checking every line of
// it and, as the guard asks, the target. With undo, the undo data of the application is kept
// there before the first byte of the target changes; when it cannot be, nothing is written.
// A patch whose records would take more than state.LoadMemory bytes is not held (unless it is
// not a regular file): it is read twice from the one open file, with the same result and target
// bytes. A patch that is the target itself is refused (in place).
ApplyResult RunApply(Host& host, RunState& state, const ApplyRequest& request);
// The same, in place.
ApplyResult RunApply(Host& host, RunState& state, const std::string& targetPath,
                     const std::string& patchPath, bool recover,
                     ApplyGuard guard = ApplyGuard::Study, UndoStore* undo = nullptr);

// Puts back the bytes the latest application to the target (of those undo keeps and that are
// not undone) replaced: its undo data applied with recovery, after the study an application does
// (the target must hold, at every record, what the application wrote or what it replaced; force
// leaves the study out); the bytes the application added at the target's end are cut off again.
UndoResult RunUndo(Host& host, RunState& state, UndoStore& undo, const std::string& targetPath,
                   bool force);

// Reads the patch as an application run with the same recover choice would, refusing it where
// that run would, and compares every record with the target's current bytes. Writes nothing.
CheckResult RunCheck(Host& host, RunState& state, const std::string& targetPath,
                     const std::string& patchPath, bool recover);

// How a listing of a patch ended.
enum class ShowOutcome { Listed, WrongPatch, Failed };

struct ShowResult {
    ShowOutcome outcome = ShowOutcome::Failed;
    PatchRefusal refusal;
    RecordShape shape;
    uint64_t records = 0;
    StateTally tally;  // with a target
    PatchState state = PatchState::Unknown;
    RunFailure failure;
};

// Takes the records of a listing.
class ShowLook {
  public:
    virtual ~ShowLook() = default;
    // The patch is whole: the shape of its records and their number; the records follow.
    virtual void Begin(const RecordShape& shape, uint64_t records) = 0;
    // One record: with a target, its bytes at the record's place (available of them inside it)
    // and the record's finding; held and finding are null without one.
    virtual void Record(const PatchEntry& entry, const uint8_t* held, std::size_t available,
                        const RecordFinding* finding) = 0;
};

// Reads the patch as an application run would, and once every line is found to be a record
// hands each record to look in order, with a target (when targetPath is given) judged as that
// run would find it (without recovering).
ShowResult RunShow(Host& host, RunState& state, const std::string& patchPath,
                   const std::optional<std::string>& targetPath, ShowLook& look);

}  // namespace tandel
