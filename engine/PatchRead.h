// Reading side of the patch format: lines, fields and hexadecimal numbers.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FileIo.h"
#include "RunState.h"

namespace tandel {

// One line of a patch turned into numbers.
struct PatchRecord {
    uint64_t offset = 0;
    uint32_t value = 0;
    std::size_t dataLength = 0;  // characters of the data text
};

enum class RecordStatus { Ok, Invalid, NoRecoveryData };

// Splits an open file into line texts: LF or CR LF ends a line, a CR not followed by LF is
// dropped, Ctrl-Z at the start of a line ends the file and inside a line ends its text (the rest
// up to the LF is skipped). A last line without a line end is read; lines have no length limit.
class LineReader {
  public:
    static constexpr std::size_t kDefaultBuffer = std::size_t{128} << 10;

    // Reads file (which must stay open) from its current position through a buffer of
    // bufferSize bytes.
    explicit LineReader(const File& file, std::size_t bufferSize = kDefaultBuffer);
    // Reads the bytes of file from offset begin up to offset end (to the end of the file when end
    // is negative) with positioned reads, which leave the file's position alone. When abandon is
    // given and becomes true, the reader takes the rest of its part as missing.
    LineReader(const File& file, off_t begin, off_t end, std::size_t bufferSize = kDefaultBuffer,
               const std::atomic<bool>* abandon = nullptr);
    // The next line's text, valid until the next call; false when the file has no more lines.
    bool Next(std::string_view& line);
    // Reads the next line and takes it apart as ParseRecord does; false when there is no more line.
    bool NextRecord(bool recover, PatchRecord& record, RecordStatus& status);
    // Appends {offset, value, 0} for every following line to records, up to the end of the file
    // (Ok) or the first line that is not a valid record (its status). The data text length of
    // the record that makes the list non-empty goes to firstDataLength.
    RecordStatus AppendRecords(bool recover, RecordList& records, std::size_t& firstDataLength);
    // True when a Ctrl-Z at the start of a line ended the file before its last byte.
    bool EndedByMark() const { return endedByMark_; }

  private:
    // Reads the next part of the file into the buffer; false at the end of the file.
    bool Refill();
    // Finishes a line that does not lie whole in the buffer or needs bytes dropped.
    std::string_view SlowLine();

    const File& file_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    bool endedByMark_ = false;
    bool positioned_ = false;  // positioned reads from next_ up to limit_
    off_t next_ = 0;
    off_t limit_ = -1;
    const std::atomic<bool>* abandon_ = nullptr;
    std::string long_;
};

// Patches of at least twice this many bytes are read in parts at once (ReadPatchRecords).
constexpr uint64_t kPatchPartBytes = uint64_t{4} << 20;

// Appends the records of file from its current position on to records exactly as a LineReader's
// AppendRecords would, with the same status and firstDataLength. A regular file with at least two
// parts of partBytes is cut at line ends into parts (at most maxParts; 0 means one per processor,
// at most 8) that threads read at the same time; their lists are joined in order up to the first
// part that ends the reading (a line that is not a record, or a Ctrl-Z at the start of a line).
RecordStatus ReadPatchRecords(const File& file, bool recover, RecordList& records,
                              std::size_t& firstDataLength, uint64_t partBytes = kPatchPartBytes,
                              unsigned maxParts = 0);

// The texts a line is taken apart into.
struct RecordTexts {
    std::string_view offset;
    std::string_view data;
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

// Takes a line apart and reads its offset and data; Invalid when it is not a valid record.
RecordStatus ParseRecord(std::string_view line, bool recover, PatchRecord& record);

}  // namespace tandel
