#pragma once
#include "NSObject.h"
#include <compare>

using NSTimeInterval = double;

// A point in wall-clock time, in seconds since 1970, read through the replaceable clock.
class NSDate {
public:
    constexpr NSDate() = default;
    constexpr explicit NSDate(NSTimeInterval secondsSince1970) : seconds_(secondsSince1970) {}

    static NSDate date(); // now, from the current clock
    static NSDate dateWithTimeIntervalSince1970(NSTimeInterval s) { return NSDate(s); }

    NSTimeInterval timeIntervalSince1970() const { return seconds_; }
    NSTimeInterval timeIntervalSinceDate(const NSDate& other) const {
        return seconds_ - other.seconds_;
    }
    NSTimeInterval timeIntervalSinceNow() const;
    NSDate dateByAddingTimeInterval(NSTimeInterval s) const { return NSDate(seconds_ + s); }

    auto operator<=>(const NSDate&) const = default;

private:
    NSTimeInterval seconds_ = 0;
};
