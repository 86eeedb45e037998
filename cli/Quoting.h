// How names and free texts are made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace tandel::cli {

// Prepares the console (see platform::PrepareConsole) and takes the character set of the user's
// locale for what is printable (a UTF-8 locale prints the letters of every script; the C locale
// only ASCII). Call once at the start.
void UseLocaleCharacters();

// A name as GNU tools print it in shell-escape style (ls --quoting-style=shell-escape): as it
// is when no character needs quoting, in single quotes when a character means something to a
// shell, in double quotes when it only holds a single quote, and with every control character
// or byte that is not printable written as $'\n' or $'\033' outside the quotes. What comes out
// is printable, and a shell reads it back as the name.
std::string Quote(std::string_view name);
// The same, in quotes also when nothing needs them ('--recovery').
std::string QuoteAlways(std::string_view word);
// True when the text holds a control character or a byte that is not printable.
bool HasUnprintable(std::string_view text);
// Free text with every control character and unprintable byte replaced by '?'.
std::string Printable(std::string_view text);

}  // namespace tandel::cli
