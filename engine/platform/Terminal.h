// The console or terminal a command-line program runs in, and its command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tandel::platform {

enum class Stream { Output, Error };

// Makes the program's standard streams carry bytes as they are (no line-end translation on
// Windows) and the console show UTF-8; takes the character set of the user's locale for what is
// printable. True when that character set is UTF-8 (always on Windows, whose console is then
// set to UTF-8). Call once at the start.
bool PrepareConsole();
// The program's arguments in UTF-8 (on Windows read from the wide command line, whatever the
// code page).
std::vector<std::string> Arguments(int argc, char** argv);
// True when the stream goes to a terminal or console.
bool IsTerminal(Stream stream);
// The columns of the terminal the stream goes to; 0 when it is no terminal or does not tell.
int TerminalColumns(Stream stream);
// From now on TerminalResized tells whether the terminal's size changed since it was last asked.
void WatchTerminalSize();
bool TerminalResized();

// The length in bytes of the character text starts with, in the character set PrepareConsole
// found (only called when that is UTF-8), and in printable whether the terminal shows it as it is;
// 0 when text does not start with a whole, valid character. text starts with a byte past ASCII.
std::size_t DecodeCharacter(std::string_view text, bool& printable);

}  // namespace tandel::platform
