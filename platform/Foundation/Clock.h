#pragma once
// The time seam: wall-clock time for dates, and an uptime for timers. Tests install a manual
// clock and move it, so that no test waits for real time.
#include "NSDate.h"
#include <atomic>
#include <memory>

class Clock {
public:
    virtual ~Clock() = default;
    virtual NSTimeInterval now() const = 0;    // wall clock, seconds since 1970
    virtual NSTimeInterval uptime() const = 0; // monotonic seconds, for deadlines

    static Clock& current();
    // Installs a clock for the whole process; an empty pointer restores the system clock.
    static void setCurrent(std::shared_ptr<Clock> clock);
};

class SystemClock : public Clock {
public:
    NSTimeInterval now() const override;
    NSTimeInterval uptime() const override;
};

class ManualClock : public Clock {
public:
    explicit ManualClock(NSTimeInterval start = 1.7e9) : now_(start) {}
    NSTimeInterval now() const override { return now_.load(); }
    NSTimeInterval uptime() const override { return uptime_.load(); }
    // Time passes: wall clock and uptime move together. (Only the test's thread moves the clock;
    // worker threads may read it while it does.)
    void advance(NSTimeInterval seconds) {
        now_.store(now_.load() + seconds);
        uptime_.store(uptime_.load() + seconds);
    }
    // The wall clock is set, forward or back; the uptime does not move.
    void setNow(NSTimeInterval secondsSince1970) { now_.store(secondsSince1970); }

private:
    std::atomic<NSTimeInterval> now_;
    std::atomic<NSTimeInterval> uptime_{0};
};
