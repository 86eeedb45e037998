#include "Clock.h"

#include <QTimer>

namespace tandel::ui {

namespace {

class TimerAlarm : public Alarm {
  public:
    explicit TimerAlarm(std::function<void()> ring) {
        timer_.setSingleShot(true);
        // A coarse timer may ring up to 5 % early; a hint must not come before its time.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, std::move(ring));
    }
    void Start(int ms) override { timer_.start(ms); }
    void Stop() override { timer_.stop(); }
    bool Active() const override { return timer_.isActive(); }

  private:
    QTimer timer_;
};

class QtClock : public Clock {
  public:
    std::unique_ptr<Alarm> NewAlarm(std::function<void()> ring) override {
        return std::make_unique<TimerAlarm>(std::move(ring));
    }
};

}  // namespace

Clock& SystemClock() {
    static QtClock clock;
    return clock;
}

}  // namespace tandel::ui
