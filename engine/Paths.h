// Path helpers shared by the runs and their front ends.
#pragma once

#include <string>

namespace tandel {

inline constexpr std::size_t kMaxPath = 259;

// True when path names an existing regular file: not a folder, and not a device or pipe, which
// would never end a read (/dev/zero) or block it (a FIFO).
bool IsExistingFile(const std::string& path);
// The part of a path after its last "/".
std::string FileNameOf(const std::string& path);
// Throws a RunError when a path is longer than kMaxPath bytes.
void CheckPathLength(const std::string& path);

}  // namespace tandel
