// The patch creation run.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "FileIo.h"
#include "Host.h"
#include "RunState.h"

namespace tandel {

// Compares the two files and saves their differences as a patch in a folder the host picks.
void RunCreate(Host& host, RunState& state, const std::string& originalPath,
               const std::string& modifiedPath, bool includeRecovery);
// Asks for the folder and writes the difference list as "<original's name>.TDP" there. The patch
// is put in place only when it is complete; until then a file of that name stays as it was. A
// patch name that is one of the two inputs is refused with an error message.
void SavePatch(Host& host, RunState& state, const std::string& originalPath,
               const std::string& modifiedPath, bool includeRecovery);
// Writes the records as patch text at file's position, a buffer at a time, and calls
// written(bytes) after each buffer; IoError on failure.
void WritePatchText(const RecordList& records, const File& file, bool includeRecovery,
                    const std::function<void(std::size_t)>& written);

}  // namespace tandel
