// The table of line kernels and the choice of one.

#include "kernels/LineKernel.h"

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
        const LineKernel* best = kAll[0];
        for (const LineKernel* kernel : kAll)
            if (kernel->available()) best = kernel;
        return *best;
    }();
    return chosen;
}

}  // namespace tandel
