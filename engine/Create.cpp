#include "Create.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "Compare.h"
#include "EventPacer.h"
#include "FileIo.h"
#include "PatchFormat.h"
#include "PatchText.h"
#include "Paths.h"

namespace tandel {

namespace {

// The disk takes a patch while the rest is written, in steps of this many bytes.
constexpr uint64_t kWriteBack = 16 << 20;
// The scan fills the text writer's buffers.
static_assert(kScanBatch <= PatchTextWriter::kBatch);

// Hands a file that is being written to the disk a stretch at a time, on a thread of its own: the
// thread that asks for a write-back prepares the pages for the disk itself, and the thread that
// writes the patch is the one every formatted text waits for, so it only copies bytes into the
// page cache.
class WriteBackThread {
  public:
    explicit WriteBackThread(const File& file) : file_(file) {
        try {
            const SignalsHeld held;  // the run's own thread takes the signals
            thread_ = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            // No thread to be had: the writing thread asks itself.
        }
    }
    ~WriteBackThread() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(m_);
            closing_ = true;
        }
        changed_.notify_one();
        thread_.join();
    }
    WriteBackThread(const WriteBackThread&) = delete;
    WriteBackThread& operator=(const WriteBackThread&) = delete;

    // The file holds size bytes.
    void Written(uint64_t size) {
        bool due;
        {
            const std::lock_guard<std::mutex> lock(m_);
            size_ = size;
            due = size_ - asked_ >= kWriteBack;
        }
        if (!due) return;
        if (thread_.joinable())
            changed_.notify_one();
        else
            Ask(size);
    }

  private:
    void Work() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            changed_.wait(lock, [&] { return closing_ || size_ - asked_ >= kWriteBack; });
            if (closing_) return;
            const uint64_t to = size_;
            lock.unlock();
            Ask(to);
            lock.lock();
        }
    }
    // Asks the disk to take the bytes from the last stretch asked for up to to; asked_ is only
    // changed here, on one thread.
    void Ask(uint64_t to) {
        StartWriteBack(file_, static_cast<int64_t>(asked_), static_cast<int64_t>(to - asked_));
        const std::lock_guard<std::mutex> lock(m_);
        asked_ = to;
    }

    const File& file_;
    std::mutex m_;
    std::condition_variable changed_;
    uint64_t size_ = 0, asked_ = 0;
    bool closing_ = false;
    std::thread thread_;
};

// A new patch file that takes records as they come, formats them on threads of its own and
// writes their text, compressed as asked; it replaces the file of its name only when Finish
// commits it, and is removed when the object goes before. Every error concerns the new patch.
class PatchFileWriter : public ScanSink {
  public:
    PatchFileWriter(const std::string& path, bool includeRecovery, Compression compression)
        : file_(Concerning(FileRole::NewPatch, [&] { return MakeFile(path); })),
          out_(
              compression,
              [this](const char* bytes, std::size_t n) {
                  WriteAll(file_->file(), bytes, n);
                  size_ += n;
                  writeBack_.Written(size_);
              },
              0, compression == Compression::Zstd ? std::thread::hardware_concurrency() : 0),
          withOld_(includeRecovery),
          text_(includeRecovery, [this](const char* text, std::size_t n) {
              Concerning(FileRole::NewPatch, [&] { out_.Write(text, n); });
          }) {}

    // Takes one record.
    void Add(const DiffRecord& r) { adding_.Add(r); }
    DiffRecord* Batch() override { return text_.Batch(); }
    void Take(std::size_t n) override {
        if (afterTake_) {
            // The text's length from the offsets alone, so that what is reported does not
            // depend on how far the formatting threads have got.
            const DiffRecord* const batch = text_.Batch();
            for (std::size_t i = 0; i < n; ++i)
                handed_ += RecordTextLength(batch[i].Offset, withOld_);
        }
        text_.Submit(n);
        records_ += n;
        if (afterTake_) afterTake_(handed_);
    }
    // Writes the rest, ends the compressed stream and puts the file in place.
    void Finish() {
        adding_.Hand();
        text_.Finish();
        Concerning(FileRole::NewPatch, [&] {
            out_.Finish();
            file_->Commit();
        });
    }
    // Each batch taken, f is called with the patch text of the records taken so far.
    void AfterTake(std::function<void(uint64_t text)> f) { afterTake_ = std::move(f); }
    uint64_t records() const { return records_; }
    // The bytes of the file.
    uint64_t size() const { return size_; }

  private:
    static std::unique_ptr<ReplacementFile> MakeFile(const std::string& path) {
        return std::make_unique<ReplacementFile>(path);
    }

    std::unique_ptr<ReplacementFile> file_;
    uint64_t size_ = 0;
    WriteBackThread writeBack_{file_->file()};
    Compressor out_;
    bool withOld_;
    // Last, so that its threads stop before the file and the stream they write go.
    PatchTextWriter text_;
    SinkBatches adding_{this};  // Add's
    uint64_t records_ = 0, handed_ = 0;
    std::function<void(uint64_t)> afterTake_;
};

// The outcome for a patch path that is one of the inputs; Created when it is neither.
CreateOutcome RefusedPath(const std::string& path, const std::string& originalPath,
                          const std::string& modifiedPath) {
    // Checked before anything is written: the inputs stay as they are.
    if (SameFile(path, originalPath)) return CreateOutcome::PatchIsOriginal;
    if (SameFile(path, modifiedPath)) return CreateOutcome::PatchIsModified;
    return CreateOutcome::Created;
}

