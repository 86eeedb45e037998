#include "Inspect.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "Apply.h"
#include "Compare.h"
#include "EventPacer.h"
#include "Messages.h"
#include "Paths.h"
#include "RunState.h"

namespace tandel {

namespace {

// "1 record" or "N records".
std::string Records(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " record" : " records");
}

// An offset as the patch writes it: upper-case hexadecimal without leading zeros.
std::string HexOffset(uint64_t offset) {
    char text[20];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(offset));
    return text;
}

}  // namespace

PatchStream::PatchStream(const std::string& patchPath) : file_(OpenForRead(patchPath)) {
    size_ = static_cast<uint64_t>(SizeOf(file_));
    reader_ = std::make_unique<LineReader>(file_);
}

bool PatchStream::Next(PatchEntry& entry) {
    std::string_view line;
    if (!reader_->Next(line)) return false;
    consumed_ += line.size() + 2;
    entry = PatchEntry{};
    PatchRecord record;
    if (ParseRecord(line, false, record) == RecordStatus::Ok) {
        entry.offset = record.offset;
        entry.newValue = record.value;
        entry.newLength = record.dataLength;
        entry.hasNew = true;
    }
    if (ParseRecord(line, true, record) == RecordStatus::Ok) {
        entry.offset = record.offset;
        entry.oldValue = record.value;
        entry.hasOld = true;
    }
    return true;
}

TargetBytes::TargetBytes(const std::string& targetPath)
    : file_(OpenForRead(targetPath)), window_(new uint8_t[kWindow]) {
    size_ = static_cast<uint64_t>(SizeOf(file_));
}

std::size_t TargetBytes::Read(uint64_t offset, std::size_t n, uint8_t* out) {
    if (offset >= size_) return 0;
    const uint64_t end = start_ + filled_;
    if (offset < start_ || offset >= end || (offset + n > end && end < size_)) {
        start_ = offset;
        const std::size_t want =
            static_cast<std::size_t>(std::min<uint64_t>(kWindow, size_ - offset));
        filled_ = PreadUpTo(file_, window_.get(), want, static_cast<off_t>(offset));
    }
    const std::size_t at = static_cast<std::size_t>(offset - start_);
    const std::size_t got = std::min(n, filled_ - std::min(at, filled_));
    std::memcpy(out, window_.get() + at, got);
    return got;
}

void ValueBytes(uint32_t value, std::size_t length, uint8_t* out) {
    for (std::size_t i = 0; i < length && i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

RecordFinding FindRecord(const PatchEntry& entry, std::size_t length, const uint8_t* bytes,
                         std::size_t available, uint64_t targetSize) {
    RecordFinding f;
    if (length == 0 || entry.offset > targetSize ||
        (available < length && targetSize % length == 0)) {
        f.neither = true;
        return f;
    }
    uint8_t newBytes[4], oldBytes[4];
    ValueBytes(entry.newValue, length, newBytes);
    ValueBytes(entry.oldValue, length, oldBytes);
    f.findsNew = entry.hasNew && std::memcmp(bytes, newBytes, available) == 0;
    f.findsOld = entry.hasOld && std::memcmp(bytes, oldBytes, available) == 0;
    f.neither = !f.findsNew && !f.findsOld && entry.hasNew && entry.hasOld;
    return f;
}

const char* PatchStateWord(PatchState state) {
    switch (state) {
        case PatchState::Unpatched:
            return "unpatched";
        case PatchState::Patched:
            return "patched";
        case PatchState::PartlyPatched:
            return "partly-patched";
        case PatchState::Mismatch:
            return "mismatch";
        case PatchState::Unknown:
            break;
    }
    return "unknown";
}

void StateTally::Add(const PatchEntry& entry, const RecordFinding& finding) {
    ++records_;
    if (finding.findsNew) ++newCount_;
    if (finding.findsOld) ++oldCount_;
    if (finding.findsNew || finding.findsOld) ++eitherCount_;
    if (!entry.hasOld) ++withoutOld_;
    if (finding.neither) {
        if (neither_++ == 0) firstNeither_ = entry.offset;
    }
}

PatchState StateTally::State(bool recover) const {
    if (neither_ > 0) return PatchState::Mismatch;
    const bool allNew = newCount_ == records_;
    const bool allOld = oldCount_ == records_;
    if (allNew && allOld) return recover ? PatchState::Unpatched : PatchState::Patched;
    if (allNew) return PatchState::Patched;
    if (allOld) return PatchState::Unpatched;
    if (withoutOld_ == 0 && eitherCount_ == records_) return PatchState::PartlyPatched;
    return PatchState::Unknown;
}

std::string StateTally::Line(bool recover) const {
    const PatchState state = State(recover);
    std::string line = std::string(PatchStateWord(state)) + ": ";
    const std::string of = " of " + Records(records_);
    switch (state) {
        case PatchState::Unpatched:
            return line + "every record finds its old bytes (" + Records(records_) + ")";
        case PatchState::Patched:
            return line + "every record finds its new bytes (" + Records(records_) + ")";
        case PatchState::PartlyPatched:
            return line + std::to_string(newCount_) + of + " find their new bytes, " +
                   std::to_string(oldCount_) + " their old bytes";
        case PatchState::Mismatch:
            return line + std::to_string(neither_) + of +
                   " find neither their new nor their old bytes, the first at offset " +
                   HexOffset(firstNeither_);
        case PatchState::Unknown:
            break;
    }
    return line + std::to_string(newCount_) + of +
           " find their new bytes; without recovery data the others cannot be told from the "
           "original";
}

Inspection InspectPatch(Host& host, RunState& state, const std::string& targetPath,
                        const std::string& patchPath, bool recover) {
    CheckPathLength(targetPath);
    CheckPathLength(patchPath);
    Inspection result;
    // The application run's own load and target check decide whether the patch is refused.
    LoadPatch(host, state, patchPath, recover);
    if (state.ProceedFlag != 1) return result;
    int64_t targetSize = 0;
    FileSizeText(targetPath, &targetSize);
    if (!PatchFitsTarget(state, targetSize)) {
        host.ShowMessage(MessageType::Warning, msg::WrongPatch(patchPath));
        return result;
    }
    const std::size_t length = static_cast<std::size_t>(std::max(state.RecordLength, 0));
    PatchStream stream(patchPath);
    TargetBytes target(targetPath);
    StateTally tally;
    PatchEntry entry;
    uint8_t bytes[4];
    uint64_t records = 0;
    const uint64_t total = stream.size();
    host.ReportActivity(Activity::Comparing, 0, total);
    auto last = EventPacer::Clock::now();
    while (stream.Next(entry)) {
        const std::size_t available = target.Read(entry.offset, length, bytes);
        tally.Add(entry, FindRecord(entry, length, bytes, available, target.size()));
        if (++records % 4096 == 0 && EventPacer::Clock::now() - last >= EventPacer::kBudget) {
            last = EventPacer::Clock::now();
            host.ReportActivity(Activity::Comparing, stream.position(), total);
        }
    }
    host.ReportActivity(Activity::Comparing, total, total);
    result.refused = false;
    result.state = tally.State(recover);
    result.line = tally.Line(recover);
    return result;
}

int CheckStatus(PatchState state, bool recover) {
    const PatchState expected = recover ? PatchState::Patched : PatchState::Unpatched;
    const PatchState done = recover ? PatchState::Unpatched : PatchState::Patched;
    if (state == expected) return 0;
    if (state == done) return 3;
    return 4;
}

}  // namespace tandel
