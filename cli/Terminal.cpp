#include "Terminal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FileIo.h"
#include "Paths.h"
#include "platform/Terminal.h"

namespace tandel::cli {

namespace {

bool utf8Locale = false;

// One character of a name: its bytes, and whether a terminal shows it as it is.
struct Piece {
    std::string_view bytes;
    bool printable;
};

// Cuts text into characters of the locale's character set; a byte that starts no valid
// character is a piece of its own, not printable.
std::vector<Piece> Pieces(std::string_view text) {
    std::vector<Piece> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            pieces.push_back({text.substr(i, 1), c >= 0x20 && c < 0x7F});
            ++i;
            continue;
        }
        std::size_t length = 0;
        bool printable = false;
        if (utf8Locale) length = platform::DecodeCharacter(text.substr(i), printable);
        if (length == 0) length = 1;
        if (printable) {
            pieces.push_back({text.substr(i, length), true});
        } else {
            for (std::size_t k = 0; k < length; ++k)
                pieces.push_back({text.substr(i + k, 1), false});
        }
        i += length;
    }
    return pieces;
}

// True where a backslash separates folders in a path (Windows).
constexpr bool kBackslashSeparates =
    std::string_view(kPathSeparators).find('\\') != std::string_view::npos;

// A character that a shell would take for something else than part of a word.
bool ShellSpecial(char c, std::size_t at, std::size_t length) {
    switch (c) {
        case '#':
        case '~':
            return at == 0;
        case '{':
        case '}':
            return length == 1;
        case '\\':
            // A folder separator where the system has it in its paths, not an escape.
            return !kBackslashSeparates;
        default:
            return std::strchr(" !\"$&'()*;<=>?[^`|", c) != nullptr;
    }
}

// A printable character that also reads the same between double quotes.
bool DoubleQuoteSafe(char c) {
    if (c == '\\') return kBackslashSeparates;
    return std::strchr("!\"$&()*;<=>?[^`|", c) == nullptr;
}

// The escape of one unprintable byte inside $'...': a letter where C has one, else three octal
// digits.
std::string Escape(unsigned char c) {
    switch (c) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default: {
            char text[5];
            std::snprintf(text, sizeof text, "\\%03o", c);
            return text;
        }
    }
}

std::string QuoteWith(std::string_view name, bool always) {
    if (name.empty()) return "''";
    const std::vector<Piece> pieces = Pieces(name);
    bool special = always, unprintable = false, singleQuote = false, doubleSafe = true;
    for (const Piece& p : pieces) {
        if (!p.printable) {
            unprintable = true;
            continue;
        }
        if (p.bytes.size() != 1) continue;
        const char c = p.bytes[0];
        const std::size_t at = static_cast<std::size_t>(p.bytes.data() - name.data());
        if (c == '\'') singleQuote = true;
        if (ShellSpecial(c, at, name.size())) special = true;
        if (!DoubleQuoteSafe(c)) doubleSafe = false;
    }
    if (!special && !unprintable && !singleQuote) return std::string(name);
    if (!unprintable && singleQuote && doubleSafe) return std::string(1, '"').append(name) + '"';
    // Single quotes, with $'...' for the unprintable bytes: 'a'$'\n''b'.
    std::string out = "'";
    bool inDollar = false;
    for (const Piece& p : pieces) {
        if (!p.printable) {
            if (!inDollar) out += "'$'";
            inDollar = true;
            out += Escape(static_cast<unsigned char>(p.bytes[0]));
        } else if (p.bytes == "'") {
            out += "'\\''";
            inDollar = false;
        } else {
            if (inDollar) out += "''";
            inDollar = false;
            out += p.bytes;
        }
    }
    return out + "'";
}

constexpr std::size_t kLabelWidth = 14;  // "writing target", the longest label
constexpr std::size_t kFewestCells = 10;
constexpr std::size_t kMostCells = 40;
constexpr auto kDelay = std::chrono::milliseconds(300);
constexpr std::size_t kEchoRoom = 2;  // "^C"

// A byte count in B, KiB, MiB, GiB or TiB.
std::string Size(uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024 && u < 4) v /= 1024, ++u;
    char text[32];
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
    return text;
}

}  // namespace

void UseLocaleCharacters() {
    utf8Locale = platform::PrepareConsole();
}

std::string Quote(std::string_view name) {
    return QuoteWith(name, false);
}

std::string QuoteAlways(std::string_view word) {
    return QuoteWith(word, true);
}

bool HasUnprintable(std::string_view text) {
    for (const Piece& p : Pieces(text))
        if (!p.printable) return true;
    return false;
}

