// Reading side of the patch format: lines, fields and hexadecimal numbers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FileIo.h"
#include "RecordList.h"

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

// How a reading of a patch ended.
struct PatchReading {
    RecordStatus status = RecordStatus::Ok;
    RecordShape shape;
    uint64_t line = 0;  // the line that ended the reading (1 for the first) when status is not Ok
    // The records would take more memory than the reading was given (ListBudget): it stopped
    // early and kept none of them; status, shape and line tell nothing then.
    bool overBound = false;
};

// How the readers read lines of one length, which follow each other in most patches: two at a
// time with the processor's 512-bit instructions (AVX-512 VBMI), one at a time with its 256-bit
// ones (AVX2), or one at a time with the 128-bit ones every x86-64 processor has. Each gives the
// same records, the later ones faster; the default is the fastest the processor has (SSE2 on
// other processors and on Windows, where it stands for the readers' portable code).
enum class LineReading { Sse2, Avx2, Avx512 };
LineReading FastestLineReading();
LineReading CurrentLineReading();
// At most the fastest the processor has.
void SetLineReading(LineReading reading);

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
    LineReader(const File& file, int64_t begin, int64_t end,
               std::size_t bufferSize = kDefaultBuffer, const std::atomic<bool>* abandon = nullptr);
    // The next line's text, valid until the next call; false when the file has no more lines.
    bool Next(std::string_view& line);
    // Reads the next line and takes it apart as ParseRecord does; false when there is no more line.
    bool NextRecord(bool recover, PatchRecord& record, RecordStatus& status);
    // Appends {offset, value, other} (other 0 unless shape.withOther) for every following line to
    // records, up to the end of the file (Ok) or the first line that is not a valid record of the
    // shape (its status). An empty shape is taken from the first record read. With a budget, the
    // list counts its memory there (RecordList::CountIn), and once the budget is passed the
    // reading stops by throwing ListBudget::Passed.
    RecordStatus AppendRecords(bool recover, RecordShape& shape, RecordList& records,
                               ListBudget* budget = nullptr);
    // The same reading, handing every record to f instead of keeping it.
    RecordStatus ForEachRecord(bool recover, RecordShape& shape,
                               const std::function<void(const PatchRecord&)>& f);
    // The same reading, handing the records to f as AppendRecords would keep them, up to kBatch at
    // a time, in order; the records before a line that ends the reading are handed over before it
    // returns.
    static constexpr std::size_t kBatch = 256;
    RecordStatus ForEachBatch(bool recover, RecordShape& shape,
                              const std::function<void(const RecordColumns&)>& f);
    // True when a Ctrl-Z at the start of a line ended the file before its last byte.
    bool EndedByMark() const { return endedByMark_; }
    // The lines read so far.
    uint64_t Lines() const { return lines_; }
    // The bytes read from the file so far (a buffer ahead of the lines handed out).
    uint64_t BytesRead() const { return bytesRead_; }

  private:
    template <class Sink>
    RecordStatus ReadRecords(bool recover, RecordShape& shape, Sink&& sink);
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
    uint64_t lines_ = 0;
    uint64_t bytesRead_ = 0;
    bool positioned_ = false;  // positioned reads from next_ up to limit_
    int64_t next_ = 0;
    int64_t limit_ = -1;
    const std::atomic<bool>* abandon_ = nullptr;
    std::string long_;
};

// Patches of at least twice this many bytes are read in parts at once (ReadPatchRecords).
constexpr uint64_t kPatchPartBytes = uint64_t{4} << 20;

// Appends the records of file from its current position on to records, which must be empty,
// exactly as a LineReader's AppendRecords would, with the same status and shape. With packRuns
// the list packs runs when the patch has no other field to keep. A regular file with at least
// two parts of partBytes is cut at line ends into parts (at most maxParts; 0 means one per
// processor, at most 8) that threads read at the same time; their lists are joined in order up
// to the first part that ends the reading (a line that is not a record of the shape, or a Ctrl-Z
// at the start of a line). When the lists of a regular file would take more than listBound
// bytes together, the reading stops there with overBound and records left empty (a file that is
// not regular, a pipe, is read whole whatever its records take).
PatchReading ReadPatchRecords(const File& file, bool recover, RecordList& records,
                              bool packRuns = false, uint64_t partBytes = kPatchPartBytes,
                              unsigned maxParts = 0, std::size_t listBound = SIZE_MAX);

// Where the parts of a file begin when it is read from offset begin on in parts at once, as
// ReadPatchRecords cuts it: one start (begin) for a file that is not regular or shorter than two
// parts of partBytes, otherwise the first line start at or after each even cut (at most maxParts
// parts; 0 means one per processor, at most 8). Part k runs up to the start of part k + 1, the
// last to the end of the file.
std::vector<int64_t> PatchPartStarts(const File& file, int64_t begin,
                                     uint64_t partBytes = kPatchPartBytes, unsigned maxParts = 0);

// Calls read(k, abandon) for every part k below parts: part 0 on this thread, the others each on
// a thread of its own (on this one, after part 0, where no thread can be had). read returns true
// when its part ends the reading; abandon then becomes true for every later part, whose reader
// (given it) takes the rest of its part as missing. Returns when all are done; read must not
// throw.
void ReadInParts(std::size_t parts,
                 const std::function<bool(std::size_t, const std::atomic<bool>&)>& read);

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

}  // namespace tandel
