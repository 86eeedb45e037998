// tandel-cli: the creation and application runs from a shell, and a look at a patch before it
// is applied. This file reads the command line and hands it to the command it names; each
// command is in a file of its own.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "Commands.h"
#include "FileIo.h"
#include "Output.h"
#include "Quoting.h"
#include "Usage.h"
#include "platform/Terminal.h"

namespace tandel::cli {
namespace {

// The command the parser had reached when it stopped; "" for none.
std::string CommandOf(const CLI::App& app) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    return chosen.empty() ? "" : chosen[0]->get_name();
}

// The usage error of a command line that names no command.
UsageError NoCommand(const CLI::App& app, const std::vector<std::string>& commands) {
    std::vector<std::string> words = app.remaining();
    std::erase(words, "--");
    if (words.empty()) return {"", "no command given"};
    const std::string& word = words[0];
    const bool option = word.size() > 1 && word[0] == '-';
    std::string problem = (option ? "unknown option " : "unknown command ") + QuoteAlways(word);
    const std::string hint =
        Closest(word, option ? std::vector<std::string>{"--help", "--version"} : commands);
    if (!hint.empty()) problem += "; did you mean " + QuoteAlways(hint) + "?";
    return {"", problem};
}

int Main(int argc, char** argv) {
    UseLocaleCharacters();
    CLI::App app{"Creates, checks and applies binary patches made of 4-byte blocks.", "tandel-cli"};
    // The overview is our own text, with the usage lines first.
    app.set_help_flag();
    app.add_flag_callback("-h,--help", [] { throw ShowOverview{}; });
    app.add_flag_callback("--version", [] { throw ShowVersion{}; });
    app.allow_extras();
    app.require_subcommand(0, 1);

    Outcome outcome;
    std::vector<std::string> commands;
    for (auto setup : {setup_create, setup_apply, setup_undo, setup_check, setup_show, setup_help})
        commands.push_back(setup(app, outcome)->get_name());
    try {
        app.parse(argc, argv);
    } catch (const ShowOverview&) {
        WriteOut(Overview());
        return 0;
    } catch (const ShowVersion&) {
        WriteOut(std::string("tandel-cli ") + TANDEL_VERSION + "\n");
        return 0;
    } catch (const CLI::CallForHelp&) {
        for (const CLI::App* command : app.get_subcommands()) {
            WriteOut(CommandHelp(*command));
            return 0;
        }
        WriteOut(Overview());
        return 0;
    } catch (const CLI::RequiredError&) {
        // A path is missing; an unknown option among the words is the likelier mistake.
        for (const CLI::App* command : app.get_subcommands()) {
            try {
                CheckLeftOver(*command);
            } catch (const UsageError& e) {
                return PrintUsageError(e);
            }
            return PrintUsageError({command->get_name(), "wrong number of arguments"});
        }
        return PrintUsageError({"", "wrong number of arguments"});
    } catch (const CLI::ParseError& e) {
        return PrintUsageError({CommandOf(app), Printable(e.what())});
    } catch (const UsageError& e) {
        return PrintUsageError(e);
    }
    if (app.get_subcommands().empty()) return PrintUsageError(NoCommand(app, commands));
    return outcome.status;
}

}  // namespace
}  // namespace tandel::cli

int main(int argc, char** argv) {
    tandel::PrepareSignals();
    // The arguments in UTF-8, however the system handed them over.
    std::vector<std::string> arguments = tandel::platform::Arguments(argc, argv);
    std::vector<char*> words;
    for (std::string& argument : arguments) words.push_back(argument.data());
    words.push_back(nullptr);
    return tandel::cli::FinishOutput(
        tandel::cli::Main(static_cast<int>(arguments.size()), words.data()));
}
