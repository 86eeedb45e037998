/*
 * Builds the usage lines, the help pages and the message for a wrong command line, and finds the
 * nearest known spelling of a mistyped word. A command's page takes its usage from the fixed table
 * here and the rest from the parser's own description, options and footer, laid out by Entry and
 * Wrap. The functions return strings for the caller to write, except PrintUsageError, which writes
 * to stderr itself. No state is kept between calls.
 */
#include "Usage.h"

#include <algorithm>
#include <iostream>

#include "Output.h"

namespace tandel::cli {

namespace {

// Help pages are wrapped to this width whatever the terminal's own is.
constexpr std::size_t kWidth = 79;

// name must equal the name the command is registered under, because UsageLines compares the two;
// usage is the line without its "Usage: " prefix.
struct CommandUsage {
    const char* name;
    const char* usage;
};

// The overview prints the rows in this order. A command without a row here would get a help page
// with no usage line.
const CommandUsage kCommands[] = {
    {"create", "tandel-cli create [OPTION]... ORIGINAL MODIFIED [FOLDER]"},
    {"apply", "tandel-cli apply [OPTION]... TARGET PATCH"},
    {"undo", "tandel-cli undo [-q] [--force] TARGET | --list [TARGET]"},
    {"check", "tandel-cli check [-q] [--recover] TARGET PATCH"},
    {"show", "tandel-cli show [-q] PATCH [TARGET]"},
    {"help", "tandel-cli help [COMMAND]"},
};
const char* const kMoreUsage[] = {"tandel-cli COMMAND --help", "tandel-cli --help | --version"};

// Printed as it stands, without Wrap, so its line breaks and columns are set by hand.
constexpr const char* kAbout =
    "Creates, checks and applies binary patches made of 4-byte blocks.\n"
    "\n"
    "  create    writes the 4-byte blocks that differ between two files to a patch\n"
    "  apply     writes the blocks of PATCH into TARGET, or puts the original back\n"
    "  undo      puts back what the latest application to TARGET replaced\n"
    "  check     tells whether TARGET is unpatched, patched or partly patched\n"
    "  show      lists the records of PATCH, and what TARGET holds at each of them\n"
    "  help      describes a command\n"
    "\n"
    "A PATCH of - is read from standard input; create -o - writes the patch to\n"
    "standard output. Every application keeps what it replaces, so that 'undo' can\n"
    "put it back. 'tandel-cli help COMMAND' describes a command.\n"
    "\n"
    "Messages go to stderr (Warning, Error) or stdout (Information), one line each\n"
    "(on a terminal broken at words to fit it); only the recovery error takes two.\n"
    "A file that cannot be used is reported as 'tandel-cli: FILE: reason'.\n"
    "Exit status: 0 success, 1 the run ended on a warning or an error, 2 wrong usage;\n"
    "check: 0 the run can start, 3 it is already done, 4 any other state.\n";

// The names of an option as help shows them: "-q, --quiet", "-o, --output PATH".
std::string OptionNames(const CLI::Option& option) {
    std::string names;
    // The parser keeps the names without their dashes, so they are put back here, short names
    // before long ones.
    for (const std::string& s : option.get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const std::string& l : option.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    // A flag takes no value and has type size 0, so no value name follows it.
    if (option.get_type_size() != 0 && !option.get_type_name().empty())
        names += " " + option.get_type_name();
    return names;
}

// One entry of an argument or option list: the name, then the text in a column of its own.
std::string Entry(const std::string& name, const std::string& text) {
    constexpr std::size_t kColumn = 20;
    std::string line = "  " + name;
    // The name needs two blanks before it and two after it, so up to 16 characters fit beside the
    // text. "-q, --quiet" has 11 and shares the line; "-o, --output PATH" has 17 and gets a line
    // of its own, with the text starting below it.
    if (line.size() + 2 > kColumn) return line + "\n" + Wrap(text, kWidth, kColumn);
    line.resize(kColumn, ' ');
    const std::string wrapped = Wrap(text, kWidth, kColumn);
    // Wrap indents the first line as well; those blanks are dropped because the padded name takes
    // their place.
    return line + wrapped.substr(kColumn);
}

}  // namespace

// Each newline in text ends a paragraph, and the words of a paragraph are packed into lines as far
// as they fit. Lengths are counted in bytes. A word longer than the width is not split but stands
// on a line of its own.
std::string Wrap(const std::string& text, std::size_t width, std::size_t indent) {
    std::string out;
    std::size_t start = 0;
    // The comparison includes the end of the text, so an empty text gives one empty line, and a
    // text that ends in a newline gets an empty line after it.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string paragraph = text.substr(start, end - start);
        std::string line(indent, ' ');
        bool empty = true;
        std::size_t at = 0;
        while (at < paragraph.size()) {
            const std::size_t next = std::min(paragraph.find(' ', at), paragraph.size());
            const std::string word = paragraph.substr(at, next - at);
            at = next + 1;
            // Runs of blanks yield empty words; skipping them leaves one blank between words.
            if (word.empty()) continue;
            // The 1 is the blank before the word. With width 10, a line of 6 characters still
            // takes a word of 3 (6 + 1 + 3 = 10), but one of 4 starts a new line. Without the test
            // of empty, an overlong word would leave a line of bare indentation before it.
            if (!empty && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                line.assign(indent, ' ');
                empty = true;
            }
            line += (empty ? "" : " ") + word;
            empty = false;
        }
        // A paragraph without words becomes a bare newline, free of trailing blanks.
        out += (empty ? std::string() : line) + "\n";
        start = end + 1;
    }
    return out;
}

std::string UsageLines(const std::string& command) {
    std::string out;
    for (const CommandUsage& c : kCommands) {
        if (!command.empty() && command != c.name) continue;
        // Lines after the first get seven blanks, the length of "Usage: ", so that the commands
        // stand under each other.
        out += (out.empty() ? "Usage: " : "       ") + std::string(c.usage) + "\n";
    }
    if (command.empty())
        for (const char* more : kMoreUsage) out += "       " + std::string(more) + "\n";
    return out;
}

std::string Overview() {
    return UsageLines("") + "\n" + kAbout;
}

std::string CommandHelp(const CLI::App& command) {
    std::string out =
        UsageLines(command.get_name()) + "\n" + Wrap(command.get_description(), kWidth) + "\n";
    // Collected apart because the parser keeps arguments and options in one list; a heading is
    // printed only when its part has entries.
    std::string arguments, options;
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_positional())
            arguments += Entry(option->get_name(), option->get_description());
        else
            options += Entry(OptionNames(*option), option->get_description());
    }
    if (!arguments.empty()) out += "Arguments:\n" + arguments;
    if (!options.empty()) out += "Options:\n" + options;
    if (!command.get_footer().empty()) out += "\n" + Wrap(command.get_footer(), kWidth);
    return out;
}

