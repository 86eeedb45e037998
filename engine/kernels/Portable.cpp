// The portable kernel: one line at a time, eight digits checked and converted as one 64-bit word.
// Every processor runs it.

#include "kernels/KernelParts.h"

namespace tandel {

namespace {

const char* ReadPortable(const char* q, const char* e, bool recover, const RecordShape& shape,
                         RecordBatch& batch, uint64_t& lines) {
    kernel::BatchWriter out(batch, lines);
    q = kernel::FastRecords<false>(q, e, recover, shape, out);
    out.Done();
    return q;
}

bool Always() {
    return true;
}

}  // namespace

const LineKernel kPortableKernel{"portable", Always, ReadPortable};

}  // namespace tandel
