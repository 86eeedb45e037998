#include "Compare.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "FileIo.h"
#include "PatchFormat.h"
#include "RunError.h"
#include "platform/Errors.h"

namespace tandel {

namespace {

// Step 1 of the scan: a fresh state.
void ResetScanState(RunState& s) {
    std::memset(s.OriginalBlock, 0, sizeof s.OriginalBlock);
    std::memset(s.ModifiedBlock, 0, sizeof s.ModifiedBlock);
    s.ProceedFlag = 1;
    s.DiffList.clear();
    s.DiffList.SpillBeyond(s.ScanMemory);
}

// Where a scan's records go: the difference list, or a sink in batches written straight into
// its buffers, each handed over once it is full and the last at the end of the scan.
class Records {
  public:
    Records(RunState& s, ScanSink* sink) : s_(s), toSink_(sink != nullptr), batches_(sink) {}
    void Add(uint64_t offset, const uint8_t* modified, const uint8_t* original) {
        const DiffRecord r{offset, BlockValue(modified), BlockValue(original)};
        if (toSink_)
            batches_.Add(r);
        else
            s_.DiffList.push_back(r);
    }
    // Adds a record for every block of the first n bytes of the two buffers (a multiple of 4)
    // that differs, base being the offset of their first block.
    void AddDiffering(const uint8_t* original, const uint8_t* modified, std::size_t n,
                      uint64_t base) {
        if (!toSink_) {
            CompareBlocks(original, modified, n,
                          [&](std::size_t at) { Add(base + at, modified + at, original + at); });
            return;
        }
        // Straight into the sink's batch, a stretch at a time.
        for (std::size_t from = 0; from < n; from += kCompareStretch) {
            const std::size_t part = std::min(kCompareStretch, n - from);
            if (std::memcmp(original + from, modified + from, part) == 0) continue;
            DiffRecord* const out = batches_.Room(part / 4);
            batches_.Added(CollectBlocks(original + from, modified + from, part, base + from, out));
        }
    }
    // Hands the records collected so far to the sink.
    void Hand() {
        if (toSink_) batches_.Hand();
    }

  private:
    RunState& s_;
    bool toSink_;
    SinkBatches batches_;
};

// The last block, read short from at least one file: nO bytes of the original and nM of the
// modified file are in the block buffers, the rest of each buffer holds what the block before
// left there. The bytes that only the longer file has are that file's in both buffers, so that
// neither an application to the original nor a recovery from the modified file changes them;
// the block gives a record only when a byte inside the common length differs.
void AddLastBlock(RunState& s, Records& records, uint64_t offset, std::size_t nO, std::size_t nM) {
    const std::size_t common = std::min(nO, nM);
    if (nO < nM)
        std::memcpy(s.OriginalBlock + nO, s.ModifiedBlock + nO, nM - nO);
    else
        std::memcpy(s.ModifiedBlock + nM, s.OriginalBlock + nM, nO - nM);
    if (std::memcmp(s.OriginalBlock, s.ModifiedBlock, common) != 0)
        records.Add(offset, s.ModifiedBlock, s.OriginalBlock);
}

// Room that starts at a memory page. The scan reads whole pages of each file, and the system
// copies them fastest into memory that starts where they do: into memory 16 bytes past a page,
// as a plain allocation of this size gives it, the scan of two cached files took an eighth
// longer.
constexpr std::align_val_t kPageAlign{4096};
struct PageBytesFree {
    void operator()(uint8_t* p) const { ::operator delete[](p, kPageAlign); }
};
using PageBytes = std::unique_ptr<uint8_t[], PageBytesFree>;
PageBytes NewPageBytes(std::size_t n) {
    return PageBytes(static_cast<uint8_t*>(::operator new[](n, kPageAlign)));
}

// Reads exactly n bytes; a file that ends early has shrunk since the scan measured it.
void ReadExactly(const File& file, uint8_t* buffer, std::size_t n) {
    if (ReadUpTo(file, buffer, n) != n) file.FailWithCode(kReadBeyondEnd);
}

// Tells the system that a file is read once from its start to a given end, and asks for its
// bytes ahead of the reading, a piece at a time, so that by the time a part is compared it is
// already on its way from the disk and a read seldom waits long for it. A request is not free
// (the system takes the pages for it before it returns, and looks each page up even when it is
// cached: on two files wholly in the page cache the requests took a fifth of the scan), so they
// start only once a read has had to wait, or at once for a sparse file (whose holes the system
// makes into zeros in the reads themselves, slowly, when nothing asked for them before). They
// are spread over the pass: up to two pieces before a read, until they run kDistance ahead of
// it, then one piece whenever the reading has used one up. No single call holds the pass for
// long, also on files that are not in the page cache.
class ReadAhead {
  public:
    static constexpr int64_t kDistance = int64_t{16} << 20;
    static constexpr int64_t kPiece = int64_t{512} << 10;

