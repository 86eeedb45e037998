// The 128-bit kernel: the usual line with recovery data has its offset and both fields checked
// and converted in 128-bit registers, and the lines of one length after it are read at that
// stride. Every x86-64 processor has SSE2.

#include "kernels/KernelParts.h"

namespace tandel {

namespace {

const char* ReadSse2(const char* q, const char* e, bool recover, const RecordShape& shape,
                     RecordBatch& batch, uint64_t& lines) {
    return kernel::ReadWithRegisters<kernel::NoWideStage>(q, e, recover, shape, batch, lines);
}

bool Always() {
    return true;
}

}  // namespace

const LineKernel kSse2Kernel{"sse2", Always, ReadSse2};

}  // namespace tandel
