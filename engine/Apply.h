// The patch application run.
#pragma once

#include <cstdint>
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
// True when the loaded patch may be written into a target of targetSize bytes: no records, or a
// record length of 1 to 4 and no record starting past the target's end.
bool PatchFitsTarget(const RunState& state, int64_t targetSize);

}  // namespace tandel
