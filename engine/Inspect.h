// Looking at a patch without applying it: its records with both data fields, and what a target
// holds at each record's place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FileIo.h"
#include "Host.h"
#include "PatchRead.h"
#include "RunState.h"

namespace tandel {

// One line of a patch with both data fields; a field that is missing or not a valid
// hexadecimal number is not known.
struct PatchEntry {
    uint64_t offset = 0;
    uint32_t newValue = 0;
    uint32_t oldValue = 0;
    bool hasNew = false;
    bool hasOld = false;
    std::size_t newLength = 0;  // characters of the new-data text, when it is known
};

// Reads a patch file line by line with the rules of an application run, keeping both data
// fields; memory does not grow with the patch.
class PatchStream {
  public:
    // Opens the patch file; IoError when it cannot be opened.
    explicit PatchStream(const std::string& patchPath);
    // The next line taken apart: false at the end of the file. A line whose offset is not valid
    // gives an entry with neither data field known.
    bool Next(PatchEntry& entry);
    // Bytes of the patch file.
    uint64_t size() const { return size_; }
    // About how many bytes have been read so far (lines counted with CR LF), for progress.
    uint64_t position() const { return std::min(consumed_, size_); }

  private:
    File file_;
    uint64_t size_ = 0;
    uint64_t consumed_ = 0;
    std::unique_ptr<LineReader> reader_;
};

// Reads a target's bytes at the places records name, through a window that moves with them.
class TargetBytes {
  public:
    // Opens the target for reading; IoError when it cannot be opened.
    explicit TargetBytes(const std::string& targetPath);
    // Copies up to n bytes at offset into out; the number of bytes the target has there.
    std::size_t Read(uint64_t offset, std::size_t n, uint8_t* out);
    // The target's size when it was opened.
    uint64_t size() const { return size_; }

  private:
    static constexpr std::size_t kWindow = std::size_t{1} << 20;
    File file_;
    uint64_t size_ = 0;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

// What a record finds at its place in the target.
struct RecordFinding {
    bool findsNew = false;
    bool findsOld = false;
    bool neither = false;  // finds neither, and both of its data fields are known or it runs
                           // past the target's end
};

// Compares one record of length bytes with the target bytes at its place (available of them
// lie inside the target): only the bytes inside count when the target's size is not a
// multiple of length, since the application run cuts the rest off again; otherwise a record
// that runs past the end finds neither.
RecordFinding FindRecord(const PatchEntry& entry, std::size_t length, const uint8_t* bytes,
                         std::size_t available, uint64_t targetSize);

enum class PatchState { Unpatched, Patched, PartlyPatched, Mismatch, Unknown };

// The first word of the state line: "unpatched", "patched", "partly-patched", ...
const char* PatchStateWord(PatchState state);

// Counts the findings of a patch's records and names the target's state.
class StateTally {
  public:
    // Counts one record's finding.
    void Add(const PatchEntry& entry, const RecordFinding& finding);
    // The state; when every record finds both its new and its old bytes, the one that means
    // the requested run has nothing left to do (patched, or unpatched for a recovery).
    PatchState State(bool recover) const;
    // One line that starts with the state's word and gives the counts behind it.
    std::string Line(bool recover) const;

  private:
    uint64_t records_ = 0;
    uint64_t newCount_ = 0;
    uint64_t oldCount_ = 0;
    uint64_t neither_ = 0;
    uint64_t eitherCount_ = 0;
    uint64_t withoutOld_ = 0;
    uint64_t firstNeither_ = 0;
};

// The outcome of an inspection run.
struct Inspection {
    bool refused = true;  // the patch was refused (its message went to the host) or not read
    PatchState state = PatchState::Unknown;
    std::string line;  // the state line
};

// Reads the patch as an application run with the same recover choice would, showing the same
// message through host when that run would refuse it, and compares every record with the
// target's current bytes. Writes nothing; input/output errors are thrown as RunError. The patch
// stays loaded in state, as LoadPatch leaves it, so ApplyPatch can follow without reading it
// again.
Inspection InspectPatch(Host& host, RunState& state, const std::string& targetPath,
                        const std::string& patchPath, bool recover);

// The exit status a check gives for a state: 0 when the requested run starts from its expected
// state, 3 when it is already done, 4 otherwise.
int CheckStatus(PatchState state, bool recover);

// The bytes of a data value a record of length bytes writes, in file order.
void ValueBytes(uint32_t value, std::size_t length, uint8_t* out);

}  // namespace tandel
