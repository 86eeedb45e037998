/*
 * Backs Clock::Steady with one shared object that reads std::chrono::steady_clock.
 */
#include "Clock.h"

namespace tandel {

namespace {

class SteadyClock : public Clock {
  public:
    time_point Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& Clock::Steady() {
    // Built once, on the first call, even when threads race.
    static const SteadyClock clock;
    return clock;
}

}  // namespace tandel
