/*
 * Lays out a patch listing as text: a header, a line per record and a closing summary. The
 * constructor fixes the record length and the width of a byte column, and Header and Append both
 * work from these, which keeps titles and values aligned. Nothing is printed here; the caller
 * collects the text and writes it.
 */
#include "ShowFormat.h"

#include <algorithm>
#include <cstdio>

#include "PatchFormat.h"

namespace tandel::cli {

namespace {

// Appends n bytes as two-digit hexadecimal values separated by blanks; ".." for each of the
// missing bytes up to width.
void AppendHexBytes(std::string& out, const uint8_t* bytes, std::size_t n, std::size_t width) {
    // The width rules the loop and bytes is read only below n, so it may be null when n is 0. Two
    // bytes in a width of 4 give "0A 1B .. ..".
    for (std::size_t i = 0; i < width; ++i) {
        if (i > 0) out += ' ';
        if (i < n) {
            char digits[2];
            out.append(digits, PutByte(digits, bytes[i]));
        } else {
            out += "..";
        }
    }
}

}  // namespace

// Two digits per byte and a blank between bytes: 4 bytes take 11 characters, 1 byte takes 2. The
// length must be 1 to 4, as Append keeps a record's bytes in arrays of four.
ShowFormat::ShowFormat(std::size_t length, bool withTarget)
    : length_(length), withTarget_(withTarget), byteWidth_(static_cast<int>(length * 3 - 1)) {}

std::string ShowFormat::Header() const {
    const int textWidth = static_cast<int>(length_ + 2);
    char head[160];
    std::snprintf(head, sizeof head, "%8s  %-*s -> %-*s  %-*s", "offset", byteWidth_, "old",
                  byteWidth_, "new", textWidth, "text");
    std::string out = head;
    // "target" has 6 letters, so an 11-wide column gets 5 blanks more. The max stops a 2-wide
    // column from giving a negative count.
    if (withTarget_) out += "  target" + std::string(std::max(byteWidth_ - 6, 0), ' ') + " mark";
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
}

void ShowFormat::Append(std::string& out, const PatchEntry& entry, const uint8_t* held,
                        std::size_t available, const RecordFinding* finding) const {
    // The offset right-aligned in 8 columns (more when it needs them), then two blanks.
    const std::string offset = FormatOffset(entry.offset);
    if (offset.size() < 8) out.append(8 - offset.size(), ' ');
    out += offset + "  ";
    uint8_t newBytes[4], oldBytes[4];
    ValueBytes(entry.newValue, length_, newBytes);
    ValueBytes(entry.oldValue, length_, oldBytes);
    if (entry.hasOld) {
        AppendHexBytes(out, oldBytes, length_, length_);
    } else {
        out += "--";
        // Pads "--" to the full column, so the arrow stays in place with or without old bytes.
        out.append(static_cast<std::size_t>(byteWidth_ - 2), ' ');
    }
    out += " -> ";
    AppendHexBytes(out, newBytes, length_, length_);
    out += "  |";
    for (std::size_t i = 0; i < length_; ++i)
        out += newBytes[i] >= 0x20 && newBytes[i] < 0x7F ? static_cast<char>(newBytes[i]) : '.';
    out += '|';
    // Without a finding the line ends after the text, even if the format has the target's columns.
    if (withTarget_ && finding != nullptr) {
        out += "  ";
        AppendHexBytes(out, held, available, length_);
        out += "  ";
        out += Mark(*finding);
    }
    out += '\n';
}

std::string ShowFormat::Summary(uint64_t count, std::size_t length, bool withOther) {
    std::string out = std::to_string(count) + (count == 1 ? " record" : " records");
    if (count > 0) out += " of " + std::to_string(length) + (length == 1 ? " byte" : " bytes");
    out += withOther ? ", with recovery data" : ", without recovery data";
    return out + "\n";
}

char ShowFormat::Mark(const RecordFinding& f) {
    // Both is tested first, or such a record would be marked as patched only.
    return f.findsNew && f.findsOld ? '~'
           : f.findsNew             ? '*'
           : f.findsOld             ? '='
           : f.neither              ? '!'
                                    : '?';
}

}  // namespace tandel::cli
