#include "Apply.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "Compare.h"
#include "EventPacer.h"
#include "FileIo.h"
#include "Messages.h"
#include "PatchRead.h"
#include "PatchSurvey.h"
#include "Paths.h"

namespace tandel {

namespace {

// Collects record writes into spans and writes each span with one pwrite. A span starts at a
// record and takes every following record that starts at most kGap bytes past its end and fits
// its buffer; the bytes between records are read from the target first, so the span carries
// them unchanged (past the target's end they are the zeros a write there would leave). A record
// inside the span overwrites the buffer, so a later record wins exactly as separate writes in
// order would. Scattered records a few hundred bytes apart thus cost a few large transfers
// instead of one system call each.
class SpanWriter {
  public:
    static constexpr std::size_t kCapacity = std::size_t{256} << 10;
    static constexpr std::size_t kGap = 4096;
    static constexpr std::size_t kFirstRead = 4096;
    static constexpr std::size_t kLargestRead = std::size_t{256} << 10;

    explicit SpanWriter(const File& file) : file_(file), buffer_(new uint8_t[kCapacity]) {}

    // Writes n (at most 4) bytes at offset, after every record put before.
    void Put(uint64_t offset, const uint8_t* bytes, std::size_t n) {
        if (used_ == 0 || offset < start_ || offset - start_ > used_ + kGap ||
            offset - start_ + n > kCapacity) {
            // A record close past a span its buffer could not take goes on with reads as large
            // as that span's last; one far away starts again small.
            const bool follows =
                used_ != 0 && offset >= start_ + used_ && offset - start_ <= used_ + kGap;
            Flush();
            start_ = offset;
            loaded_ = 0;
            if (!follows) nextRead_ = kFirstRead;
        }
        const std::size_t at = static_cast<std::size_t>(offset - start_);
        if (at > loaded_) Load(at);
        if (n == 4)
            std::memcpy(buffer_.get() + at, bytes, 4);  // the usual length, as one store
        else
            std::memcpy(buffer_.get() + at, bytes, n);
        loaded_ = std::max(loaded_, at + n);
        used_ = std::max(used_, at + n);
    }
    // Writes the n bytes at offset, after every record put before: the same as putting them 4 at
    // a time, in order.
    void PutBytes(uint64_t offset, const uint8_t* bytes, std::size_t n) {
        while (n > 0) {
            const std::size_t first = std::min<std::size_t>(n, 4);
            Put(offset, bytes, first);
            // The span now reaches past the first piece; the rest that fits goes in at once.
            const std::size_t at = static_cast<std::size_t>(offset - start_) + first;
            const std::size_t more = std::min(n - first, kCapacity - at);
            std::memcpy(buffer_.get() + at, bytes + first, more);
            loaded_ = std::max(loaded_, at + more);
            used_ = std::max(used_, at + more);
            offset += first + more;
            bytes += first + more;
            n -= first + more;
        }
    }
    // Writes the open span.
    void Flush() {
        if (used_ == 0) return;
        const std::size_t n = used_;
        used_ = 0;
        PwriteAll(file_, buffer_.get(), n, static_cast<int64_t>(start_));
    }

  private:
    // Fills the buffer from loaded_ up to at least upTo with the target's bytes, reading ahead a
    // little more each time while the span keeps growing.
    void Load(std::size_t upTo) {
        const std::size_t want = std::min(std::max(upTo - loaded_, nextRead_), kCapacity - loaded_);
        nextRead_ = std::min(nextRead_ * 2, kLargestRead);
        const std::size_t got =
            PreadUpTo(file_, buffer_.get() + loaded_, want, static_cast<int64_t>(start_ + loaded_));
        loaded_ += got;
        if (loaded_ < upTo) {
            std::memset(buffer_.get() + loaded_, 0, upTo - loaded_);
            loaded_ = upTo;
        }
    }

