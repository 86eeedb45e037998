#include "IoBuffer.h"

#include <mutex>
#include <new>

namespace tandel {

namespace {

// Buffers given back, at most kKept of them: as many as a run holds at once (a study's window
// and undo lines for each part the patch is read in); a run in more parts than that takes the
// rest fresh and lets them go.
constexpr std::size_t kKept = 16;

struct Kept {
    std::mutex lock;
    uint8_t* buffers[kKept] = {};
    std::size_t count = 0;
    ~Kept() {
        for (std::size_t k = 0; k < count; ++k) delete[] buffers[k];
    }
};

Kept& Pool() {
    static Kept kept;
    return kept;
}

}  // namespace

IoBuffer::IoBuffer() : bytes_(nullptr) {
    {
        Kept& kept = Pool();
        const std::lock_guard<std::mutex> hold(kept.lock);
        if (kept.count > 0) bytes_ = kept.buffers[--kept.count];
    }
    if (!bytes_) bytes_ = new uint8_t[kSize];
}

IoBuffer::~IoBuffer() {
    if (!bytes_) return;
    Kept& kept = Pool();
    {
        const std::lock_guard<std::mutex> hold(kept.lock);
        if (kept.count < kKept) {
            kept.buffers[kept.count++] = bytes_;
            return;
        }
    }
    delete[] bytes_;
}

}  // namespace tandel
