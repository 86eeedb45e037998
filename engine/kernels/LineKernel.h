// The kernels that read patch lines straight off a buffer: one interface, one implementation per
// instruction set, each in a file of its own. Every kernel gives exactly the records the plain
// reading (ParseRecord, then FitShape) gives for the lines it takes, and leaves every other line
// to it; the fastest one the processor has is chosen once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "PatchLine.h"

namespace tandel {

// Records as the kernels hand them out: up to kSize at a time, as columns. value is the field
// the run writes, other the remaining one (0 when the patch's shape has none).
struct RecordBatch {
    static constexpr std::size_t kSize = 256;
    uint64_t offsets[kSize];
    uint32_t values[kSize];
    uint32_t others[kSize];
    std::size_t n = 0;

    bool Full() const { return n == kSize; }
    void Push(uint64_t offset, uint32_t value, uint32_t other) {
        offsets[n] = offset;
        values[n] = value;
        others[n] = other;
        ++n;
    }
};

// Reads the lines from q (the start of a line) on, up to e, that are whole records of the shape
// (its dataLength known) ended by LF or CR LF inside [q, e), and adds each to batch until it is
// full; returns where it stopped, at the start of the first line it did not take (or q), and
// adds the lines it read to lines. What it stops at goes the plain way.
using LineKernelRead = const char* (*)(const char* q, const char* e, bool recover,
                                       const RecordShape& shape, RecordBatch& batch,
                                       uint64_t& lines);

struct LineKernel {
    const char* name;     // "portable", "sse2", "avx2", "avx512"
    bool (*available)();  // true when the processor has what the kernel needs
    LineKernelRead read;
};

// Every kernel built into the program, the plainest first; each later one is faster where the
// processor has it.
std::span<const LineKernel* const> LineKernels();
// The fastest kernel the processor has, chosen at the first call; where TANDEL_LINE_KERNEL names
// one the processor has ("portable", "sse2", "avx2", "avx512"), that one.
const LineKernel& ChosenLineKernel();

// The kernels, one per file.
extern const LineKernel kPortableKernel;
#if defined(__x86_64__) && defined(__GNUC__)
extern const LineKernel kSse2Kernel;
extern const LineKernel kAvx2Kernel;
extern const LineKernel kAvx512Kernel;
#endif

}  // namespace tandel
