#pragma once
// Shared inside the UIKit library only.
#include "UIApplication.h"

class QWidget;

// The window whose top-level widget this is, if any.
std::shared_ptr<UIWindow> UIKitWindowForWidget(const QWidget* widget);
// The window made key most recently and still alive.
std::shared_ptr<UIWindow> UIKitKeyWindow();
// Gives the keyboard focus to the first control under `within` that Tab would reach (its focus
// proxy's, when it has one); false when there is none.
bool UIKitFocusFirstControl(QWidget* within);
// Runs work once a transition has ended: after the animation, or on the next turn.
void UIKitAfterTransition(bool animated, std::function<void()> work);
// Whether a presentation of this style covers the whole window (else it is a centred sheet).
inline bool UIKitCoversWindow(UIModalPresentationStyle style) {
    switch (style) {
    case UIModalPresentationStyle::FullScreen:
    case UIModalPresentationStyle::OverFullScreen:
    case UIModalPresentationStyle::CurrentContext:
        return true;
    case UIModalPresentationStyle::PageSheet:
    case UIModalPresentationStyle::FormSheet:
    case UIModalPresentationStyle::Custom:
    case UIModalPresentationStyle::Popover:
    case UIModalPresentationStyle::Automatic:
        return false;
    }
    return true;
}
