#pragma once
#include "UIView.h"

enum class UIGestureRecognizerState {
    Possible = 0,
    Began = 1,
    Changed = 2,
    Ended = 3,
    Cancelled = 4,
    Failed = 5
};

// Recognisers send their action (with the recogniser as sender) to their target.
class UIGestureRecognizer : public NSObject {
public:
    explicit UIGestureRecognizer(SEL action) : action_(std::move(action)) {}
    UIGestureRecognizerState state() const { return state_; }
    std::shared_ptr<UIView> view() const { return view_.lock(); }

    // Called by UIView::addGestureRecognizer: start watching the view's widget.
    virtual void attachTo(const std::shared_ptr<UIView>& view);
    // Sends the action message in the given state.
    void sendAction(UIGestureRecognizerState state);

protected:
    std::weak_ptr<UIView> view_;

private:
    SEL action_;
    UIGestureRecognizerState state_ = UIGestureRecognizerState::Possible;
};

// A single tap (mouse click or touch) on the view.
class UITapGestureRecognizer : public UIGestureRecognizer {
public:
    using UIGestureRecognizer::UIGestureRecognizer;
    static std::shared_ptr<UITapGestureRecognizer> initWithTarget(SEL action) {
        return std::make_shared<UITapGestureRecognizer>(std::move(action));
    }
    void attachTo(const std::shared_ptr<UIView>& view) override;
};

// Two-finger pinch on a touch screen or touchpad, and the desktop's zoom habits: Ctrl with the
// mouse wheel, Ctrl+Plus and Ctrl+Minus. Each zoom step is one action message whose velocity
// (scale per second, positive when growing) lies beyond ±2.5.
class UIPinchGestureRecognizer : public UIGestureRecognizer {
public:
    using UIGestureRecognizer::UIGestureRecognizer;
    static std::shared_ptr<UIPinchGestureRecognizer> initWithTarget(SEL action) {
        return std::make_shared<UIPinchGestureRecognizer>(std::move(action));
    }
    CGFloat scale() const { return scale_; }
    CGFloat velocity() const { return velocity_; }
    void attachTo(const std::shared_ptr<UIView>& view) override;

    // Delivers one action message with the given velocity (what each desktop zoom step does).
    void sendPinch(CGFloat velocity,
                   UIGestureRecognizerState state = UIGestureRecognizerState::Changed);
    // The velocity used for one desktop zoom step.
    static constexpr CGFloat desktopStepVelocity = 3.0;

private:
    CGFloat scale_ = 1;
    CGFloat velocity_ = 0;
};
