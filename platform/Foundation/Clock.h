#pragma once
// The time seam: wall-clock time for dates, and an uptime for timers. Tests install a manual
// clock and move it, so that no test waits for real time.
#include "NSDate.h"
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
    NSTimeInterval now() const override { return now_; }
    NSTimeInterval uptime() const override { return uptime_; }
    // Time passes: wall clock and uptime move together.
    void advance(NSTimeInterval seconds) { now_ += seconds; uptime_ += seconds; }
    // The wall clock is set, forward or back; the uptime does not move.
    void setNow(NSTimeInterval secondsSince1970) { now_ = secondsSince1970; }

private:
    NSTimeInterval now_;
    NSTimeInterval uptime_ = 0;
};