    const File& file_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t start_ = 0;
    std::size_t used_ = 0;    // bytes of the span to write
    std::size_t loaded_ = 0;  // bytes of the buffer that hold the target's current contents
    std::size_t nextRead_ = kFirstRead;
};

// Writes a run of records (RecordList::ForEachRun) of length bytes each.
void PutRun(SpanWriter& writer, std::size_t length, const DiffRecord& first,
            const unsigned char* more, uint32_t count) {
    const auto put = [&](uint64_t offset, uint32_t value) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 24)};
        writer.Put(offset, bytes, length);
    };
    put(first.Offset, first.NewData);
    if (count > 0 && length == 4 && std::endian::native == std::endian::little) {
        // Whole blocks one after the other: their data, as kept, are their bytes.
        writer.PutBytes(first.Offset + 4, more, 4 * std::size_t{count});
    } else {
        for (uint32_t k = 0; k < count; ++k)
            put(first.Offset + 4 * (uint64_t{k} + 1), RecordList::RunValue(more, k));
    }
}

}  // namespace

std::optional<RunMessage> ApplyMessage(const ApplyResult& result, const std::string& patchPath) {
    switch (result.outcome) {
        case ApplyOutcome::Written:
            return RunMessage{MessageType::Information, msg::kFilePatched};
        case ApplyOutcome::NoRecoveryData:
            return RunMessage{MessageType::Error, msg::kNoRecoveryInfo};
        case ApplyOutcome::WrongPatch:
            return RunMessage{MessageType::Warning, msg::WrongPatch(patchPath)};
        case ApplyOutcome::Mismatch:
            return RunMessage{MessageType::Warning,
                              msg::TargetMismatch(result.mismatched, result.firstMismatch)};
        case ApplyOutcome::NotExpected:
            break;
    }
    return std::nullopt;
}

namespace {

// Shows the message that ends a run with this result, and returns the result.
ApplyResult Finish(Host& host, const ApplyResult& result, const std::string& patchPath) {
    if (const auto message = ApplyMessage(result, patchPath))
        host.ShowMessage(message->type, message->text);
    return result;
}

}  // namespace

namespace {

// A patch longer than this many bytes for each byte of the records' bound is not held: each of
// its lines, of at most 36 bytes (an offset of 16 digits, two data fields of 8, two TABs and
// CR LF), gives a record, and a record takes at least 4 bytes of the list.
constexpr uint64_t kPatchBytesPerListByte = 9;

ApplyResult ApplyStreamed(Host& host, RunState& state, const File& patch,
                          const std::string& targetPath, const std::string& patchPath, bool recover,
                          ApplyGuard guard);

}  // namespace

namespace {

// Puts the study's findings into result and says whether the guard lets the run write.
bool Allows(ApplyGuard guard, const StateTally& tally, bool recover, ApplyResult& result) {
    result.studied = true;
    result.state = tally.State(recover);
    result.stateLine = tally.Line(recover);
    result.mismatched = tally.Neither();
    result.firstMismatch = tally.FirstNeither();
    if (guard == ApplyGuard::Verify && CheckStatus(result.state, recover) != 0)
        result.outcome = ApplyOutcome::NotExpected;
    else if (tally.Neither() > 0)
        result.outcome = ApplyOutcome::Mismatch;
    return result.outcome == ApplyOutcome::Written;
}

}  // namespace

ApplyResult RunApply(Host& host, RunState& state, const std::string& targetPath,
                     const std::string& patchPath, bool recover, ApplyGuard guard) {
    state.StopRequested = false;
    CheckPathLength(targetPath);
    CheckPathLength(patchPath);
    File patch = OpenForRead(patchPath);
    const PatchReading reading =
        LoadPatch(host, state, patch, patchPath, recover, state.LoadMemory);
    if (reading.overBound)
        return ApplyStreamed(host, state, patch, targetPath, patchPath, recover, guard);
    patch.Close();
    if (state.ProceedFlag != 1) return LoadRefusal(reading);
    return ApplyPatch(host, state, targetPath, patchPath, recover, guard);
}

ApplyResult LoadRefusal(const PatchReading& reading) {
    ApplyResult refused;
    refused.outcome = reading.status == RecordStatus::NoRecoveryData ? ApplyOutcome::NoRecoveryData
                                                                     : ApplyOutcome::WrongPatch;
    return refused;
}

// Every line is read and turned into numbers here, so that a patch with a line that is not a
// valid record of its shape is refused before anything is written.
PatchReading LoadPatch(Host& host, RunState& state, const std::string& patchPath, bool recover) {
    File patch = OpenForRead(patchPath);
    const PatchReading reading = LoadPatch(host, state, patch, patchPath, recover, SIZE_MAX);
    patch.Close();
    return reading;
}

