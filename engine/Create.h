// The patch creation run.
#pragma once

#include <string>

#include "Host.h"
#include "RunState.h"

namespace tandel {

// Compares the two files and saves their differences as a patch in a folder the host picks.
void RunCreate(Host& host, RunState& state, const std::string& originalPath,
               const std::string& modifiedPath, bool includeRecovery);
// Asks for the folder and writes the difference list as "<original's name>.TDP" there.
void SavePatch(Host& host, RunState& state, const std::string& originalPath, bool includeRecovery);

}  // namespace tandel
