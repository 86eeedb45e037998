// The text of a new patch, made from batches of records on threads of its own and written in the
// batches' order: a creation's scan goes on reading and comparing while what it has found is
// formatted and written, and formatting, which costs as much as a third of a dense creation,
// is spread over more than one processor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RecordList.h"

namespace tandel {

class PatchTextWriter {
  public:
    // The records a batch holds at most.
    static constexpr std::size_t kBatch = std::size_t{32} << 10;
    // The formatting threads a writer takes on this machine by default.
    static unsigned DefaultWorkers();

    // Text with two fields a line, or three with withOld; write takes it in the records' order,
    // one call at a time, on a formatting thread (on the caller's with no workers, or where
    // no thread can be had). Errors write throws end the writing: the next call of Batch,
    // Submit or Finish throws them again, and nothing more is written.
    PatchTextWriter(bool withOld, std::function<void(const char*, std::size_t)> write,
                    unsigned workers = DefaultWorkers());
    // The threads stop: text not written yet is left out.
    ~PatchTextWriter();
    PatchTextWriter(const PatchTextWriter&) = delete;
    PatchTextWriter& operator=(const PatchTextWriter&) = delete;

    // A buffer for up to kBatch records, filled by the caller and handed on with Submit; the same
    // buffer again until then. Waits while as many batches as the writer keeps are on their way.
    DiffRecord* Batch();
    // Hands on the first n records of the buffer Batch gave.
    void Submit(std::size_t n);
    // Waits until the text of every batch handed on is written.
    void Finish();
    // The characters written so far.
    uint64_t written() const;

  private:
    struct Slot {
        std::unique_ptr<DiffRecord[]> records;
        std::unique_ptr<char[]> text;
        std::size_t count = 0;
        uint64_t number = 0;     // the batch's place in the order
        std::size_t length = 0;  // of its text, once formatted
    };
    std::size_t Format(const Slot& slot) const;
    void Work();
    // Writes the texts that are formatted and next in the order, one after the other, on the
    // thread that has just formatted one while no other writes; m_ held.
    void WriteReady(std::unique_lock<std::mutex>& lock);
    // Throws the error that ended the writing, if one has; m_ held.
    void ThrowIfFailed() const;

    const bool withOld_;
    const std::function<void(const char*, std::size_t)> write_;
    const std::size_t most_;  // batches kept at once
    mutable std::mutex m_;
    std::condition_variable work_;     // a batch to format, or the end
    std::condition_variable changed_;  // a slot free, a text written, or an error
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
    std::deque<Slot*> waiting_;  // handed on, not yet formatted
    std::vector<Slot*> ready_;   // formatted, not yet written: by number, modulo most_
    bool writing_ = false;       // a thread writes the ready texts
    Slot* filling_ = nullptr;
    uint64_t handed_ = 0;  // batches handed on
    uint64_t next_ = 0;    // the batch whose text is written next
    uint64_t written_ = 0;
    std::exception_ptr error_;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tandel
