// What tandel-cli says of a run's result: why a patch was refused, the state line of a target,
// and the exit status of a check.
#pragma once

#include <string>

#include "CliHost.h"
#include "RunResult.h"
#include "TargetStudy.h"

namespace tandel::cli {

// Why a patch's line or record refused it, in words ("no TAB after the offset: not a record").
std::string RefusalReason(const PatchRefusal& refusal, bool recover);
// Prints why the patch was refused: the line that refused it ("NAME:LINE: reason"), then the
// warning "Wrong patch file" with the patch's name; for missing recovery data the error of the
// window. Status 1.
int ReportRefusal(CliHost& host, const PatchRefusal& refusal, bool recover, bool noRecoveryData);
// Says how an application ended: the message, the refused line, the state line or the error;
// its exit status.
int ReportApply(CliHost& host, const ApplyResult& result, const std::string& patchPath,
                bool recover);
// One line that starts with the state's word and gives the counts behind it.
std::string StateLine(PatchState state, const StateTally& tally);
// The exit status a check gives for a state: 0 when the requested run starts from its expected
// state, 3 when it is already done, 4 otherwise.
int CheckStatus(PatchState state, bool recover);
// Why apply --verify does not write, for a state that is not the expected one.
std::string VerifyRefusal(PatchState state, bool recover);

}  // namespace tandel::cli
