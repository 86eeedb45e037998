#include "Apply.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Compare.h"
#include "FileIo.h"
#include "Messages.h"
#include "PatchRead.h"
#include "Paths.h"

namespace tandel {

namespace {

// Collects record writes into spans of adjacent bytes and writes each span with one pwrite.
// A record that starts inside or right after the open span is merged into it, so the bytes of a
// later record overwrite those of an earlier one exactly as separate writes in order would.
class SpanWriter {
  public:
    static constexpr std::size_t kCapacity = std::size_t{1} << 20;

    explicit SpanWriter(const File& file) : file_(file), buffer_(new uint8_t[kCapacity]) {}

    // Writes n (at most 4) bytes at offset, after every record put before.
    void Put(uint64_t offset, const uint8_t* bytes, std::size_t n) {
        if (used_ > 0 && offset >= start_ && offset - start_ <= used_ &&
            offset - start_ + n <= kCapacity) {
            const std::size_t at = static_cast<std::size_t>(offset - start_);
            std::memcpy(buffer_.get() + at, bytes, n);
            used_ = std::max(used_, at + n);
            return;
        }
        Flush();
        start_ = offset;
        std::memcpy(buffer_.get(), bytes, n);
        used_ = n;
    }
    // Writes the open span.
    void Flush() {
        if (used_ == 0) return;
        const std::size_t n = used_;
        used_ = 0;
        PwriteAll(file_, buffer_.get(), n, static_cast<off_t>(start_));
    }

  private:
    const File& file_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t start_ = 0;
    std::size_t used_ = 0;
};

}  // namespace

void RunApply(Host& host, RunState& state, const std::string& targetPath,
              const std::string& patchPath, bool recover) {
    state.StopRequested = false;
    CheckPathLength(targetPath);
    CheckPathLength(patchPath);
    LoadPatch(host, state, patchPath, recover);
    if (state.ProceedFlag == 1) ApplyPatch(host, state, targetPath, patchPath);
}

// Every line is read and turned into numbers here, so that a patch with a line that is not a
// valid record is refused before anything is written.
void LoadPatch(Host& host, RunState& state, const std::string& patchPath, bool recover) {
    state.DiffList.clear();
    state.ProceedFlag = 0;
    state.RecordLength = 0;
    int loadResult = 1;
    File patch = OpenForRead(patchPath);
    LineReader reader(patch);
    std::string_view line;
    PatchRecord record;
    while (reader.Next(line)) {
        const RecordStatus status = ParseRecord(line, recover, record);
        if (status == RecordStatus::NoRecoveryData) {
            host.ShowMessage(MessageType::Error, msg::kNoRecoveryInfo);
            loadResult = 0;
            break;
        }
        if (status == RecordStatus::Invalid) {
            host.ShowMessage(MessageType::Warning, msg::WrongPatch(patchPath));
            loadResult = 0;
            break;
        }
        if (state.DiffList.empty()) state.RecordLength = static_cast<int>(record.dataLength / 2);
        state.DiffList.push_back({record.offset, record.value, 0});
    }
    patch.Close();
    state.ProceedFlag = loadResult;
}

void ApplyPatch(Host& host, RunState& state, const std::string& targetPath,
                const std::string& patchPath) {
    int64_t targetSize = 0;
    FileSizeText(targetPath, &targetSize);
    const RecordList& records = state.DiffList;
    if (!records.empty()) {
        uint64_t largest = 0;
        records.ForEach([&](const DiffRecord& r) { largest = std::max(largest, r.Offset); });
        const int length = state.RecordLength;
        if (length < 1 || length > 4 || largest > static_cast<uint64_t>(targetSize)) {
            host.ShowMessage(MessageType::Warning, msg::WrongPatch(patchPath));
            return;
        }
        File target = OpenForUpdate(targetPath);
        {
            SpanWriter writer(target);
            records.ForEach([&](const DiffRecord& r) {
                const uint8_t bytes[4] = {
                    static_cast<uint8_t>(r.NewData), static_cast<uint8_t>(r.NewData >> 8),
                    static_cast<uint8_t>(r.NewData >> 16), static_cast<uint8_t>(r.NewData >> 24)};
                writer.Put(r.Offset, bytes, static_cast<std::size_t>(length));
            });
            writer.Flush();
        }
        if (targetSize % length != 0) TruncateTo(target, static_cast<off_t>(targetSize));
        target.Close();
    }
    host.ShowMessage(MessageType::Information, msg::kFilePatched);
}

}  // namespace tandel
