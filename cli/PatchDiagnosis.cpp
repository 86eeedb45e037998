/*
 * Reads a patch again line by line to put into words why it is refused. FindRefusal hands each
 * line to LineProblem, which splits it, parses its fields and fits the record to a shape that is
 * carried from line to line. A malformed line ends the search at once, while a record past the
 * target's end is only remembered until every line has been read.
 */
#include "PatchDiagnosis.h"

#include <string_view>

#include "FileIo.h"
#include "PatchFormat.h"
#include "PatchRead.h"
#include "Terminal.h"

namespace tandel::cli {

namespace {

// A field's text in quotes, when it is short enough to be worth showing.
std::string Shown(std::string_view text) {
    // The leading blank is part of the result, so that a message reads well with the text or
    // without it.
    return text.size() <= 20 ? std::string(" ").append(QuoteAlways(text)) : std::string();
}

std::string Digits(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " digit" : " digits");
}

// What is wrong with a line that is not a record of the shape, read with the recover choice;
// empty when it is one (and the shape is then taken from it, when it has none yet).
std::string LineProblem(std::string_view line, bool recover, RecordShape& shape,
                        PatchRecord& record) {
    const char* data = recover ? "the original bytes" : "the new bytes";
    const char* other = recover ? "the new bytes" : "the original bytes";
    RecordTexts texts;
    switch (SplitRecord(line, recover, texts)) {
        case SplitResult::NoTab:
            return line.empty() ? "an empty line, not a record"
                                : "no TAB after the offset: not a record";
        case SplitResult::NoRecoveryData:
            return "no original bytes to recover";
        case SplitResult::Ok:
            break;
    }
    uint64_t offset;
    if (!ParseHexOffset(texts.offset, offset))
        return "the offset" + Shown(texts.offset) + " is not a hexadecimal number below 2^64";
    uint32_t value;
    if (!ParseHexData(texts.data, value))
        return std::string(data) + Shown(texts.data) +
               " are not a hexadecimal number of at most 8 digits";
    ParseRecord(line, recover, record);
    // FitShape may change shape, so the messages below compare with this copy.
    const RecordShape before = shape;
    if (FitShape(record, shape) == RecordStatus::Ok) return {};
    // No earlier line has set a shape, so the record fails by its own length.
    if (before.dataLength == 0)
        return std::string(data) + " have " + Digits(record.dataLength) +
               "; a record holds 1 to 4 bytes";
    // After a first line with 8 digits, one with 6 gives "have 6 digits where the first line's
    // have 8".
    if (record.dataLength != before.dataLength)
        return std::string(data) + " have " + Digits(record.dataLength) +
               " where the first line's have " + std::to_string(before.dataLength) +
               " (a line cut short?)";
    // The split text is tested before the parsed record, to tell a missing field from an
    // unreadable one.
    if (!texts.hasOther) return std::string(other) + " are missing, which the first line has";
    if (!record.hasOther)
        return std::string(other) + Shown(texts.other) + " are not a hexadecimal number";
    return std::string(other) + " have " + Digits(record.otherLength) +
           " where the first line's have " + std::to_string(before.dataLength) +
           " (a line cut short?)";
}

}  // namespace

Refusal FindRefusal(const std::string& path, bool recover, std::optional<uint64_t> targetSize) {
    const File file = OpenForRead(path);
    LineReader reader(file);
    RecordShape shape;
    Refusal pastEnd;
    std::string_view line;
    uint64_t number = 0;
    while (reader.Next(line)) {
        ++number;
        PatchRecord record;
        std::string problem = LineProblem(line, recover, shape, record);
        if (!problem.empty()) return {number, std::move(problem)};
        // An offset equal to the size is accepted: with a target of 100 bytes, 100 passes and 101
        // is noted. Only the first such record is kept.
        if (targetSize && record.offset > *targetSize && pastEnd.line == 0)
            pastEnd = {number, "the block at offset " + FormatOffset(record.offset) +
                                   " starts past the end of the target (" +
                                   std::to_string(*targetSize) + " bytes)"};
    }
    return pastEnd;
}

}  // namespace tandel::cli
