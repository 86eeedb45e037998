// What tandel-cli prints: output on stdout with its write errors noted, and its own lines on
// stderr.
#pragma once

#include <string>

namespace tandel::cli {

// Writes text to stdout at once, noting the first error.
void WriteOut(const std::string& text);
// Writes n bytes to stdout at once, noting the first error.
void WriteOut(const char* bytes, std::size_t n);
// True once a write to stdout has failed.
bool OutputFailed();
// The status to exit with once everything is printed: output that could not be written is an
// error (status 1 where the run had succeeded), also for a reader that went away early (a closed
// pipe, where SIGPIPE is ignored).
int FinishOutput(int status);

// Prints "tandel-cli: text" on stderr.
void Complain(const std::string& text);
// Prints "tandel-cli: NAME: reason" on stderr, NAME as Shown gives it; status 1.
int FileError(const std::string& name, const std::string& reason);
// The system's description of one of its error numbers ("No such file or directory").
std::string Reason(int err);

}  // namespace tandel::cli
