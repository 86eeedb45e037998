// What a run answers with: everything a front needs to tell the user how it ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "PatchLine.h"
#include "RunError.h"
#include "TargetStudy.h"
#include "UndoStore.h"

namespace tandel {

// An error that ended a run.
struct RunFailure {
    FileRole file = FileRole::None;  // the file it concerns
    std::string folder;              // for a temporary file: its folder
    std::string text;                // the run-time's text ("Disk full") or the error's own
    int code = 0;                    // the run-time's input/output code; 0 for other errors
    int systemError = 0;             // the system's error number behind it; 0 when none
};

// The failure an error that ended a run stands for.
RunFailure FailureOf(const RunError& error);

enum class CreateOutcome {
    Created,          // the patch is written
    Identical,        // the two files hold the same bytes; no patch
    Stopped,          // Stop ended the comparison; no patch
    Cancelled,        // no folder was picked; no patch
    PatchIsOriginal,  // the patch's name is the original file; nothing written
    PatchIsModified,  // the patch's name is the modified file; nothing written
    Failed,           // an error ended the run (failure)
};

struct CreateResult {
    CreateOutcome outcome = CreateOutcome::Stopped;
    bool sizesDiffer = false;  // the run warned that the sizes differ
    std::string patchPath;     // the patch's path, once it is known
    uint64_t records = 0;      // lines of the patch written
    uint64_t bytes = 0;        // its size
    RunFailure failure;
};

enum class ApplyOutcome {
    Written,         // every record is written
    NoRecoveryData,  // recovery asked of a patch without recovery data; nothing written
    WrongPatch,      // not a whole patch, or a record past the target's end; nothing written
    Mismatch,        // the target is not the file the patch was made for; nothing written
    NotExpected,     // Verify: the target is not in the expected state; nothing written
    PatchIsTarget,   // the patch and the target are one file; nothing written
    Failed,          // an error ended the run (failure); see targetChanged
};

struct ApplyResult {
    ApplyOutcome outcome = ApplyOutcome::Failed;
    PatchRefusal refusal;  // for NoRecoveryData and WrongPatch
    bool studied = false;  // the target was compared with the patch: tally is known
    StateTally tally;      // the findings of the records, when studied
    PatchState state = PatchState::Unknown;  // the state they put the target in
    bool withRecoveryData = false;           // the patch carries both data fields
    uint64_t records = 0;                    // the patch's records
    bool targetChanged = false;              // writing into the target had begun
    bool undoKept = false;                   // the undo data of the application is kept: undo
    UndoEntry undo;
    RunFailure failure;
    // The patched copy in a file without a name, when the run was asked for one there.
    std::shared_ptr<const File> copy;
};

enum class UndoOutcome {
    Undone,         // the latest application to the target is undone
    NothingToUndo,  // no application to the target is kept that is not undone
    Refused,        // the application of the undo data was refused (apply says why)
    Failed,         // an error ended the run (failure)
};

struct UndoResult {
    UndoOutcome outcome = UndoOutcome::Failed;
    UndoEntry entry;       // the application undone
    ApplyResult apply;     // the application of its undo data
    bool tailCut = false;  // the bytes the application had added at the target's end are cut
    RunFailure failure;
};

enum class CheckOutcome {
    Studied,         // every record was compared with the target: tally
    NoRecoveryData,  // as for an application
    WrongPatch,
    Failed,
};

struct CheckResult {
    CheckOutcome outcome = CheckOutcome::Failed;
    PatchRefusal refusal;
    StateTally tally;
    PatchState state = PatchState::Unknown;  // the state the findings put the target in
    RunFailure failure;
};

}  // namespace tandel
