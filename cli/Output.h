// What tandel-cli prints: output on stdout with its write errors noted, and its own lines on
// stderr, each message line fitted to the terminal it goes to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/File.h"
#include "platform/Terminal.h"

namespace tandel::cli {

// Writes text to stdout at once, noting the first error.
void WriteOut(const std::string& text);
// Writes n bytes to stdout at once, noting the first error.
void WriteOut(const char* bytes, std::size_t n);
// True once a write to stdout has failed.
bool OutputFailed();
// Writes the open file, from its start, to stdout, stopping at the first write that fails;
// IoError when the file cannot be read.
void SendFile(const File& file);
// The status to exit with once everything is printed: output that could not be written is an
// error (status 1 where the run had succeeded), also for a reader that went away early (a closed
// pipe, where SIGPIPE is ignored).
int FinishOutput(int status);

// The widest a message line is let grow on a terminal, however wide the terminal is.
inline constexpr std::size_t kMessageColumns = 80;
// The blanks that start each further line of a message broken at its words.
inline constexpr std::size_t kContinuationIndent = 2;

// The columns a text takes on a terminal: one for each character (a UTF-8 sequence counts once).
std::size_t Columns(std::string_view text);
// One line of a message broken at its blanks into lines of at most width columns, each line after
// the first indented by kContinuationIndent blanks; no line end after the last. A word wider than
// its line stays whole. A quoted name or command ('my file.bin', "a b" or 'tandel-cli check') is
// one word, and a mark after a blank ("NAME" !) stays with the word before it.
std::string BreakAtWords(std::string_view line, std::size_t width);
// The lines of text (one for each '\n' in it) as they are printed on stream, each with its line
// end: where the stream is a terminal, broken at words to its width or kMessageColumns,
// whichever is less; into a pipe or a file each stays one line, for scripts.
std::string Fitted(std::string_view text, platform::Stream stream);
// Prints the lines of text, Fitted, on stdout (noting its errors as WriteOut does) or stderr.
void PrintLines(std::string_view text, platform::Stream stream);

// Prints "tandel-cli: text" on stderr.
void Complain(const std::string& text);
// Prints "tandel-cli: NAME: reason" on stderr, NAME as Shown gives it; status 1.
int FileError(const std::string& name, const std::string& reason);
// The system's description of one of its error numbers ("No such file or directory").
std::string Reason(int err);

}  // namespace tandel::cli
