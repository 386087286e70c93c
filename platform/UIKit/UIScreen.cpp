#include "UIApplication.h"

#include <QGuiApplication>
#include <QScreen>

// UIDevice, UIScreen

UIDevice& UIDevice::currentDevice() {
    static UIDevice device;
    return device;
}

UIScreen& UIScreen::mainScreen() {
    static UIScreen screen;
    return screen;
}

CGRect UIScreen::bounds() const {
    if (boundsOverride) return *boundsOverride;
    auto* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen) return CGRectZero;
    return CGRect::fromQRectF(QRectF(screen->geometry()));
}
