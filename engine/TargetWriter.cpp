#include "TargetWriter.h"

#include <memory>
#include <vector>

#include "RunError.h"
#include "TargetFile.h"

namespace tandel {

namespace {

// Tells the host that the target's writing begins, and that it ends however it ends.
struct TargetWriting {
    TargetWriting(Host& host, bool withRecoveryData) : host(host) {
        host.TargetWriteBegins(withRecoveryData);
    }
    ~TargetWriting() { host.TargetWriteEnds(); }
    Host& host;
};

}  // namespace

void WriteTarget(Host& host, const PatchSource& source, const File& target, int64_t targetSize) {
    const std::size_t length = source.shape().RecordLength();
    const uint64_t total = source.facts().records * length;
    if (total == 0) return;
    const TargetWriting writing(host, source.shape().withOther);
    host.ReportActivity(Activity::WritingTarget, 0, total);
    // Where no record reaches into an earlier one, every part's records lie past those of the
    // parts before it, so that the parts' spans never meet and the parts are written at once.
    // Otherwise the records are written in the patch's order, so that a later one wins.
    const bool inParts = !source.facts().overlap && !source.held();
    const std::size_t writers = inParts ? source.facts().parts : 1;
    std::vector<std::unique_ptr<SpanWriter>> spans;
    for (std::size_t k = 0; k < writers; ++k) spans.push_back(std::make_unique<SpanWriter>(target));
    const uint64_t size = static_cast<uint64_t>(targetSize);
    source.ForEachRun(
        inParts,
        [&](std::size_t k, const DiffRecord& first, const unsigned char* more, uint32_t count) {
            // The first reading found none past the end: the file has been changed since. (A
            // run's last record lies furthest.)
            if (first.Offset > size || count > (size - first.Offset) / 4) throw PatchChanged();
            spans[k]->PutRun(length, first.Offset, first.NewData, more, count);
        },
        [&](uint64_t done) { host.ReportActivity(Activity::WritingTarget, done * length, total); });
    for (const auto& span : spans) span->Flush();
    if (targetSize % static_cast<int64_t>(length) != 0) TruncateTo(target, targetSize);
    host.ReportActivity(Activity::WritingTarget, total, total);
}

}  // namespace tandel
