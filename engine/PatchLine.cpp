/*
 * Turns one line of a patch into a PatchRecord, holds it to the shape of its patch, and names the
 * fault of a line that fails. ParseRecord cuts the line with SplitRecord and converts the pieces
 * with the two hexadecimal readers; FitShape then compares the record with the shape, or fills in
 * a shape that is still empty, so the first line has to be fitted first. DescribeLine goes through
 * the same steps and reports the first fault it meets. The texts of a split are views into the
 * caller's line and last only as long as its characters do.
 */
#include "PatchLine.h"

#include "HexValues.h"

namespace tandel {

RecordStatus FitShape(const PatchRecord& record, RecordShape& shape) {
    if (shape.dataLength == 0) {
        // The division rounds down: 1 digit gives 0 bytes and is refused, 3 digits count as 1
        // byte, 8 as 4.
        const std::size_t length = record.dataLength / 2;
        if (length < 1 || length > 4) return RecordStatus::Invalid;
        shape.dataLength = record.dataLength;
        // A first record with a bad or unequal other field is still accepted; the patch then goes
        // without that field, and later records are not checked for it.
        shape.withOther = record.hasOther && record.otherLength == record.dataLength;
        return RecordStatus::Ok;
    }
    if (record.dataLength != shape.dataLength) return RecordStatus::Invalid;
    if (shape.withOther && (!record.hasOther || record.otherLength != shape.dataLength))
        return RecordStatus::Invalid;
    return RecordStatus::Ok;
}

SplitResult SplitRecord(std::string_view line, bool recover, RecordTexts& texts) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return SplitResult::NoTab;
    texts.offset = line.substr(0, tab);
    const std::string_view rest = line.substr(tab + 1);
    const std::size_t tab2 = rest.find('\t');
    if (tab2 != std::string_view::npos) {
        // Only the first two TABs separate fields; a third stays inside the old data text.
        const std::string_view newData = rest.substr(0, tab2), oldData = rest.substr(tab2 + 1);
        texts.data = recover ? oldData : newData;
        texts.other = recover ? newData : oldData;
        texts.hasOther = true;
        return SplitResult::Ok;
    }
    if (recover) return SplitResult::NoRecoveryData;
    texts.data = rest;
    texts.other = {};
    texts.hasOther = false;
    return SplitResult::Ok;
}

bool ParseHexOffset(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        const uint8_t d = kHexValue[static_cast<uint8_t>(c)];
        // Tested before the shift, which would push a set top nibble out: 16 digits F pass and a
        // 17th digit is refused, while leading zeros never trip it.
        if (d == 0xFF || (v >> 60) != 0) return false;
        v = v << 4 | d;
    }
    value = v;
    return true;
}

bool ParseHexData(std::string_view text, uint32_t& value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        const uint8_t d = kHexValue[static_cast<uint8_t>(c)];
        if (d == 0xFF) return false;
        // v is at most FFFFFFFF before each shift, so 36 bits hold the result and it cannot wrap
        // before the check below.
        v = v << 4 | d;
        if (v > 0xFFFFFFFFu) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

RecordStatus ParseRecord(std::string_view line, bool recover, PatchRecord& record) {
    RecordTexts texts;
    switch (SplitRecord(line, recover, texts)) {
        case SplitResult::NoTab:
            return RecordStatus::Invalid;
        case SplitResult::NoRecoveryData:
            return RecordStatus::NoRecoveryData;
        case SplitResult::Ok:
            break;
    }
    // On failure the record may be half changed, with a new offset beside an old value, so its
    // contents count only after Ok.
    if (!ParseHexOffset(texts.offset, record.offset) || !ParseHexData(texts.data, record.value))
        return RecordStatus::Invalid;
    record.dataLength = texts.data.size();
    // An unreadable other field does not fail the line here; it counts as absent, and FitShape
    // refuses it if the shape needs it.
    record.hasOther = texts.hasOther && ParseHexData(texts.other, record.other);
    // A failed ParseHexData leaves its output alone, so a reused record would keep the previous
    // line's number.
    if (!record.hasOther) record.other = 0;
    record.otherLength = record.hasOther ? texts.other.size() : 0;
    return RecordStatus::Ok;
}

namespace {

// A fault in a field, with as much of the field's text as a message may show: a text of more
// than kShownField characters is kept one character longer, so that it can be told too long.
constexpr std::size_t kShownField = 20;

LineProblem Fault(LineFault fault) {
    LineProblem problem;
    problem.fault = fault;
    return problem;
}

LineProblem FieldFault(LineFault fault, std::string_view field, bool ofOther = false) {
    LineProblem problem;
    problem.fault = fault;
    problem.field = std::string(field.substr(0, kShownField + 1));
    problem.ofOtherField = ofOther;
    return problem;
}

LineProblem LengthFault(LineFault fault, std::size_t digits, std::size_t expected,
                        bool ofOther = false) {
    LineProblem problem;
    problem.fault = fault;
    problem.digits = digits;
    problem.expected = expected;
    problem.ofOtherField = ofOther;
    return problem;
}

}  // namespace

LineProblem DescribeLine(std::string_view line, bool recover, const RecordShape& shape) {
    RecordTexts texts;
    switch (SplitRecord(line, recover, texts)) {
        case SplitResult::NoTab:
            return Fault(line.empty() ? LineFault::EmptyLine : LineFault::NoTab);
        case SplitResult::NoRecoveryData:
            return Fault(LineFault::NoRecoveryData);
        case SplitResult::Ok:
            break;
    }
    uint64_t offset;
    if (!ParseHexOffset(texts.offset, offset))
        return FieldFault(LineFault::BadOffset, texts.offset);
    uint32_t value;
    if (!ParseHexData(texts.data, value)) return FieldFault(LineFault::BadData, texts.data);
    PatchRecord record;
    // The status can be ignored: the same split and conversions have just succeeded on this line.
    ParseRecord(line, recover, record);
    // FitShape writes into an empty shape, so it gets a copy.
    RecordShape fitted = shape;
    if (FitShape(record, fitted) == RecordStatus::Ok) return {};
    if (shape.dataLength == 0) return LengthFault(LineFault::BadRecordLength, record.dataLength, 0);
    if (record.dataLength != shape.dataLength)
        return LengthFault(LineFault::DataLengthDiffers, record.dataLength, shape.dataLength);
    // The data length fits by now, so the fault lies in the other field. texts.hasOther says the
    // field is present, record.hasOther that it is also a number.
    if (!texts.hasOther) {
        LineProblem problem = Fault(LineFault::OtherMissing);
        problem.ofOtherField = true;
        return problem;
    }
    if (!record.hasOther) return FieldFault(LineFault::OtherNotNumber, texts.other, true);
    return LengthFault(LineFault::OtherLengthDiffers, record.otherLength, shape.dataLength, true);
}

}  // namespace tandel
