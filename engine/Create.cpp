#include "Create.h"

#include <cstring>
#include <memory>

#include "CRCunit.h"
#include "Compare.h"
#include "EventPacer.h"
#include "FileIo.h"
#include "Messages.h"
#include "PatchFormat.h"
#include "Paths.h"

namespace tandel {

namespace {

// True when both files hold the same bytes; read in step so that a stop request can cancel.
bool SameContents(const std::string& a, const std::string& b, EventPacer& pacer) {
    constexpr std::size_t kChunk = 256 * 1024;
    File fa = OpenForRead(a);
    File fb = OpenForRead(b);
    std::unique_ptr<uint8_t[]> ba(new uint8_t[kChunk]);
    std::unique_ptr<uint8_t[]> bb(new uint8_t[kChunk]);
    for (;;) {
        std::size_t na = ReadUpTo(fa, ba.get(), kChunk);
        std::size_t nb = ReadUpTo(fb, bb.get(), kChunk);
        if (na != nb || std::memcmp(ba.get(), bb.get(), na) != 0) return false;
        if (na == 0) return true;
        pacer.TickOrCancel();
    }
}

}  // namespace

void RunCreate(Host& host, RunState& state, const std::string& originalPath,
               const std::string& modifiedPath, bool includeRecovery) {
    state.StopRequested = false;
    CheckPathLength(originalPath);
    CheckPathLength(modifiedPath);
    EventPacer pacer(host, state);
    try {
        const std::string originalSize = FileSizeText(originalPath);
        const std::string originalCrc = FileCrcText(originalPath, pacer);
        const std::string modifiedSize = FileSizeText(modifiedPath);
        const std::string modifiedCrc = FileCrcText(modifiedPath, pacer);
        const bool sameSize = originalSize == modifiedSize;
        if (!sameSize) host.ShowMessage(MessageType::Warning, msg::kSizeDiffers);
        // Equal checksums are confirmed byte by byte: only equal contents are identical.
        if (sameSize && originalCrc == modifiedCrc &&
            SameContents(originalPath, modifiedPath, pacer)) {
            host.ShowMessage(MessageType::Error, msg::kIdentical);
            return;
        }
    } catch (const RunCancelled&) {
        return;
    }
    if (state.StopRequested) return;
    ScanDifferences(originalPath, modifiedPath, pacer);
    if (state.ProceedFlag == 1 && !state.StopRequested)
        SavePatch(host, state, originalPath, modifiedPath, includeRecovery);
}

void SavePatch(Host& host, RunState& state, const std::string& originalPath,
               const std::string& modifiedPath, bool includeRecovery) {
    const std::optional<std::string> folder = host.PickFolder();
    if (!folder) return;
    const std::string path = *folder + "/" + FileNameOf(originalPath) + ".TDP";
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
