// What tandel-cli says of a target's state: the state line of check, show and apply --verify,
// and check's exit status.
#pragma once

#include <string>

#include "TargetStudy.h"

namespace tandel::cli {

// One line that starts with the state's word and gives the counts behind it.
std::string StateLine(const StateTally& tally, bool recover);
// The exit status a check gives for a state: 0 when the requested run starts from its expected
// state, 3 when it is already done, 4 otherwise.
int CheckStatus(PatchState state, bool recover);

}  // namespace tandel::cli
