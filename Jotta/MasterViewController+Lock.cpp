// The lock decision: whether the lock screen comes up over the list when the application becomes
// active, and what a complete entry on it does.
#include "MasterViewController.h"
#include "PasscodeViewController.h"

#include <Foundation/NSUserDefaults.h>

#include <cmath>

namespace {

// The screen that presents nothing: the platform presents only from there, so a lock brought up
// while the settings sheet or an alert is open goes over it.
std::shared_ptr<UIViewController> topmostPresenter(std::shared_ptr<UIViewController> controller) {
    while (auto presented = controller->presentedViewController())
        controller = presented;
    return controller;
}

} // namespace

void MasterViewController::lockIfNeeded() {
    if (!storedPasscode()) return;
    if (locker) return;
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    if (lastLockedDate) {
        // A clock set back counts like a clock set forward.
        const auto minutes = NSInteger(
            std::trunc(std::abs(NSDate::date().timeIntervalSinceDate(*lastLockedDate)) / 60.0));
        const NSInteger limit = storedPasscodeTime();
        if (limit > minutes) return;
    }
    lastLockedDate = NSDate::date();

    auto lockScreen = objc_cast<PasscodeViewController>(
        securityStoryboard()->instantiateViewControllerWithIdentifier(QStringLiteral("Passcode")));
    if (!lockScreen)
        fatalError(QStringLiteral("The scene \"Passcode\" is not a PasscodeViewController"));
    const std::optional<NSString> passcode = storedPasscode();
    if (!passcode) return;

    lockScreen->setTitle(QStringLiteral("Enter Passcode"));
    lockScreen->allowsForgot = true;
    lockScreen->useBiometrics = defaults.boolForKey(QStringLiteral("isUseBiometrics"));
    // Weak references: the screen owns its completion, and locker owns the screen.
    lockScreen->onDidFinishEnterCode = [weakScreen = std::weak_ptr(lockScreen),
                                        weakList = std::weak_ptr(retainSelf(this)),
                                        code = *passcode] {
        auto screen = weakScreen.lock();
        auto list = weakList.lock();
        if (screen && list) list->checkEnteredPasscode(screen, code);
    };
    locker = lockScreen;

    const auto presenter = topmostPresenter(retainSelf(this));
    presenter->presentViewController(lockScreen, false, {});
    // A lock that did not come up must not stay recorded as up: every later decision would end
    // at the locker test and the application would never lock again in this run.
    if (presenter->presentedViewController() != lockScreen) locker = nullptr;
}

void MasterViewController::checkEnteredPasscode(
    const std::shared_ptr<PasscodeViewController>& lockScreen, const NSString& passcode) {
    if (lockScreen->enteredCode != passcode) {
        lockScreen->reset(QStringLiteral("Enter Passcode"), true);
        return;
    }
    lockScreen->dismissViewControllerAnimated(true, [weakList = std::weak_ptr(retainSelf(this))] {
        if (auto list = weakList.lock()) list->locker = nullptr;
    });
}
