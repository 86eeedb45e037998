// The time the runs pace their event processing and progress reports by: the system's steady
// clock, or one a test moves by hand.
#pragma once

#include <chrono>

namespace tandel {

class Clock {
  public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point Now() const = 0;

    // The system's steady clock.
    static const Clock& Steady();
};

}  // namespace tandel
