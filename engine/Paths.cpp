#include "Paths.h"

#include <sys/stat.h>

#include "Messages.h"
#include "RunError.h"

namespace tandel {

bool IsExistingFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FileNameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void CheckPathLength(const std::string& path) {
    if (path.size() > kMaxPath) throw RunError(msg::kPathTooLong);
}

}  // namespace tandel