// A creation whose patch path the host knows before the comparison: the patch is written while
// the files are compared, straight from the scan, and put in place once the scan is done. A
// stopped scan, or identical files, leave no patch (and the earlier file of its name as it was).
CreateResult CreateWhileComparing(Host& host, RunState& state, bool includeRecovery,
                                  Compression compression, const std::string& path,
                                  EventPacer& pacer, const ComparedFiles& files,
                                  CreateResult result) {
    PatchFileWriter patch(path, includeRecovery, compression);
    ScanOpenFiles(files, pacer, &patch);
    if (state.ProceedFlag != 1 || state.StopRequested) {
        result.outcome = CreateOutcome::Stopped;
        return result;
    }
    if (!result.sizesDiffer && patch.records() == 0) {
        result.outcome = CreateOutcome::Identical;
        return result;
    }
    result.outcome = CreateOutcome::Created;
    result.patchPath = path;
    patch.Finish();
    host.ReportActivity(Activity::WritingPatch, patch.size(), patch.size());
    result.records = patch.records();
    result.bytes = patch.size();
    return result;
}

}  // namespace

// The run reads each file once: sizes come from the open files, then a single pass scans both
// for differing blocks. That pass also decides whether the files are identical: files of equal
// size without a differing block hold the same bytes (files of different sizes never count as
// identical), so no checksum is needed for it.
CreateResult RunCreate(Host& host, RunState& state, const std::string& originalPath,
                       const std::string& modifiedPath, bool includeRecovery,
                       Compression compression) {
    state.StopRequested = false;
    CreateResult result;
    try {
        CheckPathLength(originalPath);
        CheckPathLength(modifiedPath);
        {
            // Both files are closed again before the folder picker opens.
            EventPacer pacer(host, state);
            const ComparedFiles files = OpenComparedFiles(originalPath, modifiedPath);
            result.sizesDiffer = files.originalSize != files.modifiedSize;
            if (result.sizesDiffer) host.WarnSizesDiffer();
            // A path that is refused, or none, takes the usual way, which says so after the
            // comparison, as it does when the path is asked for.
            if (host.PatchPathKnown()) {
                const std::optional<std::string> path =
                    host.PickPatchPath(FileNameOf(originalPath) + ".TDP");
                if (path) CheckPathLength(*path);
                if (path &&
                    RefusedPath(*path, originalPath, modifiedPath) == CreateOutcome::Created)
                    return CreateWhileComparing(host, state, includeRecovery, compression, *path,
                                                pacer, files, result);
            }
            ScanOpenFiles(files, pacer);
        }
        if (state.ProceedFlag != 1 || state.StopRequested) return result;  // Stopped
        if (!result.sizesDiffer && state.DiffList.empty()) {
            result.outcome = CreateOutcome::Identical;
            return result;
        }
        const CreateResult saved =
            SavePatch(host, state, originalPath, modifiedPath, includeRecovery, compression);
        result.outcome = saved.outcome;
        result.patchPath = saved.patchPath;
        result.records = saved.records;
        result.bytes = saved.bytes;
    } catch (const RunError& e) {
        result.outcome = CreateOutcome::Failed;
        result.failure = FailureOf(e);
    }
    return result;
}

void WritePatchText(const RecordList& records, bool includeRecovery,
                    const std::function<void(const char*, std::size_t)>& put) {
    constexpr std::size_t kBuffer = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    char* const start = buffer.get();
    char* const last = start + kBuffer - kMaxLine;  // the last place a whole line surely fits
    char* p = start;
    auto flush = [&] {
        put(start, static_cast<std::size_t>(p - start));
        p = start;
    };
    records.ForEach([&](const DiffRecord& r) {
        if (p > last) flush();
        p += FormatRecord(p, r.Offset, r.NewData, r.OldData, includeRecovery);
    });
    flush();
}

CreateResult SavePatch(Host& host, RunState& state, const std::string& originalPath,
                       const std::string& modifiedPath, bool includeRecovery,
                       Compression compression) {
    CreateResult result;
    result.outcome = CreateOutcome::Cancelled;
    const std::optional<std::string> picked = host.PickPatchPath(FileNameOf(originalPath) + ".TDP");
    if (!picked) return result;
    const std::string path = *picked;
    result.patchPath = path;
    CheckPathLength(path);
    result.outcome = RefusedPath(path, originalPath, modifiedPath);
    if (result.outcome != CreateOutcome::Created) return result;

    // The patch's length from the offsets' widths, without a walk through a spilled list.
    const std::array<uint64_t, 65> widths = state.DiffList.OffsetWidths();
    uint64_t total = 0;
    for (int w = 0; w <= 64; ++w)
        total += widths[w] * RecordTextLength(w == 0 ? 0 : uint64_t{1} << (w - 1), includeRecovery);
    uint64_t done = 0;
    // A report for every MiB of text at most.
    ProgressPacer pacer(host.RunClock(), uint64_t{1} << 20);
    host.ReportActivity(Activity::WritingPatch, done, total);

    PatchFileWriter patch(path, includeRecovery, compression);
    // One clock reading per batch of records, not per record.
    patch.AfterTake([&](uint64_t text) {
        done = text;
        if (pacer.Due(done)) host.ReportActivity(Activity::WritingPatch, done, total);
    });
    // A difference list that went to a temporary file: errors in reading it concern that file.
    state.DiffList.ForEach([&](const DiffRecord& r) { patch.Add(r); });
    patch.Finish();
    host.ReportActivity(Activity::WritingPatch, done, total);
    result.records = state.DiffList.size();
    result.bytes = patch.size();
    return result;
}

}  // namespace tandel
