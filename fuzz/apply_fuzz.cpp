// Fuzz target for the whole application run: read the patch, study it, write it into a target.
//
// Input: bit 0 of byte 0 is the recover choice, bit 1 has the run keep no records in memory (so
// that a patch with records is read twice from its file), byte 1 picks the target's size (up to
// 64 KiB), the rest is the patch file. The run must end with exactly one message, never with an
// exception (the files are healthy), and leave no file open. A patch the run refuses leaves the
// target as it was, byte for byte, as does a patch with recovery data whose records find neither
// their old nor their new bytes; a patch it accepts leaves exactly what writing the records in
// order, as the plain model reads them, and cutting back to the former size gives.

#include <dirent.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Apply.h"
#include "Compression.h"
#include "FileIo.h"
#include "FuzzSupport.h"
#include "Messages.h"
#include "RunState.h"

using namespace tandel;
using namespace tandel::fuzz;

namespace {

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

struct Expected {
    bool refusedOnly = false;  // any refusal will do: the text is not modelled
    bool success = false;
    MessageType type = MessageType::Warning;
    std::string text;
    std::vector<uint8_t> target;
};

// What the run must do with the patch at patchPath and a target holding `before`.
Expected Model(const std::string& patchPath, bool recover, const std::vector<uint8_t>& before) {
    Expected x;
    x.target = before;
    const std::string wrongPatch = "Wrong patch file: \"" + patchPath + "\" !";
    std::vector<ModelRecord> records;
    std::size_t dataLength = 0;
    bool withOther = false;
    std::vector<uint8_t> patch = GetFile(patchPath);
    // A patch compressed with zstd or gzip (told by its first bytes, as the run tells it) is the
    // text it decompresses to; one that does not decompress is refused, whatever its lines.
    if (CompressionOf(patch.data(), patch.size()) != Compression::None) {
        try {
            const File file = OpenForRead(patchPath);
            Decompressor text(CompressionOf(patch.data(), patch.size()),
                              std::make_unique<FileStream>(file, 0));
            std::vector<uint8_t> plain;
            char buffer[4096];
            while (const std::size_t n = text.Read(buffer, sizeof buffer))
                plain.insert(plain.end(), buffer, buffer + n);
            patch = std::move(plain);
        } catch (const CompressedDataFault&) {
            x.refusedOnly = true;
            return x;
        }
    }
    for (const std::string& line :
         ModelLines(std::string_view(reinterpret_cast<const char*>(patch.data()), patch.size()))) {
        const ModelRecord r = ModelParse(line, recover);
        if (r.status == ModelRecord::NoRecoveryData) {
            x.type = MessageType::Error;
            x.text = msg::kNoRecoveryInfo;
            return x;
        }
        if (r.status == ModelRecord::Invalid ||
            !ModelFits(r, records.empty(), dataLength, withOther)) {
            x.text = wrongPatch;
            return x;
        }
        records.push_back(r);
    }
    if (!records.empty()) {
        const std::size_t length = dataLength / 2;
        uint64_t largest = 0;
        for (const ModelRecord& r : records) largest = std::max(largest, r.offset);
        if (largest > before.size()) {
            x.text = wrongPatch;
            return x;
        }
        if (withOther) {
            // Records in order, as the run comes to them: the field it starts from against the
            // bytes each place held before (the target's, or written by an earlier record), the
            // field it writes against the bytes it leaves (those no later record writes over).
            // Bytes past the end count only in a target whose size is a multiple of the record
            // length, where a record that needs them finds neither.
            const bool cut = before.size() % length != 0;
            std::map<uint64_t, std::size_t> last;
            for (std::size_t k = 0; k < records.size(); ++k)
                for (std::size_t i = 0; i < length; ++i) last[records[k].offset + i] = k;
            std::map<uint64_t, std::set<uint8_t>> written;
            uint64_t neither = 0, first = 0;
            for (std::size_t k = 0; k < records.size(); ++k) {
                const ModelRecord& r = records[k];
                const auto byte = [&](uint32_t v, std::size_t i) {
                    return static_cast<uint8_t>(v >> (8 * i));
                };
                bool findsOther = true, startPastEnd = false, inside = true;
                for (std::size_t i = 0; i < length; ++i) {
                    const uint64_t at = r.offset + i;
                    const auto w = written.find(at);
                    inside = inside && (w != written.end() || at < before.size());
                    if (!inside) {
                        startPastEnd = startPastEnd || !cut;
                        continue;
                    }
                    const uint8_t want = byte(r.other, i);
                    findsOther = findsOther && ((at < before.size() && before[at] == want) ||
                                                (w != written.end() && w->second.count(want)));
                }
                bool findsWritten = true, leftPastEnd = false;
                for (std::size_t i = 0; i < length; ++i) {
                    const uint64_t at = r.offset + i;
                    if (last[at] != k) continue;
                    if (at >= before.size()) {
                        leftPastEnd = leftPastEnd || !cut;
                        continue;
                    }
                    findsWritten = findsWritten && before[at] == byte(r.value, i);
                }
                if (startPastEnd) findsOther = false;
                if (leftPastEnd) findsWritten = false;
                if ((!findsOther && !findsWritten) || startPastEnd || leftPastEnd) {
                    if (neither++ == 0) first = r.offset;
                }
                for (std::size_t i = 0; i < length; ++i)
                    written[r.offset + i].insert(byte(r.value, i));
            }
            if (neither > 0) {
                x.text = msg::TargetMismatch(neither, first);
                return x;
            }
        }
        for (const ModelRecord& r : records) {
            const std::size_t at = static_cast<std::size_t>(r.offset);
            if (x.target.size() < at + length) x.target.resize(at + length, 0);
            for (std::size_t i = 0; i < length; ++i)
                x.target[at + i] = static_cast<uint8_t>(r.value >> (8 * i));
        }
        if (before.size() % length != 0) x.target.resize(before.size());
    }
    x.success = true;
    x.type = MessageType::Information;
    x.text = msg::kFilePatched;
    return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool recover = (data[0] & 1) != 0;
    const bool streamed = (data[0] & 2) != 0;
    // Mostly tiny targets; now and then one of up to 64 KiB, where records lie in separate spans.
    const std::size_t targetSize =
        data[1] < 192 ? data[1] % 64 : static_cast<std::size_t>(data[1] - 192) * 1031 + 3;
    std::vector<uint8_t> before(targetSize);
    for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 37 + 5);
    const std::string targetPath = ScratchFolder() + "/target.bin";
    const std::string patchPath = ScratchFolder() + "/patch.tdp";
    PutFile(targetPath, before.data(), before.size());
    PutFile(patchPath, data + 2, size - 2);

    const int descriptors = OpenDescriptors();
    QuietHost host;
    RunState state;
    if (streamed) state.LoadMemory = 0;
    bool threw = false;
    try {
        const ApplyResult result = RunApply(host, state, targetPath, patchPath, recover);
        FUZZ_CHECK(result.outcome != ApplyOutcome::Failed);
        if (const auto message = msg::ForApply(result, patchPath))
            host.messages.push_back(*message);
    } catch (const std::exception&) {
        threw = true;
    }
    FUZZ_CHECK(!threw);
    FUZZ_CHECK(OpenDescriptors() == descriptors);
    const std::vector<uint8_t> after = GetFile(targetPath);

    const Expected x = Model(patchPath, recover, before);
    FUZZ_CHECK(host.messages.size() == 1);
    if (x.refusedOnly) {
        FUZZ_CHECK(host.messages[0].type != MessageType::Information);
    } else {
        FUZZ_CHECK(host.messages[0].type == x.type);
        FUZZ_CHECK(host.messages[0].text == x.text);
    }
    FUZZ_CHECK(after == x.target);
    // The promise that matters most: no success, no change.
    if (host.messages[0].type != MessageType::Information) FUZZ_CHECK(after == before);
    return 0;
}
