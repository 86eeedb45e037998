// The commands of tandel-cli. Each adds itself to the parser with its own options and a callback
// that runs it once the whole command line is read.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tandel::cli {

// What the command that ran leaves behind.
struct Outcome {
    int status = 0;
};

CLI::App* setup_create(CLI::App& app, Outcome& outcome);
CLI::App* setup_apply(CLI::App& app, Outcome& outcome);
CLI::App* setup_check(CLI::App& app, Outcome& outcome);
CLI::App* setup_show(CLI::App& app, Outcome& outcome);
CLI::App* setup_undo(CLI::App& app, Outcome& outcome);
CLI::App* setup_help(CLI::App& app, Outcome& outcome);

// Adds a command to app with its -h/--help, the description its help starts with and the text
// it ends with; words the command does not know are left over for CheckLeftOver.
CLI::App* AddCommand(CLI::App& app, const char* name, const char* description, const char* text);
// Adds -q/--quiet.
void AddQuiet(CLI::App& command, bool& quiet);
// Throws UsageError when the command line left words over: an option that neither the program
// nor the command knows, or a path too many.
void CheckLeftOver(const CLI::App& command);

}  // namespace tandel::cli
