#include "Create.h"

#include <memory>

#include "Compare.h"
#include "EventPacer.h"
#include "FileIo.h"
#include "Messages.h"
#include "PatchFormat.h"
#include "Paths.h"

namespace tandel {

// The run reads each file once: sizes come from the open files, then a single pass scans both
// for differing blocks. That pass also decides whether the files are identical: files of equal
// size without a differing block hold the same bytes (files of different sizes never count as
// identical), so no checksum is needed for it.
void RunCreate(Host& host, RunState& state, const std::string& originalPath,
               const std::string& modifiedPath, bool includeRecovery) {
    state.StopRequested = false;
    CheckPathLength(originalPath);
    CheckPathLength(modifiedPath);
    bool sameSize;
    {
        // Both files are closed again before the folder picker opens.
        EventPacer pacer(host, state);
        const ComparedFiles files = OpenComparedFiles(originalPath, modifiedPath);
        sameSize = files.originalSize == files.modifiedSize;
        if (!sameSize) host.ShowMessage(MessageType::Warning, msg::kSizeDiffers);
        ScanOpenFiles(files, pacer);
    }
    if (state.ProceedFlag != 1 || state.StopRequested) return;
    if (sameSize && state.DiffList.empty()) {
        host.ShowMessage(MessageType::Error, msg::kIdentical);
        return;
    }
    SavePatch(host, state, originalPath, modifiedPath, includeRecovery);
}

void SavePatch(Host& host, RunState& state, const std::string& originalPath,
               const std::string& modifiedPath, bool includeRecovery) {
    const std::optional<std::string> picked = host.PickPatchPath(FileNameOf(originalPath) + ".TDP");
    if (!picked) return;
    const std::string path = *picked;
    CheckPathLength(path);
    // Checked before anything is written: the inputs stay as they are.
    if (SameFile(path, originalPath)) {
        host.ShowMessage(MessageType::Error, msg::kPatchIsOriginal);
        return;
    }
    if (SameFile(path, modifiedPath)) {
        host.ShowMessage(MessageType::Error, msg::kPatchIsModified);
        return;
    }

    uint64_t total = 0;
    state.DiffList.ForEach(
        [&](const DiffRecord& r) { total += RecordTextLength(r.Offset, includeRecovery); });
    uint64_t done = 0;
    auto lastReport = EventPacer::Clock::now();
    host.ReportActivity(Activity::WritingPatch, done, total);

    ReplacementFile patch(path);
    constexpr std::size_t kBuffer = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    std::size_t used = 0;
    // One clock reading per buffer written, not per record.
    auto flush = [&] {
        WriteAll(patch.file(), buffer.get(), used);
        done += used;
        used = 0;
        const auto now = EventPacer::Clock::now();
        if (now - lastReport >= EventPacer::kBudget) {
            lastReport = now;
            host.ReportActivity(Activity::WritingPatch, done, total);
        }
    };
    state.DiffList.ForEach([&](const DiffRecord& r) {
        if (kBuffer - used < kMaxLine) flush();
        used += FormatRecord(buffer.get() + used, r.Offset, r.NewData, r.OldData, includeRecovery);
    });
    flush();
    patch.Commit();
    host.ReportActivity(Activity::WritingPatch, done, total);
    host.ShowMessage(MessageType::Information, msg::kPatchCreated);
}

}  // namespace tandel