PatchReading LoadPatch(Host& host, RunState& state, const File& patch, const std::string& patchPath,
                       bool recover, std::size_t bound) {
    state.DiffList.clear();
    state.ProceedFlag = 0;
    state.RecordLength = 0;
    state.BothFieldsLoaded = false;
    const uint64_t patchSize = static_cast<uint64_t>(SizeOf(patch));
    PatchReading reading;
    // A patch that cannot fit is not even begun. (A pipe's size is 0 here: it is always held.)
    if (bound != SIZE_MAX && patchSize / kPatchBytesPerListByte > bound) {
        reading.overBound = true;
        return reading;
    }
    host.ReportActivity(Activity::ReadingPatch, 0, patchSize);
    reading = ReadPatchRecords(patch, recover, state.DiffList, true, kPatchPartBytes, 0, bound);
    if (reading.overBound) return reading;
    host.ReportActivity(Activity::ReadingPatch, patchSize, patchSize);
    state.RecordLength = static_cast<int>(reading.shape.RecordLength());
    state.BothFieldsLoaded = reading.shape.withOther;
    state.ProceedFlag = reading.status == RecordStatus::Ok ? 1 : 0;
    if (state.ProceedFlag != 1) Finish(host, LoadRefusal(reading), patchPath);
    return reading;
}

namespace {

// Writes every loaded record into the open target in order and cuts the target back to its
// former size when that is not a multiple of the record length.
void WriteRecords(Host& host, const RunState& state, const File& target, int64_t targetSize) {
    const RecordList& records = state.DiffList;
    if (records.empty()) return;
    const int length = state.RecordLength;
    const uint64_t total = records.size() * static_cast<uint64_t>(length);
    host.ReportActivity(Activity::WritingTarget, 0, total);
    {
        SpanWriter writer(target);
        uint64_t written = 0;
        ProgressPacer pacer(uint64_t{1} << 16);
        records.ForEachRun([&](const DiffRecord& first, const unsigned char* more, uint32_t count) {
            PutRun(writer, static_cast<std::size_t>(length), first, more, count);
            written += 1 + uint64_t{count};
            if (pacer.Due(written))
                host.ReportActivity(Activity::WritingTarget, written * length, total);
        });
        writer.Flush();
    }
    if (targetSize % length != 0) TruncateTo(target, static_cast<int64_t>(targetSize));
    host.ReportActivity(Activity::WritingTarget, total, total);
}

}  // namespace

ApplyResult ApplyPatch(Host& host, RunState& state, const std::string& targetPath,
                       const std::string& patchPath, bool recover, ApplyGuard guard) {
    ApplyResult result;
    result.outcome = ApplyOutcome::Written;
    // An empty patch has nothing to write: the target is not even opened.
    if (state.DiffList.empty()) return Finish(host, result, patchPath);
    File target = OpenForUpdate(targetPath);
    const int64_t targetSize = SizeOf(target);
    if (!PatchFitsTarget(state, targetSize)) {
        result.outcome = ApplyOutcome::WrongPatch;
        return Finish(host, result, patchPath);
    }
    if (guard == ApplyGuard::Verify || (guard == ApplyGuard::Study && state.BothFieldsLoaded)) {
        // The study reads the bytes the run is about to write, through the same open file.
        TargetBytes bytes(target, static_cast<uint64_t>(targetSize));
        const StateTally tally = StudyTarget(host, state, recover, bytes);
        if (!Allows(guard, tally, recover, result)) return Finish(host, result, patchPath);
    }
    WriteRecords(host, state, target, targetSize);
    target.Close();
    return Finish(host, result, patchPath);
}

bool PatchFitsTarget(const RunState& state, int64_t targetSize) {
    const RecordList& records = state.DiffList;
    if (records.empty()) return true;
    const int length = state.RecordLength;
    return length >= 1 && length <= 4 &&
           records.LargestOffset() <= static_cast<uint64_t>(targetSize);
}

void NoteSurvey(RunState& state, const PatchSurvey& survey) {
    state.DiffList.clear();
    state.RecordLength = static_cast<int>(survey.reading.shape.RecordLength());
    state.BothFieldsLoaded = survey.reading.shape.withOther;
    state.ProceedFlag = survey.reading.status == RecordStatus::Ok ? 1 : 0;
}

