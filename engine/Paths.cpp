/*
 * Tells whether a path names a regular file, cuts out its last component and enforces the length
 * limit.
 */
#include "Paths.h"

#include "Messages.h"
#include "RunError.h"
#include "platform/File.h"

namespace tandel {

bool IsExistingFile(const std::string& path) {
    FileInfo info;
    int error;
    // An empty path or a failed lookup counts as no file.
    return !path.empty() && InfoAt(path, info, error) && info.kind == FileInfo::Kind::Regular;
}

std::string FileNameOf(const std::string& path) {
    auto slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void CheckPathLength(const std::string& path) {
    if (path.size() > kMaxPath) throw RunError(msg::kPathTooLong);
}

}  // namespace tandel
