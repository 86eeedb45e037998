/*
 * Compares two files in two ways, so that a test can set one result against the other. One way
 * hands the opened files to the scan of the creation run; the other walks them with plain
 * four-byte reads. The walk takes its run state and host from the pacer, resets the state, then
 * leaves its records in DiffList.
 */
#include "ScanSupport.h"

#include <algorithm>
#include <cstring>

#include "Compare.h"
#include "FileIo.h"
#include "PatchFormat.h"
#include "RunError.h"

namespace tandel::test {

namespace {

ComparedFiles OpenScanFiles(const std::string& originalPath, const std::string& modifiedPath) {
    ComparedFiles files;
    files.original = OpenForRead(originalPath);
    files.modified = OpenForRead(modifiedPath);
    files.originalSize = SizeOf(files.original);
    files.modifiedSize = SizeOf(files.modified);
    return files;
}

// The modified value goes before the original one. Both come from the shared blocks, so call this
// before the next read overwrites them.
void AddRecord(RunState& s, uint64_t offset) {
    s.DiffList.push_back({offset, BlockValue(s.ModifiedBlock), BlockValue(s.OriginalBlock)});
}

}  // namespace

void ScanDifferences(const std::string& originalPath, const std::string& modifiedPath,
                     EventPacer& pacer) {
    ScanOpenFiles(OpenScanFiles(originalPath, modifiedPath), pacer);
}

void ScanDifferencesByBlock(const std::string& originalPath, const std::string& modifiedPath,
                            EventPacer& pacer) {
    RunState& s = pacer.state();
    Host& host = pacer.host();
    // A short read leaves the block's tail alone, so without clearing, files under four bytes
    // would show an earlier run's bytes.
    std::memset(s.OriginalBlock, 0, sizeof s.OriginalBlock);
    std::memset(s.ModifiedBlock, 0, sizeof s.ModifiedBlock);
    s.ProceedFlag = 1;
    s.DiffList.clear();
    const ComparedFiles files = OpenScanFiles(originalPath, modifiedPath);
    s.CommonLength = std::min(files.originalSize, files.modifiedSize);
    // With no common bytes the total is given as 1, since a host may divide by it.
    if (s.CommonLength == 0) {
        host.ReportProgress(0, 1);
        pacer.Process();
        host.ReportProgress(1, 1);
        return;
    }
    host.ReportProgress(0, s.CommonLength);
    int64_t position = 0;
    do {
        const int64_t blockStart = position;
        const std::size_t got = ReadUpTo(files.original, s.OriginalBlock, 4);
        const std::size_t gotModified = ReadUpTo(files.modified, s.ModifiedBlock, 4);
        // Without this, a file that ends before its measured size would leave position unchanged
        // and the loop endless.
        if (got == 0) throw IoError(kReadBeyondEnd);
        position += static_cast<int64_t>(got);
        // In a short last block the bytes only one file has stand in both blocks; only the
        // bytes both files have decide whether it differs.
        if (got < gotModified)
            std::memcpy(s.OriginalBlock + got, s.ModifiedBlock + got, gotModified - got);
        else
            std::memcpy(s.ModifiedBlock + gotModified, s.OriginalBlock + gotModified,
                        got - gotModified);
        // With sizes 6 and 9 the second step gets 2 and 4 bytes: two are compared, and a
        // difference is recorded at offset 4.
        if (std::memcmp(s.OriginalBlock, s.ModifiedBlock, std::min(got, gotModified)) != 0)
            AddRecord(s, static_cast<uint64_t>(blockStart));
        // A true result ends the loop through its own condition, so the last report still shows a
        // full bar.
        if (pacer.Process()) position = s.CommonLength;
        host.ReportProgress(position, s.CommonLength);
    } while (position < s.CommonLength);
}

}  // namespace tandel::test
