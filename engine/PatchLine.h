// One line of a patch taken apart and turned into numbers: the plain reading, which every faster
// reader of lines must agree with, and what is wrong with a line that is not a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandel {

// One line of a patch turned into numbers. The data field is the one a run writes: the new data,
// or the old data when it recovers the original; the other field is the remaining one.
struct PatchRecord {
    uint64_t offset = 0;
    uint32_t value = 0;
    std::size_t dataLength = 0;  // characters of the data text
    uint32_t other = 0;
    std::size_t otherLength = 0;  // characters of the other data text, when it is there
    bool hasOther = false;        // the line has the other field, and it is a valid number
};

enum class RecordStatus { Ok, Invalid, NoRecoveryData };

// What every record of one patch must look like; its first record decides. A patch is read whole
// only: every data field a run reads has exactly the length of the first record's data text, so
// that a line cut short anywhere can never give a value from neither file.
struct RecordShape {
    std::size_t dataLength = 0;  // characters of every data text; 0 before the first record
    bool withOther = false;      // every record also carries the other field, of the same length
    // The bytes a record writes: half its data text's length.
    std::size_t RecordLength() const { return dataLength / 2; }
};

// Checks a record against the shape of its patch, taking the shape from it when the shape is
// still empty: Invalid when its data text has another length than the first record's (or the
// first gives a record length outside 1 to 4 bytes), or the shape carries the other field and
// this record lacks it or has it of another length.
RecordStatus FitShape(const PatchRecord& record, RecordShape& shape);

// The texts a line is taken apart into.
struct RecordTexts {
    std::string_view offset;
    std::string_view data;
    std::string_view other;  // the data field the run does not write, when the line has it
    bool hasOther = false;
};

enum class SplitResult {
    Ok,              // offset and data texts found
    NoTab,           // the line has no TAB: not a record
    NoRecoveryData,  // a two-field line read with the recover choice set
};

// Takes a line apart: offset before the first TAB; data is the new data, or with recover the
// text after the second TAB (a line with only two fields has no recovery data).
SplitResult SplitRecord(std::string_view line, bool recover, RecordTexts& texts);

// Reads an offset: 1 or more hexadecimal digits of either case, leading zeros allowed, value at
// most FFFFFFFFFFFFFFFF; false for any other text.
bool ParseHexOffset(std::string_view text, uint64_t& value);

// Reads a data field: 1 or more hexadecimal digits of either case, leading zeros allowed, value at
// most FFFFFFFF; false for any other text.
bool ParseHexData(std::string_view text, uint32_t& value);

// Takes a line apart and reads its offset and data (and the other field, when it is a valid
// number); Invalid when it is not a valid record.
RecordStatus ParseRecord(std::string_view line, bool recover, PatchRecord& record);

// Why a line is not a record of its patch's shape.
enum class LineFault {
    None,
    EmptyLine,           // an empty line
    NoTab,               // no TAB after the offset
    NoRecoveryData,      // a line without the original bytes, read to recover them
    BadOffset,           // the offset is not a hexadecimal number below 2^64
    BadData,             // the data field is not a hexadecimal number of at most 8 digits
    BadRecordLength,     // the first line's data field holds no whole byte, or more than 4
    DataLengthDiffers,   // the data field has another length than the first line's
    OtherMissing,        // the other data field is missing, which the first line has
    OtherNotNumber,      // the other data field is not a hexadecimal number
    OtherLengthDiffers,  // the other data field has another length than the first line's
    // Of no line: a compressed patch whose data does not decompress whole.
    CompressedDamaged,  // the compressed data is damaged (the decompressor's reason in field)
    CompressedCut,      // the compressed data ends before the end of its stream
};

// True for the faults of a compressed patch's data, which are of no line.
inline bool IsCompressionFault(LineFault fault) {
    return fault == LineFault::CompressedDamaged || fault == LineFault::CompressedCut;
}

// A line's fault and what a message needs to say about it.
struct LineProblem {
    LineFault fault = LineFault::None;
    std::string field;          // the text of the field at fault (offset or data)
    std::size_t digits = 0;     // the length of the data field at fault
    std::size_t expected = 0;   // the length the first line's data field has
    bool ofOtherField = false;  // the fault is in the field the run does not write
};

// What is wrong with a line read with the recover choice, for a patch whose shape the lines
// before gave (empty for the first line); fault None when the line is a record of that shape.
LineProblem DescribeLine(std::string_view line, bool recover, const RecordShape& shape);

}  // namespace tandel
