// The patch application run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Host.h"
#include "Inspect.h"
#include "PatchRead.h"
#include "RunState.h"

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

enum class ApplyOutcome {
    Written,         // every record is written
    NoRecoveryData,  // recovery asked of a patch without recovery data; nothing written
    WrongPatch,      // not a whole patch, or a record past the target's end; nothing written
    Mismatch,        // the target is not the file the patch was made for; nothing written
    NotExpected,     // Verify: the target is not in the expected state; nothing written
};

// The result of an application run; the messages shown through the host follow from it.
struct ApplyResult {
    ApplyOutcome outcome = ApplyOutcome::WrongPatch;
    bool studied = false;  // the target was compared with the patch: state and line are known
    PatchState state = PatchState::Unknown;
    std::string stateLine;
    uint64_t mismatched = 0;  // records that find neither their old nor their new bytes
    uint64_t firstMismatch = 0;
};

// The message box that ends an application run with this result (none for NotExpected, which
// only a caller that asked for Verify gets, and tells in its own way).
std::optional<RunMessage> ApplyMessage(const ApplyResult& result, const std::string& patchPath);
// The result of a run whose patch LoadPatch refused with this reading.
ApplyResult LoadRefusal(const PatchReading& reading);

// Loads the patch and, if it is usable, writes it into the target. A patch whose records would
// take more than state.LoadMemory bytes is not held (unless it is not a regular file): it is read
// twice from the one open file, to check it and the target and then to write, with the same
// messages, result and target bytes.
ApplyResult RunApply(Host& host, RunState& state, const std::string& targetPath,
                     const std::string& patchPath, bool recover,
                     ApplyGuard guard = ApplyGuard::Study);
// Reads the patch file into the difference list (the data the run writes: new data, or old data
// when recovering; with recovery data also the other field) and sets ProceedFlag; shows the
// message of a refusal.
PatchReading LoadPatch(Host& host, RunState& state, const std::string& patchPath, bool recover);
// The same from an open patch file, keeping at most bound bytes of records (ReadPatchRecords):
// a patch that needs more ends with overBound, no message and ProceedFlag 0; one of more than
// 9 bytes for each byte of the bound is not even read.
PatchReading LoadPatch(Host& host, RunState& state, const File& patch, const std::string& patchPath,
                       bool recover, std::size_t bound);
// Checks the loaded patch against the target and writes it in place. The target is opened once:
// what is compared is what is written.
ApplyResult ApplyPatch(Host& host, RunState& state, const std::string& targetPath,
                       const std::string& patchPath, bool recover,
                       ApplyGuard guard = ApplyGuard::Study);
// True when the loaded patch may be written into a target of targetSize bytes: no records, or a
// record length of 1 to 4 and no record starting past the target's end.
bool PatchFitsTarget(const RunState& state, int64_t targetSize);

struct PatchSurvey;
// Sets the run state's record length, recovery data flag and ProceedFlag as LoadPatch would have
// for the patch the survey read; the difference list stays empty.
void NoteSurvey(RunState& state, const PatchSurvey& survey);

}  // namespace tandel
