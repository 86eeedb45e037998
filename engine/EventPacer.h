// Calls the host's event processing and progress reports on a time budget during long passes,
// by the host's clock.
#pragma once

#include <chrono>
#include <cstdint>

#include "Clock.h"
#include "Host.h"
#include "RunState.h"

namespace tandel {

// The time between two rounds of event processing, and between two progress reports.
inline constexpr std::chrono::milliseconds kEventBudget{15};

class EventPacer {
  public:
    EventPacer(Host& host, RunState& state)
        : host_(host), state_(state), clock_(host.RunClock()), last_(clock_.Now()) {}

    // Processes events now; true when a stop request has arrived.
    bool Process() {
        host_.ProcessEvents();
        last_ = clock_.Now();
        return state_.StopRequested;
    }
    // True when the budget since the last event processing is used up.
    bool Due() const { return clock_.Now() - last_ >= kEventBudget; }
    Host& host() { return host_; }
    RunState& state() { return state_; }

  private:
    Host& host_;
    RunState& state_;
    const Clock& clock_;
    Clock::time_point last_;
};

// Paces the progress reports of a long loop on the same budget: the clock is read only when the
// loop's count of steps passes another multiple of the stride, and a report is due once the
// budget since the last one is used up.
class ProgressPacer {
  public:
    explicit ProgressPacer(const Clock& clock, uint64_t stride = 1)
        : clock_(clock), stride_(stride), last_(clock.Now()) {}

    // True when a report is due now that the loop has done `steps` steps in all.
    bool Due(uint64_t steps) {
        if (steps / stride_ == passed_) return false;
        passed_ = steps / stride_;
        const Clock::time_point now = clock_.Now();
        if (now - last_ < kEventBudget) return false;
        last_ = now;
        return true;
    }

  private:
    const Clock& clock_;
    uint64_t stride_;
    uint64_t passed_ = 0;
    Clock::time_point last_;
};

}  // namespace tandel
