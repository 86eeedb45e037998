// The system's error numbers: what the run-time's input/output codes and the reasons printed
// beside a file's name are made from.
#pragma once

#include <string>

namespace tandel::platform {

// A few errors that the code above this layer raises or tells apart itself, as numbers of this
// system (errno values on POSIX, error codes on Windows).
extern const int kErrorNotFound;   // no file of that name
extern const int kErrorIsFolder;   // a folder where a file was expected
extern const int kErrorNotFolder;  // a file where a folder was expected
extern const int kErrorNoSpace;    // the disk or the user's quota is full
extern const int kErrorExists;     // a file or folder of that name is there already

// The run-time's input/output code for a system error number: 2 "File not found", 3 "Invalid
// filename", 4 "Too many open files", 5 "File access denied", the disk-full and device codes,
// or the number itself.
int IoCodeOf(int error);
// The system's description of an error number, as a command-line tool prints it after a file's
// name ("No such file or directory").
std::string ErrorText(int error);

}  // namespace tandel::platform
