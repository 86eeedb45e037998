// Reading a large patch in parts at once: where the parts begin, and a thread for each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/File.h"

namespace tandel {

// Patches of at least twice this many bytes are read in parts at once.
constexpr uint64_t kPatchPartBytes = uint64_t{4} << 20;

// Where the parts of a file begin when it is read from offset begin on in parts at once: one
// start (begin) for a file that is not regular or shorter than two parts of partBytes, otherwise
// the first line start at or after each even cut (at most maxParts parts; 0 means one per
// processor, at most 8). Part k runs up to the start of part k + 1, the last to the end of the
// file.
std::vector<int64_t> PatchPartStarts(const File& file, int64_t begin,
                                     uint64_t partBytes = kPatchPartBytes, unsigned maxParts = 0);

// The line ends of a stretch of a patch: its CR and LF bytes.
struct LineEnds {
    uint64_t cr = 0, lf = 0;
};
// Counts the CR and LF bytes from begin up to end in file; false when it cannot be read whole.
bool CountLineEnds(const File& file, int64_t begin, int64_t end, LineEnds& ends);

// The parts of a patch read in parts at once: the file, and where each part begins in it.
struct PartedPatch {
    const File& file;
    const std::vector<int64_t>& starts;
};

// Calls read(k, abandon) for every part k below parts: part 0 on this thread, the others each on
// a thread of its own (on this one, after part 0, where no thread can be had). read returns true
// when its part ends the reading; abandon then becomes true for every later part, whose reader
// (given it) takes the rest of its part as missing. Returns when all are done; read must not
// throw.
void ReadInParts(std::size_t parts,
                 const std::function<bool(std::size_t, const std::atomic<bool>&)>& read);

}  // namespace tandel
