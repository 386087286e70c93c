#pragma once
#include <Foundation/CGGeometry.h>
#include <Foundation/NSObject.h>
#include <functional>

// A constraint whose constant a layout applies: the storyboard connects it to what it moves
// (for instance a gap between a view's bottom edge and its container's).
class NSLayoutConstraint : public NSObject {
public:
    explicit NSLayoutConstraint(CGFloat constant, std::function<void(CGFloat)> apply)
        : constant_(constant), apply_(std::move(apply)) {
        if (apply_) apply_(constant_);
    }
    CGFloat constant() const { return constant_; }
    void setConstant(CGFloat c) {
        constant_ = c;
        if (apply_) apply_(c);
    }

private:
    CGFloat constant_;
    std::function<void(CGFloat)> apply_;
};
