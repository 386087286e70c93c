#pragma once
// Shared inside the UIKit library only.
#include "UIApplication.h"

#include <memory>

class NSBundle;
class QAbstractButton;
class QColor;
class QLockFile;
class QObject;
class QWidget;

// Set by UIApplicationMain while it runs: the window's own events then drive the application's
// state.
inline bool UIKitFollowsDesktop = false;
// The display server has gone: the process is about to end and nothing can be shown any more.
inline bool UIKitDisplayLost = false;

// The bundle's lock in its data folder, held for as long as the lock lives: one instance at a
// time. None, with the reason on stderr, when another instance holds it or it cannot be made.
std::unique_ptr<QLockFile> UIKitLockSingleInstance(const NSBundle& bundle);
// Quitting by signal, by the session's end and by Qt's own quit, and Qt's application state
// carried to the application's; the connections live as long as `owner`. The signal handlers
// stay for the rest of the process: once the connections are gone, a quit signal is ignored.
void UIKitInstallQuitRoads(QObject* owner);
// Watches Qt's messages for the loss of the display, to save before Qt ends the process.
void UIKitInstallMessageHandler();
// The message handler that was there before.
void UIKitRestoreMessageHandler();

// Draws the button's text in `colour` (an invalid colour: as its palette says) while the button
// keeps the palette it inherits. The style caches the faces of the buttons it draws by their
// palette: a palette of each button's own would add faces for every alert and every rebuilt bar,
// never to be drawn again, until Qt's pixmap cache is full.
void UIKitSetButtonTextColour(QAbstractButton* button, const QColor& colour);
// The colour set above; invalid when none is.
QColor UIKitButtonTextColour(const QAbstractButton* button);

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
