/*
 * Turns the bytes of a file or stream into lines, and those lines into records, through one
 * buffer. Refill does all the reading of input; Next and SlowLine move pos_ through the buffer and
 * call it once pos_ has reached end_. ForEachBatch lets the kernel run over the same buffer and
 * takes the line it stops at through Next, so pos_ has to be right at each change between the two.
 * A line's text lies in buffer_ or in long_, both of which a later call overwrites.
 */
#include "LineReader.h"

#include <algorithm>
#include <cstring>

namespace tandel {

namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kCtrlZ = '\x1A';

// True for LF, CR and Ctrl-Z, the bytes that end or change a line.
inline bool IsLineByte(char c) {
    return c == kLf || c == kCr || c == kCtrlZ;
}

}  // namespace

// A size of 0 becomes 1, because a read of no bytes counts as the end of the input.
LineReader::LineReader(const File& file, std::size_t bufferSize)
    : file_(&file),
      capacity_(bufferSize > 0 ? bufferSize : 1),
      buffer_(new char[capacity_]),
      kernel_(&ChosenLineKernel()) {}

LineReader::LineReader(ByteStream& stream, std::size_t bufferSize, const std::atomic<bool>* abandon)
    : stream_(&stream),
      capacity_(bufferSize > 0 ? bufferSize : 1),
      buffer_(new char[capacity_]),
      kernel_(&ChosenLineKernel()),
      abandon_(abandon) {}

LineReader::LineReader(const File& file, int64_t begin, int64_t end, std::size_t bufferSize,
                       const std::atomic<bool>* abandon)
    : LineReader(file, bufferSize) {
    positioned_ = true;
    next_ = begin;
    limit_ = end;
    abandon_ = abandon;
}

bool LineReader::Refill() {
    pos_ = 0;
    if (stream_) {
        const bool abandoned = abandon_ && abandon_->load(std::memory_order_relaxed);
        // Giving up looks like the end of the input: lines already in the buffer still come out,
        // then Next returns false.
        end_ = abandoned ? 0 : stream_->Read(buffer_.get(), capacity_);
    } else if (!positioned_) {
        end_ = ReadUpTo(*file_, buffer_.get(), capacity_);
    } else {
        std::size_t want = capacity_;
        // With begin 0, end 300000 and a buffer of 131072, full reads ask for 131072, 131072 and
        // 37856 bytes, then for 0, which ends the part.
        if (limit_ >= 0) want = static_cast<std::size_t>(std::min<int64_t>(limit_ - next_, want));
        if (abandon_ && abandon_->load(std::memory_order_relaxed)) want = 0;
        end_ = want > 0 ? PreadUpTo(*file_, buffer_.get(), want, next_) : 0;
        next_ += static_cast<int64_t>(end_);
    }
    bytesRead_ += end_;
    if (check_ && end_ > 0) check_->Chunk(buffer_.get(), end_);
    return end_ > 0;
}

bool LineReader::Next(std::string_view& line) {
    if (atEnd_) return false;
    if (pos_ == end_ && !Refill()) {
        atEnd_ = true;
        return false;
    }
    const char* buf = buffer_.get();
    // This has to come before the scan below, since SlowLine would take the mark as the end of an
    // empty line and reading would go on after it.
    if (buf[pos_] == kCtrlZ) {
        atEnd_ = true;
        endedByMark_ = true;
        return false;
    }
    // Fast path: the line ends with LF or CR LF inside the buffer and holds no other such byte.
    std::size_t i = pos_;
    while (i < end_ && !IsLineByte(buf[i])) ++i;
    if (i < end_) {
        if (buf[i] == kLf) {
            line = std::string_view(buf + pos_, i - pos_);
            pos_ = i + 1;
            ++lines_;
            return true;
        }
        // A CR that is the buffer's last byte goes to SlowLine, as the byte that decides its
        // meaning is not read yet.
        if (buf[i] == kCr && i + 1 < end_ && buf[i + 1] == kLf) {
            line = std::string_view(buf + pos_, i - pos_);
            pos_ = i + 2;
            ++lines_;
            return true;
        }
    }
    line = SlowLine();
    ++lines_;
    return true;
}

