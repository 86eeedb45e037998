// Writing a patch's records into its target, in place.
#pragma once

#include <cstdint>

#include "Host.h"
#include "PatchSource.h"
#include "platform/File.h"

namespace tandel {

// Writes every record of the patch the source read into the open target, of targetSize bytes
// before the run, and cuts the target back to that size when it is not a multiple of the record
// length: the same bytes as writing the records one by one in the patch's order. Where no record
// reaches into another, the parts of a patch read twice are written at once. Reports the activity
// WritingTarget to host, between its TargetWriteBegins and TargetWriteEnds. Errors concern the
// target, or the patch for its second reading.
void WriteTarget(Host& host, const PatchSource& source, const File& target, int64_t targetSize);

}  // namespace tandel
