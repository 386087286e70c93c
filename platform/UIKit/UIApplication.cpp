// The application's state (active, inactive, background) and its termination.
#include "UIApplication.h"

#include <Dispatch/Dispatch.h>

#include <QCoreApplication>
#include <QDesktopServices>

// UIApplication

UIApplication& UIApplication::sharedApplication() {
    // Never destroyed: the delegate's windows must go before Qt does, which UIApplicationMain sees
    // to.
    static auto* application = new UIApplication;
    return *application;
}

void UIApplication::transitionTo(UIApplicationState target) {
    if (terminated_) return;
    while (state_ != target) {
        const auto d = delegate_;
        switch (state_) {
        case UIApplicationState::Active:
            state_ = UIApplicationState::Inactive;
            if (d) d->applicationWillResignActive(*this);
            break;
        case UIApplicationState::Inactive:
            if (target == UIApplicationState::Active) {
                state_ = UIApplicationState::Active;
                if (d) d->applicationDidBecomeActive(*this);
            } else {
                state_ = UIApplicationState::Background;
                if (d) d->applicationDidEnterBackground(*this);
            }
            break;
        case UIApplicationState::Background:
            state_ = UIApplicationState::Inactive;
            if (d) d->applicationWillEnterForeground(*this);
            break;
        }
        if (terminated_) return;
    }
}

void UIApplication::terminate(int exitStatus) {
    if (terminated_) return;
    transitionTo(UIApplicationState::Background);
    if (terminated_) return;
    terminated_ = true;
    terminationStatus_ = exitStatus;
    if (const auto d = delegate_) d->applicationWillTerminate(*this);
    QCoreApplication::exit(exitStatus);
}

bool UIApplication::terminateAtUserRequest() {
    if (terminated_) return true;
    if (const auto d = delegate_; d && !d->applicationShouldTerminate(*this)) return false;
    terminate(0);
    return true;
}

void UIApplication::openURL(const QUrl& url, const NSDictionary&,
                            std::function<void(bool)> completion) {
    const bool opened = urlOpener ? urlOpener(url) : QDesktopServices::openUrl(url);
    if (completion)
        DispatchQueue::main().async(
            [completion = std::move(completion), opened] { completion(opened); });
}
