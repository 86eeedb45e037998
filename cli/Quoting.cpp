#include "Quoting.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

}  // namespace tandel::cli
