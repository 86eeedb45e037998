// The table of line kernels and the choice of one.

#include "kernels/LineKernel.h"

#include <cstdlib>
#include <cstring>

namespace tandel {

namespace {

// Addresses, which are constants: the table is ready before any code runs.
const LineKernel* const kAll[] = {
    &kPortableKernel,
#if defined(__x86_64__) && defined(__GNUC__)
    &kSse2Kernel,
    &kAvx2Kernel,
    &kAvx512Kernel,
#endif
};

}  // namespace

std::span<const LineKernel* const> LineKernels() {
    return kAll;
}

const LineKernel& ChosenLineKernel() {
    static const LineKernel& chosen = [&]() -> const LineKernel& {
        // TANDEL_LINE_KERNEL names one the processor has (to compare them); else the fastest.
        const char* asked = std::getenv("TANDEL_LINE_KERNEL");
        const LineKernel* best = kAll[0];
        for (const LineKernel* kernel : kAll) {
            if (!kernel->available()) continue;
            if (asked && std::strcmp(asked, kernel->name) == 0) return *kernel;
            best = kernel;
        }
        return *best;
    }();
    return chosen;
}

}  // namespace tandel
