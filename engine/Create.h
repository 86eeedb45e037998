// The patch creation run.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Host.h"
#include "RunResult.h"
#include "RunState.h"
#include "platform/File.h"

namespace tandel {

// Compares the two files and saves their differences as a patch in a folder the host picks.
CreateResult RunCreate(Host& host, RunState& state, const std::string& originalPath,
                       const std::string& modifiedPath, bool includeRecovery);
// Asks for the patch's path (by default "<original's name>.TDP" in a folder the host picks) and
// writes the difference list there. The patch is put in place only when it is complete; until
// then a file of that name stays as it was. A patch name that is one of the two inputs is
// refused before anything is written. A step of RunCreate: errors are thrown (RunError).
CreateResult SavePatch(Host& host, RunState& state, const std::string& originalPath,
                       const std::string& modifiedPath, bool includeRecovery);
// Writes the records as patch text at file's position, a buffer at a time, and calls
// written(bytes) after each buffer; IoError on failure.
void WritePatchText(const RecordList& records, const File& file, bool includeRecovery,
                    const std::function<void(std::size_t)>& written);

}  // namespace tandel