    ReadAhead(const File& file, int64_t end) : file_(file), end_(end), asking_(HasHoles(file)) {
        // Only advice: a file system that ignores it reads as fast as it otherwise would.
        AdviseSequential(file_);
    }
    // Called before the part at position is read.
    void Before(int64_t position) {
        if (!asking_) return;
        requested_ = std::max(requested_, position);
        const int64_t target = std::min(end_, position + kDistance);
        for (int i = 0; i < 2 && requested_ < target; ++i) {
            const int64_t n = std::min(kPiece, end_ - requested_);
            AdviseWillNeed(file_, requested_, n);
            requested_ += n;
        }
    }
    // A read found bytes that are not in the page cache, or could not tell: the requests start
    // with the next part.
    void Missed() { asking_ = true; }

  private:
    const File& file_;
    int64_t end_;
    int64_t requested_ = 0;
    bool asking_;
};

// Reads exactly n bytes like ReadExactly, without ever blocking on the disk for long: while the
// next bytes are not yet in the page cache, waits in short naps and calls idle() once the
// event budget is used up. False when idle() returns false (the reading is abandoned).
// The bytes are asked for again when they do not come (the system may have dropped what the
// read-ahead fetched), and after kLongWait without any of them a small ordinary read takes
// them, so the reading always goes on.
template <class Idle>
bool ReadWhenReady(const File& file, uint8_t* buffer, std::size_t n, ReadAhead& ahead,
                   EventPacer& pacer, Idle&& idle) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kLongWait = std::chrono::milliseconds(50);
    constexpr std::size_t kForcedRead = 64 * 1024;
    std::size_t done = 0;
    bool waiting = false;
    Clock::time_point waitStart;
    while (done < n) {
        const ReadNowResult got = ReadNow(file, buffer + done, n - done);
        if (got.kind == ReadNowResult::Kind::Read) {
            if (got.bytes == 0) file.FailWithCode(kReadBeyondEnd);
            done += got.bytes;
            waiting = false;
        } else if (got.kind == ReadNowResult::Kind::NotReady) {
            ahead.Missed();
            if (!waiting) {
                waiting = true;
                waitStart = Clock::now();
                const int64_t at = PositionOf(file);
                if (at >= 0) AdviseWillNeed(file, at, static_cast<int64_t>(n - done));
            } else if (Clock::now() - waitStart >= kLongWait) {
                const std::size_t want = std::min(kForcedRead, n - done);
                ReadExactly(file, buffer + done, want);
                done += want;
                waiting = false;
                continue;
            }
            // On its way from the disk.
            if (pacer.Due()) {
                if (!idle()) return false;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        } else {
            // A file system that cannot tell: an ordinary read.
            ahead.Missed();
            ReadExactly(file, buffer + done, n - done);
            return true;
        }
    }
    return true;
}

// Opens a file to be read whole; a folder gives the error that reading it would give, also when
// the comparison would read nothing of it.
File OpenWholeFile(const std::string& path, int64_t& size, FileRole role) {
    File file = OpenAs(role, OpenForRead, path);
    FileInfo info{};
    if (!InfoOf(file, info)) info.size = SizeOf(file);  // which throws the system's error
    if (info.kind == FileInfo::Kind::Folder) file.Fail(platform::kErrorIsFolder);
    size = info.size;
    return file;
}

}  // namespace

ComparedFiles OpenComparedFiles(const std::string& originalPath, const std::string& modifiedPath) {
    ComparedFiles files;
    files.original = OpenWholeFile(originalPath, files.originalSize, FileRole::Original);
    files.modified = OpenWholeFile(modifiedPath, files.modifiedSize, FileRole::Modified);
    return files;
}

// The block scan. Blocks of 4 bytes are compared from offset 0 up to the block in which
// CommonLength falls; every differing block adds a record (block start, modified bytes, original
// bytes). The files are read through large buffers and whole buffers are compared at once;
// events and progress are handled on a time budget, always at a block boundary, so a stop
// request ends the scan exactly as it would after that block in a block-by-block scan. The last
// block may be a short read: the bytes it does not replace keep the previous block's bytes, as
// block buffers that are not cleared between reads would. Each file is read once, front to back,
// and only as far as that block; a file that turns out shorter than its size said has shrunk
// since it was opened ("Read beyond end of file").
void ScanOpenFiles(const ComparedFiles& files, EventPacer& pacer, ScanSink* sink) {
    RunState& s = pacer.state();
    Host& host = pacer.host();
    ResetScanState(s);
    Records records(s, sink);
    const File &original = files.original, &modified = files.modified;
    const int64_t originalSize = files.originalSize, modifiedSize = files.modifiedSize;
    s.CommonLength = std::min(originalSize, modifiedSize);
    if (s.CommonLength == 0) {
        // Either file is empty: there is no block to compare, and the comparison counts as one
        // step, done at once after events are processed.
        host.ReportProgress(0, 1);
        host.ReportActivity(Activity::Comparing, 0, 0);
        pacer.Process();
        host.ReportProgress(1, 1);
        host.ReportActivity(Activity::Comparing, 0, 0);
        return;
    }
    host.ReportProgress(0, s.CommonLength);

    const int64_t lastStart = (s.CommonLength - 1) / 4 * 4;
    const int64_t originalEnd = std::min(originalSize, lastStart + 4);
    const int64_t modifiedEnd = std::min(modifiedSize, lastStart + 4);
    // Blocks before fullEnd are whole in both files.
    const int64_t fullEnd =
        std::min(originalEnd, modifiedEnd) == lastStart + 4 ? lastStart + 4 : lastStart;
    // Bytes of both files the scan reads, for the activity report.
    const uint64_t total = static_cast<uint64_t>(originalEnd + modifiedEnd);
    host.ReportActivity(Activity::Comparing, 0, total);
    ReadAhead aheadO(original, originalEnd), aheadM(modified, modifiedEnd);

    constexpr std::size_t kChunk = kScanBuffer;
    const PageBytes bufO = NewPageBytes(kChunk), bufM = NewPageBytes(kChunk);
    int64_t position = 0;  // the original file's read position
    while (position < fullEnd) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<int64_t>(static_cast<int64_t>(kChunk), fullEnd - position));
        aheadO.Before(position);
        aheadM.Before(position);
        // Events processed while waiting for the disk come after the previous block, as all
        // others do: a stop request then ends the scan before this part is compared.
        uint64_t done = 2 * static_cast<uint64_t>(position);
        const auto idle = [&] {
            if (pacer.Process()) return false;
            host.ReportProgress(position, s.CommonLength);
            host.ReportActivity(Activity::Comparing, done, total);
            return true;
        };
        bool ready = ReadWhenReady(original, bufO.get(), n, aheadO, pacer, idle);
        if (ready) {
            done += n;
            ready = ReadWhenReady(modified, bufM.get(), n, aheadM, pacer, idle);
        }
        if (!ready) {
            host.ReportProgress(s.CommonLength, s.CommonLength);
            host.ReportActivity(Activity::Comparing, done, total);
            return;
        }
        records.AddDiffering(bufO.get(), bufM.get(), n, static_cast<uint64_t>(position));
        position += static_cast<int64_t>(n);
        std::memcpy(s.OriginalBlock, bufO.get() + n - 4, 4);
        std::memcpy(s.ModifiedBlock, bufM.get() + n - 4, 4);
        if (position < s.CommonLength && pacer.Due()) {
            done = 2 * static_cast<uint64_t>(position);
            if (pacer.Process()) {
                // Stopped: the bar is drawn full, the activity ends where the reading did.
                host.ReportProgress(s.CommonLength, s.CommonLength);
                host.ReportActivity(Activity::Comparing, done, total);
                return;
            }
            host.ReportProgress(position, s.CommonLength);
            host.ReportActivity(Activity::Comparing, done, total);
        }
    }
    uint64_t done = 2 * static_cast<uint64_t>(position);
    if (fullEnd < std::max(originalEnd, modifiedEnd)) {
        // The last block is a short read for at least one file.
        const std::size_t nO = static_cast<std::size_t>(originalEnd - fullEnd);
        const std::size_t nM = static_cast<std::size_t>(modifiedEnd - fullEnd);
        ReadExactly(original, s.OriginalBlock, nO);
        ReadExactly(modified, s.ModifiedBlock, nM);
        AddLastBlock(s, records, static_cast<uint64_t>(fullEnd), nO, nM);
        position = fullEnd + static_cast<int64_t>(nO);
        done = total;
    }
    records.Hand();
    if (pacer.Process()) position = s.CommonLength;
    host.ReportProgress(position, s.CommonLength);
    host.ReportActivity(Activity::Comparing, done, total);
}

}  // namespace tandel
