// The patch creation run.
#pragma once

#include <string>

#include "Host.h"
#include "RunState.h"

namespace tandel {

// Compares the two files and saves their differences as a patch in a folder the host picks.
void RunCreate(Host& host, RunState& state, const std::string& originalPath,
               const std::string& modifiedPath, bool includeRecovery);
// Asks for the patch's path (by default "<original's name>.TDP" in a folder the host picks) and
// writes the difference list there. The patch is put in place only when it is complete; until
// then a file of that name stays as it was. A patch name that is one of the two inputs is
// refused with an error message.
void SavePatch(Host& host, RunState& state, const std::string& originalPath,
               const std::string& modifiedPath, bool includeRecovery);

}  // namespace tandel
