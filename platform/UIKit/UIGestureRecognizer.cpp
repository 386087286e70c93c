#include "UIGestureRecognizer.h"

#include <QApplication>
#include <QDateTime>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QWheelEvent>
#include <cmath>

void UIGestureRecognizer::attachTo(const std::shared_ptr<UIView>& view) {
    view_ = view;
}

void UIGestureRecognizer::sendAction(UIGestureRecognizerState state) {
    state_ = state;
    if (action_) action_(weak_from_this().lock());
}

namespace {

// Watches the events of a view's widget for one recogniser. It is a child of the widget and
// holds the recogniser weakly, so that either may go first.
template <class Recognizer> class RecognizerFilter : public QObject {
public:
    RecognizerFilter(QWidget* widget, const std::shared_ptr<Recognizer>& recognizer)
        : QObject(widget), widget_(widget), recognizer_(recognizer) {}

protected:
    QWidget* widget_;
    std::weak_ptr<Recognizer> recognizer_;
};

class TapFilter : public RecognizerFilter<UITapGestureRecognizer> {
public:
    using RecognizerFilter::RecognizerFilter;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != widget_) return false;
        auto recognizer = recognizer_.lock();
        if (!recognizer) return false;
        auto view = recognizer->view();
        if (!view || !view->isUserInteractionEnabled()) return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            return pressed_;
        case QEvent::MouseButtonRelease: {
            if (!pressed_) return false;
            pressed_ = false;
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (widget_->rect().contains(mouse->position().toPoint()))
                recognizer->sendAction(UIGestureRecognizerState::Ended);
            return true;
        }
        default:
            return false;
        }
    }

private:
    bool pressed_ = false;
};

bool isZoomKey(const QKeyEvent* key, CGFloat* direction) {
    const auto modifiers = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (modifiers != Qt::ControlModifier) return false;
    switch (key->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        *direction = 1;
        return true;
    case Qt::Key_Minus:
        *direction = -1;
        return true;
    default:
        return false;
    }
}

// Pinches arrive at the widget under the fingers or pointer, and zoom keys at the focused
// widget, which may be any descendant of the view: this filter sits on the application and
// keeps the events aimed at the view's widget tree.
class PinchFilter : public RecognizerFilter<UIPinchGestureRecognizer> {
public:
    PinchFilter(QWidget* widget, const std::shared_ptr<UIPinchGestureRecognizer>& recognizer)
        : RecognizerFilter(widget, recognizer) {
        widget->grabGesture(Qt::PinchGesture);
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
            break;
        default:
            return false;
        }
        auto* target = qobject_cast<QWidget*>(watched);
        if (!target || (target != widget_ && !widget_->isAncestorOf(target))) return false;
        auto recognizer = recognizer_.lock();
        if (!recognizer) return false;
        auto view = recognizer->view();
        if (!view || !view->isUserInteractionEnabled()) return false;

        switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // Claim the zoom keys before any shortcut of the window takes them.
            CGFloat direction = 0;
            if (!isZoomKey(static_cast<QKeyEvent*>(event), &direction)) return false;
            event->accept();
            return true;
        }
        case QEvent::KeyPress: {
            CGFloat direction = 0;
            if (!isZoomKey(static_cast<QKeyEvent*>(event), &direction)) return false;
            recognizer->sendPinch(direction * UIPinchGestureRecognizer::desktopStepVelocity);
            return true;
        }
        case QEvent::Wheel:
            return wheel(*recognizer, static_cast<QWheelEvent*>(event));
        case QEvent::NativeGesture:
            return nativeGesture(*recognizer, static_cast<QNativeGestureEvent*>(event));
        case QEvent::Gesture:
            return touchPinch(*recognizer, static_cast<QGestureEvent*>(event));
        default:
            return false;
        }
    }

private:
    // One notch of a mouse wheel (120 eighths of a degree) is one step; a touchpad's small
    // scroll deltas add up to a step.
    bool wheel(UIPinchGestureRecognizer& recognizer, QWheelEvent* wheel) {
        if (!(wheel->modifiers() & Qt::ControlModifier)) {
            wheelAccumulated_ = 0;
            return false;
        }
        wheelAccumulated_ += wheel->angleDelta().y();
        while (std::abs(wheelAccumulated_) >= 120) {
            const CGFloat direction = wheelAccumulated_ > 0 ? 1 : -1;
            wheelAccumulated_ -= int(direction) * 120;
            recognizer.sendPinch(direction * UIPinchGestureRecognizer::desktopStepVelocity);
        }
        return true;
    }

    // A touchpad's zoom: each event carries the change of scale since the previous one.
    bool nativeGesture(UIPinchGestureRecognizer& recognizer, QNativeGestureEvent* gesture) {
        const double now = gesture->timestamp() / 1000.0;
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            lastTime_ = now;
            return false;
        case Qt::ZoomNativeGesture: {
            const double elapsed = std::max(now - lastTime_, 1.0 / 120);
            lastTime_ = now;
            recognizer.sendPinch(gesture->value() / elapsed, pinching_
                                                                 ? UIGestureRecognizerState::Changed
                                                                 : UIGestureRecognizerState::Began);
            pinching_ = true;
            return true;
        }
        case Qt::EndNativeGesture:
            if (pinching_) recognizer.sendPinch(0, UIGestureRecognizerState::Ended);
            pinching_ = false;
            return false;
        default:
            return false;
        }
    }

    bool touchPinch(UIPinchGestureRecognizer& recognizer, QGestureEvent* event) {
        auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture));
        if (!pinch) return false;
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const double elapsed = std::max(now - lastTime_, 1.0 / 120);
        lastTime_ = now;
        const double change = pinch->scaleFactor() - 1.0;
        switch (pinch->state()) {
        case Qt::GestureStarted:
            recognizer.sendPinch(change / elapsed, UIGestureRecognizerState::Began);
            break;
        case Qt::GestureUpdated:
            recognizer.sendPinch(change / elapsed, UIGestureRecognizerState::Changed);
            break;
        case Qt::GestureFinished:
            recognizer.sendPinch(0, UIGestureRecognizerState::Ended);
            break;
        case Qt::GestureCanceled:
            recognizer.sendPinch(0, UIGestureRecognizerState::Cancelled);
            break;
        case Qt::NoGesture:
            break;
        }
        event->accept(pinch);
        return true;
    }

    int wheelAccumulated_ = 0;
    double lastTime_ = 0;
    bool pinching_ = false;
};

} // namespace

void UITapGestureRecognizer::attachTo(const std::shared_ptr<UIView>& view) {
    UIGestureRecognizer::attachTo(view);
    if (auto* widget = view ? view->widget() : nullptr)
        widget->installEventFilter(new TapFilter(
            widget, std::static_pointer_cast<UITapGestureRecognizer>(shared_from_this())));
}

void UIPinchGestureRecognizer::attachTo(const std::shared_ptr<UIView>& view) {
    UIGestureRecognizer::attachTo(view);
    if (auto* widget = view ? view->widget() : nullptr)
        new PinchFilter(widget,
                        std::static_pointer_cast<UIPinchGestureRecognizer>(shared_from_this()));
}

void UIPinchGestureRecognizer::sendPinch(CGFloat velocity, UIGestureRecognizerState state) {
    velocity_ = velocity;
    // The scale follows the velocity over a nominal tenth of a second per message.
    scale_ = std::max(0.01, scale_ * (1.0 + velocity * 0.1));
    sendAction(state);
}