std::string Printable(std::string_view text) {
    std::string out;
    for (const Piece& p : Pieces(text)) {
        if (p.printable)
            out += p.bytes;
        else
            out += '?';
    }
    return out;
}

std::string ProgressLine::Layout(const std::string& label, uint64_t done, uint64_t total,
                                 double rate, std::size_t columns) {
    const uint64_t shown = std::min(done, total);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3u%%",
                  static_cast<unsigned>(total == 0 ? 100 : shown * 100 / total));
    // The parts after the percentage, the most important first.
    std::vector<std::string> tail{Size(done) + " of " + Size(total)};
    if (rate > 0) {
        if (total > done) {
            const auto left = static_cast<uint64_t>(static_cast<double>(total - done) / rate);
            char text[40];
            std::snprintf(text, sizeof text, "%llu:%02llu left",
                          static_cast<unsigned long long>(left / 60),
                          static_cast<unsigned long long>(left % 60));
            tail.push_back(text);
        }
        tail.push_back(Size(static_cast<uint64_t>(rate)) + "/s");
    }
    std::string head = label;
    head.resize(std::max(head.size(), kLabelWidth), ' ');
    // Every part, then fewer: with a bar where one of the fewest cells fits, else without.
    for (std::size_t keep = tail.size() + 1; keep-- > 0;) {
        std::string rest = percent;
        for (std::size_t k = 0; k < keep; ++k) rest += "  " + tail[k];
        const std::size_t plain = head.size() + 2 + rest.size();
        if (plain + kFewestCells + 3 <= columns) {
            const std::size_t cells = std::min(kMostCells, columns - plain - 3);
            const std::size_t filled =
                total == 0 ? cells : static_cast<std::size_t>(shown * cells / total);
            return head + "  [" + std::string(filled, '#') + std::string(cells - filled, ' ') +
                   "] " + rest;
        }
        if (plain <= columns) return head + "  " + rest;
    }
    std::string line = label + " " + percent;
    if (line.size() > columns) line.resize(columns);
    return line;
}

ProgressLine::ProgressLine()
    : onTerminal_(platform::IsTerminal(platform::Stream::Error)), start_(Clock::now()) {
    if (!onTerminal_) return;
    columns_ = platform::TerminalColumns(platform::Stream::Error);
    platform::WatchTerminalSize();
}

ProgressLine::~ProgressLine() {
    Clear();
    if (!signalText_.empty()) ClearInterruptNote();
}

void ProgressLine::Show(const std::string& label, uint64_t done, uint64_t total) {
    if (!onTerminal_) return;
    const Clock::time_point now = Clock::now();
    if (label != label_) {
        label_ = label;
        labelStart_ = now;
        labelStartDone_ = done;
    }
    if (now - start_ < kDelay) return;
    if (platform::TerminalResized()) columns_ = platform::TerminalColumns(platform::Stream::Error);
    const double seconds = std::chrono::duration<double>(now - labelStart_).count();
    const double rate = seconds >= 0.5 && done > labelStartDone_
                            ? static_cast<double>(done - labelStartDone_) / seconds
                            : 0;
    Draw(Layout(label, done, total, rate, Room()));
}

std::size_t ProgressLine::Room() const {
    // A terminal that does not tell its width is taken to have the usual 80 columns. The line
    // leaves the last column free, so that it never wraps, and two more for the "^C" the
    // terminal echoes after it when Ctrl-C is typed.
    const std::size_t columns = columns_ > 0 ? static_cast<std::size_t>(columns_) : 80;
    return columns > kEchoRoom + 1 ? columns - kEchoRoom - 1 : 1;
}

void ProgressLine::Draw(const std::string& line) {
    // Blanks what is left of a longer line before, within the line's columns. A signal that ends
    // the program at any instant finds the blanking of what is on the screen: it is given the
    // new width before the line is drawn.
    const std::size_t width = std::max(line.size(), std::min(drawn_, Room()));
    if (width != drawn_) {
        drawn_ = width;
        UpdateSignalText();
    }
    std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(width - line.size()), "");
    std::fflush(stderr);
}

void ProgressLine::Clear() {
    if (drawn_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_), "");
    std::fflush(stderr);
    drawn_ = 0;
    UpdateSignalText();
}

void ProgressLine::SetNote(const std::string& note) {
    note_ = note;
    UpdateSignalText();
}

void ProgressLine::UpdateSignalText() {
    std::string text;
    // The blanking also takes the "^C" a terminal may have echoed after the line.
    if (drawn_ > 0) text.append("\r").append(drawn_ + kEchoRoom, ' ').append("\r");
    text += note_;
    if (text == signalText_) return;
    signalText_ = text;
    if (text.empty())
        ClearInterruptNote();
    else
        SetInterruptNote(text);
}

}  // namespace tandel::cli
