// The patch creation run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "FileIo.h"
#include "Host.h"
#include "RunState.h"

namespace tandel {

enum class CreateOutcome {
    Created,          // the patch is written
    Identical,        // the two files hold the same bytes; no patch
    Stopped,          // Stop ended the comparison; no patch
    Cancelled,        // no folder was picked; no patch
    PatchIsOriginal,  // the patch's name is the original file; nothing written
    PatchIsModified,  // the patch's name is the modified file; nothing written
};

// The result of a creation run; the message that ends it follows from it.
struct CreateResult {
    CreateOutcome outcome = CreateOutcome::Stopped;
    bool sizesDiffer = false;  // the run warned that the sizes differ
    std::string patchPath;     // the patch's path, once it is known
    uint64_t records = 0;      // lines of the patch written
    uint64_t bytes = 0;        // its size
};

// The message box that ends a creation run with this result (none after Stop, which shows its
// own, or a cancelled folder picker).
std::optional<RunMessage> CreateMessage(const CreateResult& result);

// Compares the two files and saves their differences as a patch in a folder the host picks.
CreateResult RunCreate(Host& host, RunState& state, const std::string& originalPath,
                       const std::string& modifiedPath, bool includeRecovery);
// Asks for the patch's path (by default "<original's name>.TDP" in a folder the host picks) and
// writes the difference list there. The patch is put in place only when it is complete; until
// then a file of that name stays as it was. A patch name that is one of the two inputs is
// refused with an error message.
CreateResult SavePatch(Host& host, RunState& state, const std::string& originalPath,
                       const std::string& modifiedPath, bool includeRecovery);
// Writes the records as patch text at file's position, a buffer at a time, and calls
// written(bytes) after each buffer; IoError on failure.
void WritePatchText(const RecordList& records, const File& file, bool includeRecovery,
                    const std::function<void(std::size_t)>& written);

}  // namespace tandel
