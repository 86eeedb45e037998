/*
 * Gives Windows error codes the same two readings as the POSIX side: a run-time input/output code
 * and a short text. The two switches group the errors differently, so errors that share a code can
 * differ in text and the other way round. A new error may therefore need a case in both; without
 * one it keeps its own number and prints as a numbered Windows error.
 */
#include <windows.h>

#include <cstdio>

#include "RunError.h"
#include "platform/Errors.h"

namespace tandel::platform {

namespace {

// "An operation is not supported on a directory"; older headers do not name it.
constexpr int kDirectoryNotSupported = 336;

}  // namespace

// Stands for a missing file only: a missing folder on the way to it is ERROR_PATH_NOT_FOUND,
// another number, which a comparison with this constant does not match.
const int kErrorNotFound = ERROR_FILE_NOT_FOUND;
const int kErrorExists = ERROR_ALREADY_EXISTS;
const int kErrorIsFolder = kDirectoryNotSupported;
const int kErrorNotFolder = ERROR_DIRECTORY;
const int kErrorNoSpace = ERROR_DISK_FULL;

int IoCodeOf(int error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return 2;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
            return 3;
        case ERROR_TOO_MANY_OPEN_FILES:
            return 4;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case kDirectoryNotSupported:
            return 5;
        case ERROR_DISK_FULL:
        // Windows has two numbers for a full disk, 112 and this one, 39; both must end as the one
        // code.
        case ERROR_HANDLE_DISK_FULL:
            return kDiskFull;
        default:
            // ERROR_IO_DEVICE is 1117 itself: "I/O error 1117".
            return error;
    }
}

std::string ErrorText(int error) {
    // The texts of the POSIX side where an error means the same, so that a message reads alike
    // on every system.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        // Same text as a missing file, though IoCodeOf keeps the two apart as 3 and 2.
        case ERROR_PATH_NOT_FOUND:
            return "No such file or directory";
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return "Invalid file name";
        case ERROR_FILENAME_EXCED_RANGE:
            return "File name too long";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "Too many open files";
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return "Permission denied";
        // Code 5 like a refused access, but the text tells the user that another program holds the
        // file.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "Used by another process";
        case kDirectoryNotSupported:
            return "Is a directory";
        case ERROR_DIRECTORY:
            return "Not a directory";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        case ERROR_IO_DEVICE:
        case ERROR_CRC:
        case ERROR_NOT_READY:
            return "Input/output error";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "File exists";
        case ERROR_INVALID_PARAMETER:
            return "Invalid argument";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "Cannot allocate memory";
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return "Broken pipe";
        default: {
            // The longest result fits: 14 characters of prefix, at most 11 for an int with its
            // sign, and the terminator make 26.
            char text[32];
            std::snprintf(text, sizeof text, "Windows error %d", error);
            return text;
        }
    }
}

}  // namespace tandel::platform