// Gathers the text in long_ because Refill overwrites the buffer the earlier pieces lie in. "AB",
// a lone CR, "CD" and LF give "ABCD".
std::string_view LineReader::SlowLine() {
    long_.clear();
    for (;;) {
        const char* buf = buffer_.get();
        std::size_t i = pos_;
        while (i < end_ && !IsLineByte(buf[i])) ++i;
        long_.append(buf + pos_, i - pos_);
        pos_ = i;
        if (pos_ == end_) {
            if (!Refill()) return long_;  // last line without a line end
            continue;
        }
        const char c = buf[pos_++];
        if (c == kLf) return long_;
        if (c == kCr) {
            if (pos_ == end_ && !Refill()) return long_;  // a CR at the very end is dropped
            if (buffer_[pos_] == kLf) {
                ++pos_;
                return long_;
            }
            // The byte after the CR is not consumed, so the loop judges it afresh: "A", CR, CR, LF
            // gives "A".
            continue;  // a lone CR is dropped
        }
        // Ctrl-Z inside the line: its text ends here, the rest up to the LF is skipped.
        for (;;) {
            // When Ctrl-Z was the buffer's last byte this searches zero bytes, finds nothing and
            // goes on to Refill.
            const void* lf = std::memchr(buffer_.get() + pos_, kLf, end_ - pos_);
            if (lf) {
                pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.get()) + 1;
                return long_;
            }
            if (!Refill()) return long_;
        }
    }
}

bool LineReader::NextRecord(bool recover, PatchRecord& record, RecordStatus& status) {
    std::string_view line;
    if (!Next(line)) return false;
    status = ParseRecord(line, recover, record);
    return true;
}

bool LineReader::NextRecordOfShape(bool recover, RecordShape& shape, PatchRecord& record,
                                   RecordStatus& status) {
    std::string_view line;
    if (!Next(line)) return false;
    status = ParseRecord(line, recover, record);
    // FitShape may fill in an empty shape, so the description of a bad line gets the shape as it
    // stood before that line.
    const RecordShape before = shape;
    if (status == RecordStatus::Ok) status = FitShape(record, shape);
    problem_ = status == RecordStatus::Ok ? LineProblem{} : DescribeLine(line, recover, before);
    return true;
}

RecordStatus LineReader::ForEachBatch(bool recover, RecordShape& shape,
                                      const std::function<void(const RecordColumns&)>& f) {
    RecordBatch batch;
    const auto hand = [&] {
        if (batch.n == 0) return;
        f(RecordColumns{batch.offsets, batch.values, batch.others, batch.n});
        batch.n = 0;
    };
    problem_ = {};
    for (;;) {
        // Until a first record has set the data length, lines go through the plain reading below.
        if (!atEnd_ && shape.dataLength != 0) {
            // The kernel takes the lines it can straight off the buffer.
            const char* const buf = buffer_.get();
            const char* q = buf + pos_;
            const char* const e = buf + end_;
            for (;;) {
                q = kernel_->read(q, e, recover, shape, batch, lines_);
                // A full batch is handed over and the kernel resumes at q; one with room left
                // means it stopped for another reason, and the plain reading takes over.
                if (!batch.Full()) break;
                hand();
            }
            pos_ = static_cast<std::size_t>(q - buf);
        }
        // The plain reading takes the line it stopped at.
        std::string_view line;
        if (!Next(line)) {
            hand();
            return RecordStatus::Ok;
        }
        PatchRecord record;
        RecordStatus status = ParseRecord(line, recover, record);
        const RecordShape before = shape;
        if (status == RecordStatus::Ok) status = FitShape(record, shape);
        if (status != RecordStatus::Ok) {
            problem_ = DescribeLine(line, recover, before);
            hand();
            return status;
        }
        batch.Push(record.offset, record.value, shape.withOther ? record.other : 0u);
        // Emptying a full batch here leaves room for the kernel or the next Push.
        if (batch.Full()) hand();
    }
}

RecordStatus LineReader::AppendRecords(bool recover, RecordShape& shape, RecordList& records,
                                       ListBudget* budget) {
    if (budget) records.CountIn(budget);
    return ForEachBatch(recover, shape, [&](const RecordColumns& batch) {
        for (std::size_t i = 0; i < batch.size; ++i) records.push_back(batch[i]);
    });
}

}  // namespace tandel
