/*
 * Gives tests their files, a host that records what a run shows, and wrappers that start runs
 * against that host. A wrapper turns a run's result into at most one message, which lands in the
 * host's list after the test's callback has seen it. Create and Apply first turn a failed outcome
 * into an exception. The remaining helpers build or read out values for a test to compare.
 */
#include "TestSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "RunError.h"

namespace tandel::test {

// The error code overload keeps a failed removal from throwing out of the destructor, which would
// end the test program.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this check catches it too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

// The standard fixes this generator's output, so a seed gives the same bytes on every platform;
// each byte is the low eight bits of one draw.
Bytes RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

// The product is taken in 128 bits because position * 118 can overflow 64. The division rounds
// down: 50 of 200 gives 29. commonLength must not be 0.
int BarWidth(int64_t position, int64_t commonLength) {
    return static_cast<int>(static_cast<__int128>(position) * 118 / commonLength);
}

void RecordingHost::ShowMessage(MessageType type, const std::string& text) {
    Message m{type, text};
    // During the callback the list does not hold this message yet, and if the callback throws, it
    // never will.
    if (onMessage) onMessage(m);
    messages.push_back(m);
}

void RecordingHost::WarnSizesDiffer() {
    ShowMessage(MessageType::Warning, msg::kSizeDiffers);
}

// Offset 0x1A0, value 5, length 2 and other 0xFF give 1A0, 0005 and 00FF, parted by tabs. The
// width is a minimum: a larger value is not cut.
std::string PatchLine(uint64_t offset, uint32_t value, std::size_t length,
                      std::optional<uint32_t> other) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "%llX\t%0*X", static_cast<unsigned long long>(offset),
                          static_cast<int>(2 * length), value);
    if (other)
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "\t%0*X",
                           static_cast<int>(2 * length), *other);
    return std::string(text, static_cast<std::size_t>(n)) + "\r\n";
}

// Bytes 10 20 30 (hex) read at offset 1 with length 4 give 0x3020. Length may be at most 4, as a
// larger shift would exceed the 32-bit value.
uint32_t ValueAt(const Bytes& b, uint64_t offset, std::size_t length) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < length; ++i)
        if (offset + i < b.size()) v |= uint32_t{b[offset + i]} << (8 * i);
    return v;
}

std::vector<DiffRecord> RecordsOf(const RecordList& list) {
    std::vector<DiffRecord> records;
    list.ForEach([&](const DiffRecord& r) { records.push_back(r); });
    return records;
}

// An empty list has no records to place, so it answers false whatever memory it holds.
bool KeepsRecordsInFile(const RecordList& list) {
    return !list.empty() && list.MemoryBytes() < RecordList::kChunkBytes;
}

void ThrowFailure(const RunFailure& failure) {
    // Code 0 marks a failure that has only a text; any other code is rebuilt as an IoError, with
    // file and folder added before the throw.
    if (failure.code == 0) throw RunError(failure.text);
    IoError error(failure.code, failure.systemError);
    error.Concern(failure.file, failure.folder);
    throw error;
}

CreateResult Create(RecordingHost& host, RunState& state, const std::string& originalPath,
                    const std::string& modifiedPath, bool includeRecovery) {
    const CreateResult result = RunCreate(host, state, originalPath, modifiedPath, includeRecovery);
    if (result.outcome == CreateOutcome::Failed) ThrowFailure(result.failure);
    if (const auto message = msg::ForCreate(result)) host.ShowMessage(message->type, message->text);
    return result;
}

// Unlike Create, this throws nothing for a failed outcome: the caller has to look at the result.
CreateResult Save(RecordingHost& host, RunState& state, const std::string& originalPath,
                  const std::string& modifiedPath, bool includeRecovery) {
    const CreateResult result = SavePatch(host, state, originalPath, modifiedPath, includeRecovery);
    if (const auto message = msg::ForCreate(result)) host.ShowMessage(message->type, message->text);
    return result;
}

ApplyResult Apply(RecordingHost& host, RunState& state, const std::string& targetPath,
                  const std::string& patchPath, bool recover, ApplyGuard guard) {
    const ApplyResult result = RunApply(host, state, targetPath, patchPath, recover, guard);
    if (result.outcome == ApplyOutcome::Failed) ThrowFailure(result.failure);
    if (const auto message = msg::ForApply(result, patchPath))
        host.ShowMessage(message->type, message->text);
    return result;
}

std::optional<std::string> RecordingHost::PickFolder() {
    ++folderRequests;
    return folder;
}

// The callback runs before control returns to the run, so a change it makes, such as advancing the
// clock, is in place when the run goes on.
void RecordingHost::ProcessEvents() {
    ++eventCalls;
    if (onEvents) onEvents(eventCalls);
}

}  // namespace tandel::test
