// The patch creation run.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Compression.h"
#include "Host.h"
#include "RunResult.h"
#include "RunState.h"
#include "platform/File.h"

namespace tandel {

// Compares the two files and saves their differences as a patch in a folder the host picks,
// compressed as asked (the patch text itself the same).
CreateResult RunCreate(Host& host, RunState& state, const std::string& originalPath,
                       const std::string& modifiedPath, bool includeRecovery,
                       Compression compression = Compression::None);
// Asks for the patch's path (by default "<original's name>.TDP" in a folder the host picks) and
// writes the difference list there. The patch is put in place only when it is complete; until
// then a file of that name stays as it was. A patch name that is one of the two inputs is
// refused before anything is written. A step of RunCreate: errors are thrown (RunError).
CreateResult SavePatch(Host& host, RunState& state, const std::string& originalPath,
                       const std::string& modifiedPath, bool includeRecovery,
                       Compression compression = Compression::None);
// Hands the records as patch text to put, a buffer at a time.
void WritePatchText(const RecordList& records, bool includeRecovery,
                    const std::function<void(const char* text, std::size_t n)>& put);

}  // namespace tandel
