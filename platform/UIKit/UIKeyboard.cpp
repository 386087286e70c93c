#include "UIApplication.h"

#include <Foundation/NSNotificationCenter.h>

#include <QGuiApplication>
#include <QInputMethod>
#include <QWindow>

// Keyboard notifications

namespace {

CGRect keyboardEndFrame() {
    const CGRect screen = UIScreen::mainScreen().bounds();
    auto* input = QGuiApplication::inputMethod();
    if (!input || !input->isVisible() || input->keyboardRectangle().isEmpty())
        return CGRectMake(screen.origin.x, screen.origin.y + screen.height(), screen.width(), 0);
    QRectF rect = input->keyboardRectangle();
    // The input method gives the rectangle in the focus window's coordinates.
    if (auto* window = QGuiApplication::focusWindow()) rect.translate(window->position());
    return CGRect::fromQRectF(rect);
}

void postFrameChange() {
    auto info = std::make_shared<NSDictionary>();
    (*info)[UIKeyboardFrameEndUserInfoKey] = NSValue::valueWithCGRect(keyboardEndFrame());
    NSNotificationCenter::defaultCenter().postNotificationName(
        UIKeyboardWillChangeFrameNotification, nullptr, info);
}

} // namespace

void UIKeyboardStartObservingInputMethod() {
    static bool started = false;
    auto* input = qGuiApp ? QGuiApplication::inputMethod() : nullptr;
    if (started || !input) return;
    started = true;
    QObject::connect(input, &QInputMethod::keyboardRectangleChanged, input,
                     [] { postFrameChange(); });
    QObject::connect(input, &QInputMethod::visibleChanged, input, [input] {
        postFrameChange();
        const bool visible = input->isVisible();
        auto info = std::make_shared<NSDictionary>();
        (*info)[UIKeyboardFrameEndUserInfoKey] = NSValue::valueWithCGRect(keyboardEndFrame());
        NSNotificationCenter::defaultCenter().postNotificationName(
            visible ? UIKeyboardDidShowNotification : UIKeyboardDidHideNotification, nullptr, info);
    });
}
