// Fuzz target for the patch reader: line splitting and record parsing.
//
// Input: byte 0 picks a small read buffer of 1 to 32 bytes, bit 0 of byte 1 the recover choice
// and its other bits the number of parts (2 to 8) for the reading in parts, the rest is the patch
// file. The lines, read through either buffer, must be those of the plain model of the line
// rules, and every record, read one at a time, by each line kernel the processor has straight
// off the buffer, or in parts, what the plain model of the record rules makes of its line.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Compression.h"
#include "FileIo.h"
#include "FuzzSupport.h"
#include "LineReader.h"
#include "PatchSource.h"
#include "RunState.h"

using namespace tandel;
using namespace tandel::fuzz;

namespace {

// A buffer that holds any input whole, so that the quick paths take every line that allows them
// (the run's own buffer costs a fresh mapping per reader under the sanitizers).
constexpr std::size_t kLargeBuffer = std::size_t{1} << 16;

void Rewind(const File& file) {
    if (::lseek(file.native(), 0, SEEK_SET) != 0) Fail("lseek");
}

// A file in memory holding the bytes, positioned at its start.
File MemoryFile(const uint8_t* data, std::size_t size) {
    File file(::memfd_create("patch", MFD_CLOEXEC));
    if (!file.is_open()) Fail("memfd_create");
    if (size > 0) WriteAll(file, data, size);
    Rewind(file);
    return file;
}

std::vector<std::string> Lines(const File& file, std::size_t bufferSize) {
    Rewind(file);
    LineReader reader(file, bufferSize);
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.Next(line)) lines.emplace_back(line);
    return lines;
}

// Reads the file record by record and compares each with the model's reading of its line.
void CheckRecords(const File& file, std::size_t bufferSize, bool recover,
                  const std::vector<std::string>& lines) {
    Rewind(file);
    LineReader reader(file, bufferSize);
    PatchRecord record;
    RecordStatus status;
    std::size_t n = 0;
    while (reader.NextRecord(recover, record, status)) {
        FUZZ_CHECK(n < lines.size());
        const ModelRecord model = ModelParse(lines[n], recover);
        switch (model.status) {
            case ModelRecord::Ok:
                FUZZ_CHECK(status == RecordStatus::Ok);
                FUZZ_CHECK(record.offset == model.offset);
                FUZZ_CHECK(record.value == model.value);
                FUZZ_CHECK(record.dataLength == model.dataLength);
                break;
            case ModelRecord::Invalid:
                FUZZ_CHECK(status == RecordStatus::Invalid);
                break;
            case ModelRecord::NoRecoveryData:
                FUZZ_CHECK(status == RecordStatus::NoRecoveryData);
                break;
        }
        ++n;
    }
    FUZZ_CHECK(n == lines.size());
}

// A host for the reading in parts, which tells it nothing it must answer.
struct FuzzHost : Host {
    void WarnSizesDiffer() override {}
    std::optional<std::string> PickFolder() override { return std::nullopt; }
    void ReportProgress(int64_t, int64_t) override {}
    void ProcessEvents() override {}
};

// Loads the file all records in one call, through one reader with the given kernel or (parts >
// 0) as the application run does, cut into up to parts pieces read by threads at once, and
// compares the list with the model's records up to the first line that is not one.
void CheckAppend(const File& file, std::size_t bufferSize, bool recover,
                 const std::vector<std::string>& lines, const LineKernel& kernel,
                 unsigned parts = 0) {
    Rewind(file);
    RecordList list;
    PatchReading reading;
    if (parts == 0) {
        LineReader reader(file, bufferSize);
        reader.UseKernel(kernel);
        reading.status = reader.AppendRecords(recover, reading.shape, list);
        if (reading.status != RecordStatus::Ok) reading.line = reader.Lines();
    } else {
        FuzzHost host;
        PatchReadingPlan plan;
        plan.recover = recover;
        plan.memory = SIZE_MAX;
        plan.partBytes = 1;
        plan.maxParts = parts;
        reading = ReadPatch(host, file, plan, list)->reading();
    }
    std::vector<DiffRecord> records;
    list.ForEach([&](const DiffRecord& r) { records.push_back(r); });
    RecordStatus expected = RecordStatus::Ok;
    std::size_t n = 0, dataLength = 0;
    bool withOther = false;
    for (const std::string& line : lines) {
        const ModelRecord model = ModelParse(line, recover);
        if (model.status != ModelRecord::Ok) {
            expected = model.status == ModelRecord::Invalid ? RecordStatus::Invalid
                                                            : RecordStatus::NoRecoveryData;
            break;
        }
        if (!ModelFits(model, n == 0, dataLength, withOther)) {
            expected = RecordStatus::Invalid;
            break;
        }
        FUZZ_CHECK(n < records.size());
        FUZZ_CHECK(records[n].Offset == model.offset);
        FUZZ_CHECK(records[n].NewData == model.value);
        FUZZ_CHECK(records[n].OldData == (withOther ? model.other : 0u));
        ++n;
    }
    FUZZ_CHECK(reading.status == expected);
    FUZZ_CHECK(records.size() == n);
    FUZZ_CHECK(reading.shape.dataLength == dataLength);
    FUZZ_CHECK(reading.shape.withOther == withOther);
    if (expected != RecordStatus::Ok) FUZZ_CHECK(reading.line == n + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t smallBuffer = 1 + data[0] % 32;
    const bool recover = (data[1] & 1) != 0;
    const uint8_t* text = data + 2;
    const std::size_t length = size - 2;
    File file = MemoryFile(text, length);

    const std::vector<std::string> lines =
        ModelLines(std::string_view(reinterpret_cast<const char*>(text), length));
    FUZZ_CHECK(Lines(file, smallBuffer) == lines);
    FUZZ_CHECK(Lines(file, kLargeBuffer) == lines);

    CheckRecords(file, smallBuffer, recover, lines);
    CheckRecords(file, kLargeBuffer, recover, lines);
    for (const LineKernel* kernel : LineKernels()) {
        if (!kernel->available()) continue;
        CheckAppend(file, smallBuffer, recover, lines, *kernel);
        CheckAppend(file, kLargeBuffer, recover, lines, *kernel);
    }
    // The reading of a whole patch takes a text that starts as a zstd frame or a gzip member for
    // compressed data (the application's fuzz target models that); the parts are for plain text.
    if (CompressionOf(text, length) == Compression::None)
        CheckAppend(file, 0, recover, lines, ChosenLineKernel(), 2 + (data[1] >> 1) % 7);
    return 0;
}