namespace {

// Writes the records of a surveyed patch into the open target, read once more from the patch,
// and cuts the target back to its former size when that is not a multiple of the record length:
// the same bytes as WriteRecords with the patch held.
void WriteSurveyed(Host& host, const File& patch, const PatchSurvey& survey, bool recover,
                   const File& target, int64_t targetSize) {
    const std::size_t length = survey.reading.shape.RecordLength();
    const uint64_t total = survey.records * length;
    host.ReportActivity(Activity::WritingTarget, 0, total);
    // Where no record reaches into an earlier one, every part's records lie past those of the
    // parts before it, so that the parts' spans never meet and the parts are written at once.
    // Otherwise the records are written in the patch's order, so that a later one wins.
    const bool inParts = !survey.overlap;
    std::vector<std::unique_ptr<SpanWriter>> writers;
    for (std::size_t k = 0; k < (inParts ? survey.parts : 1); ++k)
        writers.push_back(std::make_unique<SpanWriter>(target));
    ReadSurveyed(
        patch, survey, recover, inParts,
        [&](std::size_t k, const DiffRecord& first, const unsigned char* more, uint32_t count) {
            // The first pass found none past the end: the file has been changed since. (A run's
            // last record lies furthest.)
            const uint64_t size = static_cast<uint64_t>(targetSize);
            if (first.Offset > size || count > (size - first.Offset) / 4) throw PatchChanged();
            PutRun(*writers[k], length, first, more, count);
        },
        [&](uint64_t done) { host.ReportActivity(Activity::WritingTarget, done * length, total); });
    for (const auto& writer : writers) writer->Flush();
    if (targetSize % static_cast<int64_t>(length) != 0)
        TruncateTo(target, static_cast<int64_t>(targetSize));
    host.ReportActivity(Activity::WritingTarget, total, total);
}

// The application run for a patch whose records are not held: one pass over the open patch file
// checks every line, finds the largest offset and, where the guard asks for it, compares the
// target with the records; a second pass writes them. Messages and results are those of the run
// that holds the patch.
ApplyResult ApplyStreamed(Host& host, RunState& state, const File& patch,
                          const std::string& targetPath, const std::string& patchPath, bool recover,
                          ApplyGuard guard) {
    // The target is opened before the first pass, which compares it with the records as it reads
    // them. A failure to open it counts only once the patch is found usable, as for a run that
    // holds the patch and opens the target after reading it.
    std::exception_ptr openError;
    File target = OpenKeepingError(OpenForUpdate, targetPath, openError);
    const int64_t targetSize = target.is_open() ? SizeOf(target) : 0;
    const SurveyStudy study = guard == ApplyGuard::Verify  ? SurveyStudy::Always
                              : guard == ApplyGuard::Study ? SurveyStudy::WithRecoveryData
                                                           : SurveyStudy::Never;
    // The records go to temporary files on the way, so that the second pass need not turn the
    // patch's text into records again.
    const PatchSurvey survey =
        SurveyPatch(host, patch, recover, target.is_open() ? &target : nullptr,
                    static_cast<uint64_t>(targetSize), study, true);
    NoteSurvey(state, survey);
    if (state.ProceedFlag != 1) return Finish(host, LoadRefusal(survey.reading), patchPath);
    ApplyResult result;
    result.outcome = ApplyOutcome::Written;
    // An empty patch has nothing to write.
    if (survey.records == 0) return Finish(host, result, patchPath);
    if (openError) std::rethrow_exception(openError);
    if (survey.largest > static_cast<uint64_t>(targetSize)) {
        result.outcome = ApplyOutcome::WrongPatch;
        return Finish(host, result, patchPath);
    }
    if (survey.studied) {
        StateTally tally = survey.tally;
        if (survey.overlap) {
            TargetBytes bytes(target, static_cast<uint64_t>(targetSize));
            tally = StudyInOrder(host, patch, survey, recover, bytes);
        }
        if (!Allows(guard, tally, recover, result)) return Finish(host, result, patchPath);
    }
    WriteSurveyed(host, patch, survey, recover, target, targetSize);
    target.Close();
    return Finish(host, result, patchPath);
}

}  // namespace

}  // namespace tandel
