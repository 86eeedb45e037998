// tandel-cli help [COMMAND]: the overview, or what one command does.

#include <memory>

#include "Commands.h"
#include "Output.h"
#include "Quoting.h"
#include "Usage.h"

namespace tandel::cli {

namespace {

struct HelpOptions {
    std::string command;
};

constexpr const char* kHelpDescription = "Describes COMMAND, or without one every command.";

}  // namespace

CLI::App* setup_help(CLI::App& app, Outcome& outcome) {
    // The parse writes the argument into o->command after this function has returned, so the
    // callback's copy of the pointer keeps the options alive until then. outcome and app are held
    // by reference and must outlive the parse.
    auto o = std::make_shared<HelpOptions>();
    CLI::App* command = AddCommand(app, "help", kHelpDescription, "");
    command->add_option("COMMAND", o->command,
                        "A command: create, apply, undo, check, show or help");
    command->callback([command, o, &outcome, &app] {
        CheckLeftOver(*command);
        if (o->command.empty()) {
            WriteOut(Overview());
            outcome.status = 0;
            return;
        }
        std::vector<std::string> names;
        // With a filter that accepts everything CLI11 lists every subcommand; without one it would
        // list only those parsed on this command line.
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            names.push_back(sub->get_name());
            if (sub->get_name() == o->command) {
                WriteOut(CommandHelp(*sub));
                outcome.status = 0;
                return;
            }
        }
        // Reached only when no name matched, so names is complete by now for Closest.
        std::string problem = "unknown command " + QuoteAlways(o->command);
        const std::string hint = Closest(o->command, names);
        if (!hint.empty()) problem += "; did you mean " + QuoteAlways(hint) + "?";
        throw UsageError{"help", problem};
    });
    return command;
}

}  // namespace tandel::cli
