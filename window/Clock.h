// Where the window's timed behaviour (the hints) takes its time from: Qt's timers in the
// program, a clock that a test moves by hand in the tests.
#pragma once

#include <functional>
#include <memory>

namespace tandel::ui {

// A one-shot alarm: rings once, a given time after it was started.
class Alarm {
  public:
    virtual ~Alarm() = default;
    // Rings `ms` milliseconds from now; an alarm that was running is started anew.
    virtual void Start(int ms) = 0;
    // Does not ring (until started again).
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    // A new alarm, stopped, that calls `ring` when it rings.
    virtual std::unique_ptr<Alarm> NewAlarm(std::function<void()> ring) = 0;
};

// The clock of Qt's event loop: alarms are precise timers of the calling thread.
Clock& SystemClock();

}  // namespace tandel::ui
