/*
 * Turns errno values into the run-time's input/output codes and into strerror's text, and gives
 * the shared error constants their errno numbers.
 */
#include <cerrno>
#include <cstring>

#include "RunError.h"
#include "platform/Errors.h"

namespace tandel::platform {

// A namespace-scope const is local to its file by default; the extern declarations in Errors.h are
// what let other files link to these.
const int kErrorNotFound = ENOENT;
const int kErrorExists = EEXIST;
const int kErrorIsFolder = EISDIR;
const int kErrorNotFolder = ENOTDIR;
const int kErrorNoSpace = ENOSPC;

int IoCodeOf(int error) {
    switch (error) {
        case ENOENT:
            return 2;
        case ENAMETOOLONG:
        case ENOTDIR:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return 5;
        case ENOSPC:
        case EDQUOT:
            return kDiskFull;
        case EIO:
            // Its number is that of "File access denied"; the device error of that numbering.
            return kDeviceError;
        default:
            // EEXIST (17), for one, has no case and stays 17.
            return error;
    }
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

}  // namespace tandel::platform
