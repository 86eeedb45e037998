// The patch application run.
#pragma once

#include <string>

#include "Host.h"
#include "RunState.h"

namespace tandel {

// Loads the patch and, if it is usable, writes it into the target.
void RunApply(Host& host, RunState& state, const std::string& targetPath,
              const std::string& patchPath, bool recover);
// Reads the patch file into the difference list (new data, or old data when recovering) and
// sets ProceedFlag.
void LoadPatch(Host& host, RunState& state, const std::string& patchPath, bool recover);
// Checks the loaded patch against the target and writes it in place.
void ApplyPatch(Host& host, RunState& state, const std::string& targetPath,
                const std::string& patchPath);

}  // namespace tandel
