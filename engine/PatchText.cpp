#include "PatchText.h"

#include <algorithm>
#include <system_error>

#include "PatchFormat.h"
#include "platform/Replacement.h"

namespace tandel {

unsigned PatchTextWriter::DefaultWorkers() {
    // Writing into one file goes one call at a time whatever the threads, and three formatting
    // threads keep up with it: more only made the writing slower.
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(processors > 1 ? processors - 1 : 1u, 1u, 3u);
}

PatchTextWriter::PatchTextWriter(bool withOld, std::function<void(const char*, std::size_t)> write,
                                 unsigned workers)
    : withOld_(withOld),
      write_(std::move(write)),
      most_(std::size_t{workers} + 2),
      ready_(most_, nullptr) {
    // The signals that end the program stay with the caller's thread, where a replacement file
    // holds them back while it is put in place.
    const SignalsHeld held;
    for (unsigned k = 0; k < workers; ++k) {
        try {
            workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // as many as could be had; none: all on the caller's thread
        }
    }
}

PatchTextWriter::~PatchTextWriter() {
    {
        std::lock_guard<std::mutex> lock(m_);
        closing_ = true;
    }
    work_.notify_all();
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void PatchTextWriter::ThrowIfFailed() const {
    if (error_) std::rethrow_exception(error_);
}

DiffRecord* PatchTextWriter::Batch() {
    std::unique_lock<std::mutex> lock(m_);
    ThrowIfFailed();
    if (filling_) return filling_->records.get();
    changed_.wait(lock, [&] { return error_ || !free_.empty() || slots_.size() < most_; });
    ThrowIfFailed();
    if (free_.empty()) {
        auto slot = std::make_unique<Slot>();
        slot->records.reset(new DiffRecord[kBatch]);
        slot->text.reset(new char[kBatch * kMaxLine]);
        free_.push_back(slot.get());
        slots_.push_back(std::move(slot));
    }
    filling_ = free_.back();
    free_.pop_back();
    return filling_->records.get();
}

std::size_t PatchTextWriter::Format(const Slot& slot) const {
    char* p = slot.text.get();
    for (std::size_t i = 0; i < slot.count; ++i) {
        const DiffRecord& r = slot.records[i];
        p += FormatRecord(p, r.Offset, r.NewData, r.OldData, withOld_);
    }
    return static_cast<std::size_t>(p - slot.text.get());
}

void PatchTextWriter::Submit(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_);
    ThrowIfFailed();
    if (!filling_ || n == 0) return;
    Slot* const slot = filling_;
    filling_ = nullptr;
    slot->count = std::min(n, kBatch);
    slot->number = handed_++;
    if (workers_.empty()) {
        // Formatted and written here, at once.
        lock.unlock();
        slot->length = Format(*slot);
        lock.lock();
        ready_[slot->number % most_] = slot;
        WriteReady(lock);
        ThrowIfFailed();
        return;
    }
    waiting_.push_back(slot);
    lock.unlock();
    work_.notify_one();
}

void PatchTextWriter::Work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        work_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
        if (closing_) return;
        Slot* const slot = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        slot->length = Format(*slot);
        lock.lock();
        ready_[slot->number % most_] = slot;
        // The texts go out in the batches' order: whichever thread finds none writing writes
        // every text that is next, also those other threads formatted, and no thread waits for
        // its turn.
        if (!writing_) WriteReady(lock);
    }
}

void PatchTextWriter::WriteReady(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    for (Slot* slot; !closing_ && (slot = ready_[next_ % most_]) && slot->number == next_;) {
        ready_[next_ % most_] = nullptr;
        if (!error_) {
            lock.unlock();
            std::exception_ptr error;
            try {
                write_(slot->text.get(), slot->length);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error)
                error_ = error;
            else
                written_ += slot->length;
        }
        ++next_;
        free_.push_back(slot);
        changed_.notify_all();
    }
    writing_ = false;
}

void PatchTextWriter::Finish() {
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait(lock, [&] { return error_ || next_ == handed_; });
    ThrowIfFailed();
}

uint64_t PatchTextWriter::written() const {
    std::lock_guard<std::mutex> lock(m_);
    return written_;
}

}  // namespace tandel
