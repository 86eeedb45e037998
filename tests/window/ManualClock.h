// A clock that moves only when a test moves it: alarms ring inside Advance, in the order of
// their times, so that a test sees the order of timed events without waiting for any.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Clock.h"

class ManualClock : public tandel::ui::Clock {
  public:
    ~ManualClock() override {
        for (ManualAlarm* a : alarms_) a->clock_ = nullptr;
    }

    std::unique_ptr<tandel::ui::Alarm> NewAlarm(std::function<void()> ring) override {
        auto alarm = std::make_unique<ManualAlarm>(*this, std::move(ring));
        alarms_.push_back(alarm.get());
        return alarm;
    }

    // Milliseconds moved so far.
    int64_t Now() const { return now_; }

    // Moves the time on by `ms`, ringing on the way every alarm that falls due, the earliest
    // first (at its own time: an alarm started by one that rings counts from then).
    void Advance(int64_t ms) {
        const int64_t until = now_ + ms;
        for (;;) {
            ManualAlarm* next = nullptr;
            for (ManualAlarm* a : alarms_)
                if (a->active_ && a->due_ <= until && (!next || a->due_ < next->due_)) next = a;
            if (!next) break;
            now_ = next->due_;
            next->active_ = false;
            next->ring_();
        }
        now_ = until;
    }

  private:
    class ManualAlarm : public tandel::ui::Alarm {
      public:
        ManualAlarm(ManualClock& clock, std::function<void()> ring)
            : clock_(&clock), ring_(std::move(ring)) {}
        ~ManualAlarm() override {
            if (clock_) std::erase(clock_->alarms_, this);
        }
        void Start(int ms) override {
            active_ = true;
            due_ = clock_->now_ + ms;
        }
        void Stop() override { active_ = false; }
        bool Active() const override { return active_; }

        ManualClock* clock_;
        std::function<void()> ring_;
        bool active_ = false;
        int64_t due_ = 0;
    };

    std::vector<ManualAlarm*> alarms_;
    int64_t now_ = 0;
};
