#pragma once
#include "NSObject.h"
#include <compare>
#include <set>

// A row in a section of a table.
struct NSIndexPath {
    NSInteger section = 0;
    NSInteger row = 0;
    static NSIndexPath indexPathForRowInSection(NSInteger row, NSInteger section) {
        return {section, row};
    }
    auto operator<=>(const NSIndexPath&) const = default;
};

using NSIndexSet = std::set<NSUInteger>;
