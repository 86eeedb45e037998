// The usage lines, the help texts and the messages of a wrong command line.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace tandel::cli {

// A command line that is wrong: the command it names ("" for none) and the problem.
struct UsageError {
    std::string command;
    std::string problem;
};

// "Usage: tandel-cli COMMAND ..." for one command, or the lines of every command for "".
std::string UsageLines(const std::string& command);
// What --help and 'help' print: the usage lines and a line for each command.
std::string Overview();
// What 'COMMAND --help' and 'help COMMAND' print.
std::string CommandHelp(const CLI::App& command);
// Prints the problem, the usage of its command and where to read more on stderr; status 2.
int PrintUsageError(const UsageError& error);
// The candidate closest to word when it is one edit away (two for words of five characters
// or more: a letter added, left out, changed or two swapped), for a hint; "" when none is that
// close or word is shorter than four characters.
std::string Closest(const std::string& word, const std::vector<std::string>& candidates);
// text broken into lines of at most width characters, each after indent blanks.
std::string Wrap(const std::string& text, std::size_t width, std::size_t indent = 0);

// Thrown by -h/--help and --version before the program's own command line: print that and end.
struct ShowOverview {};
struct ShowVersion {};

}  // namespace tandel::cli
