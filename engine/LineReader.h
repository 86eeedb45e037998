// Reading a patch file line by line, and its lines as records: the kernel chosen for the
// processor reads what it can straight off the buffer, the plain reading everything else.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Compression.h"
#include "PatchLine.h"
#include "RecordList.h"
#include "kernels/LineKernel.h"
#include "platform/File.h"

namespace tandel {

// Sees every buffer a reader fills, before any line of it is read; may throw to end the reading.
class ChunkCheck {
  public:
    virtual ~ChunkCheck() = default;
    virtual void Chunk(const char* bytes, std::size_t n) = 0;
};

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
    // Reads the bytes of stream (which must stay) to its end; when abandon is given and becomes
    // true, the reader takes the rest as missing. Errors of the stream come out of the reading.
    explicit LineReader(ByteStream& stream, std::size_t bufferSize = kDefaultBuffer,
                        const std::atomic<bool>* abandon = nullptr);

    // Reads records with this kernel instead of the one chosen for the processor.
    void UseKernel(const LineKernel& kernel) { kernel_ = &kernel; }
    // Hands every buffer read from now on to check before its lines are read.
    void CheckChunks(ChunkCheck* check) { check_ = check; }

    // The next line's text, valid until the next call; false when the file has no more lines.
    bool Next(std::string_view& line);
    // Reads the next line and takes it apart as ParseRecord does; false when there is no more
    // line.
    bool NextRecord(bool recover, PatchRecord& record, RecordStatus& status);
    // The same, then fits the record to the shape as FitShape does (its status; Problem() says
    // why a line is not a record of it).
    bool NextRecordOfShape(bool recover, RecordShape& shape, PatchRecord& record,
                           RecordStatus& status);
    // Hands the records of every following line to f, up to RecordBatch::kSize at a time as
    // columns (newData the field the run writes, oldData the other one, 0 unless
    // shape.withOther), up to the end of the file (Ok) or the first line that is not a valid
    // record of the shape (its status; Problem() says why). An empty shape is taken from the
    // first record read. The records before a line that ends the reading are handed over before
    // it returns.
    RecordStatus ForEachBatch(bool recover, RecordShape& shape,
                              const std::function<void(const RecordColumns&)>& f);
    // The same reading, appending the records to records. With a budget, the list counts its
    // memory there (RecordList::CountIn), and once the budget is passed the reading stops by
    // throwing ListBudget::Passed.
    RecordStatus AppendRecords(bool recover, RecordShape& shape, RecordList& records,
                               ListBudget* budget = nullptr);
    // Why the line that ended the last reading of records is not one.
    const LineProblem& Problem() const { return problem_; }
    // True when a Ctrl-Z at the start of a line ended the file before its last byte.
    bool EndedByMark() const { return endedByMark_; }
    // The lines read so far.
    uint64_t Lines() const { return lines_; }
    // The bytes read from the file or stream so far (a buffer ahead of the lines handed out).
    uint64_t BytesRead() const { return bytesRead_; }

  private:
    // Reads the next part of the file into the buffer; false at the end of the file.
    bool Refill();
    // Finishes a line that does not lie whole in the buffer or needs bytes dropped.
    std::string_view SlowLine();

    const File* file_ = nullptr;
    ByteStream* stream_ = nullptr;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    const LineKernel* kernel_;
    ChunkCheck* check_ = nullptr;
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
    LineProblem problem_;
};

}  // namespace tandel
