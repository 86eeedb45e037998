#include "Create.h"

#include <array>
#include <memory>
#include <thread>

#include "Compare.h"
#include "EventPacer.h"
#include "FileIo.h"
#include "PatchFormat.h"
#include "Paths.h"

namespace tandel {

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
    // Checked before anything is written: the inputs stay as they are.
    if (SameFile(path, originalPath)) {
        result.outcome = CreateOutcome::PatchIsOriginal;
        return result;
    }
    if (SameFile(path, modifiedPath)) {
        result.outcome = CreateOutcome::PatchIsModified;
        return result;
    }

    // The patch's length from the offsets' widths, without a walk through a spilled list.
    const std::array<uint64_t, 65> widths = state.DiffList.OffsetWidths();
    uint64_t total = 0;
    for (int w = 0; w <= 64; ++w)
        total += widths[w] * RecordTextLength(w == 0 ? 0 : uint64_t{1} << (w - 1), includeRecovery);
    uint64_t done = 0;
    ProgressPacer pacer(host.RunClock());
    host.ReportActivity(Activity::WritingPatch, done, total);

    // Errors concern the new patch, but for a difference list that went to a temporary file.
    uint64_t size = 0;
    Concerning(FileRole::NewPatch, [&] {
        ReplacementFile patch(path);
        // The disk takes the patch while the rest is written, in steps of kWriteBack bytes.
        constexpr uint64_t kWriteBack = 16 << 20;
        uint64_t writingBack = 0;
        Compressor out(
            compression,
            [&](const char* bytes, std::size_t n) {
                WriteAll(patch.file(), bytes, n);
                size += n;
                if (size - writingBack >= kWriteBack) {
                    StartWriteBack(patch.file(), static_cast<int64_t>(writingBack),
                                   static_cast<int64_t>(size - writingBack));
                    writingBack = size;
                }
            },
            0, compression == Compression::Zstd ? std::thread::hardware_concurrency() : 0);
        // One clock reading per buffer written, not per record.
        WritePatchText(state.DiffList, includeRecovery, [&](const char* text, std::size_t n) {
            out.Write(text, n);
            done += n;
            if (pacer.Due(done)) host.ReportActivity(Activity::WritingPatch, done, total);
        });
        out.Finish();
        patch.Commit();
    });
    host.ReportActivity(Activity::WritingPatch, done, total);
    result.outcome = CreateOutcome::Created;
    result.records = state.DiffList.size();
    result.bytes = size;
    return result;
}

}  // namespace tandel
