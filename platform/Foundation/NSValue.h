#pragma once
#include "CGGeometry.h"
#include "NSObject.h"
#include <map>

// A boxed rectangle, as carried in notification user information.
class NSValue : public NSObject {
public:
    explicit NSValue(CGRect rect) : rect_(rect) {}
    static std::shared_ptr<NSValue> valueWithCGRect(CGRect rect) {
        return std::make_shared<NSValue>(rect);
    }
    CGRect CGRectValue() const { return rect_; }

private:
    CGRect rect_;
};

using NSDictionary = std::map<NSString, id>;