int PrintUsageError(const UsageError& error) {
    std::cerr << Fitted("tandel-cli: " + error.problem, platform::Stream::Error)
              << UsageLines(error.command) << "Try 'tandel-cli help"
              << (error.command.empty() ? "" : " " + error.command) << "' for more information."
              << std::endl;
    // Main returns this as the exit status, apart from the 1 of a run that failed.
    return 2;
}

std::string Closest(const std::string& word, const std::vector<std::string>& candidates) {
    // Edits from one word to the other: letters added, left out, changed, or two side by side
    // swapped.
    const auto distance = [](const std::string& a, const std::string& b) {
        // d[i][j] is the number of edits from the first i letters of a to the first j letters of
        // b, so the answer stands in the last cell.
        std::vector<std::vector<std::size_t>> d(a.size() + 1,
                                                std::vector<std::size_t>(b.size() + 1));
        // Against an empty word, each letter costs one edit; these borders start the recurrence.
        for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
        for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            for (std::size_t j = 1; j <= b.size(); ++j) {
                // The three ways to get here: leave out a letter of a, add a letter of b, or keep
                // or change the last letter.
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                    d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
                // A swap counts as one edit instead of two changes: for "hepl" and "help", d[2][2]
                // is 0, so d[4][4] becomes 1.
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
        return d[a.size()][b.size()];
    };
    // Short words are close only by one edit, and the shortest to nothing: an edit or two
    // turns "-t" into any short option.
    if (word.size() < 4) return {};
    const std::size_t most = word.size() >= 5 ? 2 : 1;
    std::string best;
    // Starting one above the limit lets the single comparison below enforce it; being strict, it
    // also keeps the earlier of two equally close candidates.
    std::size_t bestDistance = most + 1;
    for (const std::string& candidate : candidates) {
        const std::size_t d = distance(word, candidate);
        if (d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace tandel::cli
