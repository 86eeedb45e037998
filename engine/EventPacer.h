// Calls the host's event processing and progress report on a time budget during long passes.
#pragma once

#include <chrono>
#include <cstdint>

#include "Host.h"
#include "RunState.h"

namespace tandel {

// Thrown out of a checksum pass when a stop request arrived; the run ends quietly.
struct RunCancelled {};

class EventPacer {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kBudget{15};

    EventPacer(Host& host, RunState& state, Clock::duration budget = kBudget)
        : host_(host), state_(state), budget_(budget), last_(Clock::now()) {}

    // Processes events now; true when a stop request has arrived.
    bool Process() {
        host_.ProcessEvents();
        last_ = Clock::now();
        return state_.StopRequested;
    }
    // True when the budget since the last event processing is used up.
    bool Due() const { return Clock::now() - last_ >= budget_; }
    // Processes events if due; throws RunCancelled when a stop request has arrived.
    void TickOrCancel() {
        if (Due() && Process()) throw RunCancelled{};
    }
    Host& host() { return host_; }
    RunState& state() { return state_; }

  private:
    Host& host_;
    RunState& state_;
    Clock::duration budget_;
    Clock::time_point last_;
};

// Paces the progress reports of a long loop on the same budget: the clock is read only when the
// loop's count of steps passes another multiple of the stride, and a report is due once the
// budget since the last one is used up.
class ProgressPacer {
  public:
    using Clock = EventPacer::Clock;

    explicit ProgressPacer(uint64_t stride = 1) : stride_(stride), last_(Clock::now()) {}

    // True when a report is due now that the loop has done `steps` steps in all.
    bool Due(uint64_t steps) {
        if (steps / stride_ == passed_) return false;
        passed_ = steps / stride_;
        const Clock::time_point now = Clock::now();
        if (now - last_ < EventPacer::kBudget) return false;
        last_ = now;
        return true;
    }

  private:
    uint64_t stride_;
    uint64_t passed_ = 0;
    Clock::time_point last_;
};

}  // namespace tandel
