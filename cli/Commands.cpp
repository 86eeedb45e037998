/*
 * Holds what the commands share in reading their command line. AddCommand lets the parser accept
 * words it does not know instead of refusing them itself. CheckLeftOver, called first in a
 * command's callback, turns such words into a UsageError, with a hint for a mistyped option.
 */
#include "Commands.h"

#include <algorithm>

#include "Quoting.h"
#include "Usage.h"

namespace tandel::cli {

namespace {

// The words the parser left over, without the "--" that ends the options (it keeps that too).
std::vector<std::string> LeftOver(const CLI::App& app) {
    std::vector<std::string> words = app.remaining();
    words.erase(std::remove(words.begin(), words.end(), "--"), words.end());
    return words;
}

// Every name the options of app and of the program go by, for hints.
std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names{"--help", "--version"};
    for (const CLI::Option* option : app.get_options()) {
        // CLI11 keeps the names without their dashes; they are put back so that the names compare
        // with the word as typed.
        for (const std::string& s : option->get_snames()) names.push_back("-" + s);
        for (const std::string& l : option->get_lnames()) names.push_back("--" + l);
    }
    return names;
}

}  // namespace

CLI::App* AddCommand(CLI::App& app, const char* name, const char* description, const char* text) {
    CLI::App* command = app.add_subcommand(name, description);
    command->set_help_flag("-h,--help", "Print this help and exit");
    command->footer(text);
    command->allow_extras();
    return command;
}

void AddQuiet(CLI::App& command, bool& quiet) {
    command.add_flag("-q,--quiet", quiet, "Print nothing on standard output");
}

void CheckLeftOver(const CLI::App& command) {
    // Words the parent could not place count too, so command must be a subcommand with a parent.
    std::vector<std::string> words = LeftOver(*command.get_parent());
    const std::vector<std::string> more = LeftOver(command);
    words.insert(words.end(), more.begin(), more.end());
    if (words.empty()) return;
    for (const std::string& w : words) {
        // A single "-" is an argument and no option, hence the length test. An unknown option
        // anywhere is reported before surplus paths: "c --foo" complains about --foo, "c" alone
        // about the number of arguments.
        if (w.size() > 1 && w[0] == '-') {
            std::string problem = "unknown option " + QuoteAlways(w);
            const std::string hint = Closest(w, OptionNames(command));
            if (!hint.empty()) problem += "; did you mean " + QuoteAlways(hint) + "?";
            throw UsageError{command.get_name(), problem};
        }
    }
    throw UsageError{command.get_name(), "wrong number of arguments"};
}

}  // namespace tandel::cli
