// Path helpers shared by the runs and their front ends.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace tandel {

#ifdef _WIN32
// The longest path the Windows file functions take without the "\\?\" form (MAX_PATH less
// its terminating NUL).
inline constexpr std::size_t kMaxPath = 259;
// What ends a path's folder part: either slash, and the colon of a drive ("C:name").
inline constexpr const char* kPathSeparators = "/\\:";
#else
inline constexpr const char* kPathSeparators = "/";
// No limit of our own: the system refuses a path it cannot take (ENAMETOOLONG) and says why.
inline constexpr std::size_t kMaxPath = std::numeric_limits<std::size_t>::max();
#endif

// True when path names an existing regular file: not a folder, and not a device or pipe, which
// would never end a read (/dev/zero) or block it (a FIFO).
bool IsExistingFile(const std::string& path);
// The part of a path after its last separator ("/"; on Windows also "\\" and a drive's ":").
std::string FileNameOf(const std::string& path);
// True when both paths name the same existing file (the same device and inode on POSIX, the
// same volume serial and file index on Windows), also through symbolic links, hard links or
// other spellings of their folders. (Implemented in the platform layer.)
bool SameFile(const std::string& a, const std::string& b);
// Throws a RunError when a path is longer than kMaxPath bytes (never where the system sets the
// only limit).
void CheckPathLength(const std::string& path);

}  // namespace tandel
