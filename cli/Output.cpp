#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "Files.h"
#include "platform/Errors.h"

namespace tandel::cli {

namespace {

// The first error of a write to stdout (0 while there is none).
int outputError = 0;

// The blanks at which a message line may be broken: those outside quotes. A quote opens a quoted
// piece where a word starts (also after a parenthesis), and where a shell-quoted name glues its
// pieces together: right after a '$' ($'\n'), after a piece that a quote closed, or after an
// escaped quote (\'). An apostrophe inside a word ("line's") opens nothing. Nor is a line broken
// before a mark that belongs to the word before it ("NAME" !).
std::vector<std::size_t> BreakPlaces(std::string_view line) {
    std::vector<std::size_t> places;
    char open = 0;       // the quote of the piece the character is in, 0 outside quotes
    bool glued = false;  // the character before closed a quoted piece or was an escaped quote
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (open != 0) {
            if (c == open) {
                open = 0;
                glued = true;
            }
            continue;
        }
        const bool quote = c == '\'' || c == '"';
        const char before = i > 0 ? line[i - 1] : ' ';
        if (quote && (before == ' ' || before == '(' || before == '$' || glued)) {
            open = c;
            glued = false;
            continue;
        }
        glued = quote && before == '\\';
        const char after = i + 1 < line.size() ? line[i + 1] : ' ';
        if (c == ' ' && std::string_view("!?;:,.").find(after) == std::string_view::npos)
            places.push_back(i);
    }
    return places;
}

}  // namespace

std::size_t Columns(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string BreakAtWords(std::string_view line, std::size_t width) {
    const std::vector<std::size_t> places = BreakPlaces(line);
    std::string out;
    std::size_t start = 0;
    std::size_t room = std::max<std::size_t>(width, 1);
    while (Columns(line.substr(start)) > room) {
        // The last blank before which the line fits, else the first one: a word wider than its
        // line stays whole.
        std::size_t cut = std::string_view::npos;
        for (const std::size_t place : places) {
            if (place <= start) continue;
            const bool fits = Columns(line.substr(start, place - start)) <= room;
            if (fits || cut == std::string_view::npos) cut = place;
            if (!fits) break;
        }
        if (cut == std::string_view::npos) break;  // no blank left to break at
        std::size_t end = cut;
        while (end > start && line[end - 1] == ' ') --end;
        out.append(line.substr(start, end - start)).append("\n").append(kContinuationIndent, ' ');
        start = cut;
        while (start < line.size() && line[start] == ' ') ++start;
        room = width > kContinuationIndent ? width - kContinuationIndent : 1;
    }
    out.append(line.substr(start));
    return out;
}

std::string Fitted(std::string_view text, platform::Stream stream) {
    // 0: not a terminal, every line stays whole. A terminal that does not tell its width is
    // taken to have the usual 80 columns.
    std::size_t width = 0;
    if (platform::IsTerminal(stream)) {
        const int columns = platform::TerminalColumns(stream);
        width = columns > 0 ? std::min(static_cast<std::size_t>(columns), kMessageColumns)
                            : kMessageColumns;
    }
    std::string out;
    std::size_t start = 0;
    do {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        out.append(width > 0 ? BreakAtWords(line, width) : std::string(line)).append("\n");
        start = end + 1;
    } while (start < text.size());
    return out;
}

void PrintLines(std::string_view text, platform::Stream stream) {
    const std::string lines = Fitted(text, stream);
    if (stream == platform::Stream::Output)
        WriteOut(lines);
    else
        std::cerr << lines << std::flush;
}

void WriteOut(const char* bytes, std::size_t n) {
    if ((std::fwrite(bytes, 1, n, stdout) != n || std::fflush(stdout) != 0) && outputError == 0)
        outputError = errno != 0 ? errno : EIO;
}

void WriteOut(const std::string& text) {
    WriteOut(text.data(), text.size());
}

bool OutputFailed() {
    return outputError != 0;
}

void SendFile(const File& file) {
    constexpr std::size_t kBuffer = std::size_t{1} << 20;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    int64_t at = 0;
    while (const std::size_t got = PreadUpTo(file, buffer.get(), kBuffer, at)) {
        WriteOut(buffer.get(), got);
        if (OutputFailed()) return;
        at += static_cast<int64_t>(got);
    }
}

int FinishOutput(int status) {
    if (std::fflush(stdout) != 0 && outputError == 0) outputError = errno;
    if (outputError == 0 && std::ferror(stdout)) outputError = EIO;
    // A reader that went away early is an error too (where SIGPIPE did not end the program).
    if (outputError == 0) return status;
    Complain(std::string("write error: ") + std::strerror(outputError));
    return status == 0 ? 1 : status;
}

void Complain(const std::string& text) {
    PrintLines("tandel-cli: " + text, platform::Stream::Error);
}

int FileError(const std::string& name, const std::string& reason) {
    Complain(Shown(name) + ": " + reason);
    return 1;
}

std::string Reason(int err) {
    return platform::ErrorText(err);
}

}  // namespace tandel::cli
