// The lock decision: whether the lock screen comes up over the list when the application becomes
// active, and what a complete entry on it does.
//
// The passcode store may answer late (a Secret Service that is slow, stopped or waiting for its
// own unlock prompt). Until it has answered, a lock screen without keys covers the window, so
// that nothing of the notes shows before the decision; only an answer that no passcode is set
// takes it away. A store that cannot be read keeps the lock up and says so.
#include "MasterViewController.h"
#include "PasscodeViewController.h"

#include <Foundation/NSUserDefaults.h>

#include <cmath>

namespace {

const NSString storeUnavailableStatus = QStringLiteral("Passcode store unavailable");

// The screen that presents nothing: the platform presents only from there, so a lock brought up
// while the settings sheet or an alert is open goes over it.
std::shared_ptr<UIViewController> topmostPresenter(std::shared_ptr<UIViewController> controller) {
    while (auto presented = controller->presentedViewController())
        controller = presented;
    return controller;
}

} // namespace

bool MasterViewController::lockDueByTime() const {
    if (!lastLockedDate) return true;
    // A clock set back counts like a clock set forward.
    const auto minutes = NSInteger(
        std::trunc(std::abs(NSDate::date().timeIntervalSinceDate(*lastLockedDate)) / 60.0));
    return storedPasscodeTime() <= minutes;
}

void MasterViewController::lockIfNeeded() {
    if (locker) return;
    if (!lockDueByTime()) return;
    const NSDate decidedAt = NSDate::date();
    const std::weak_ptr<MasterViewController> weakList = retainSelf(this);
    auto cover = std::make_shared<std::weak_ptr<PasscodeViewController>>();
    const bool answered = readPasscodeStoreWithoutWaiting(
        [weakList, cover, decidedAt](const PasscodeReading& reading) {
            if (auto list = weakList.lock()) list->finishLockDecision(reading, decidedAt, *cover);
        });
    // A store that has said in this run that no passcode is set is asked again without covering
    // the window: the settings screen is the one road to a new passcode, and it tells the store.
    if (answered || passcodeKnownAbsent()) return;

    auto lockScreen = makeLockScreen();
    lockScreen->setWaitingForStore(true);
    *cover = lockScreen;
    presentLock(lockScreen);
}

void MasterViewController::finishLockDecision(const PasscodeReading& reading, NSDate decidedAt,
                                              const std::weak_ptr<PasscodeViewController>& cover) {
    auto waiting = cover.lock();
    if (waiting && locker != waiting) return;
    const std::optional<NSString> passcode = reading.passcode();
    if (reading.answered && !passcode) {
        if (!waiting) return;
        locker = nullptr;
        waiting->dismissViewControllerAnimated(false, {});
        return;
    }
    if (!waiting && locker) return;
    lastLockedDate = decidedAt;

    auto lockScreen = waiting ? waiting : makeLockScreen();
    lockScreen->useBiometrics =
        NSUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("isUseBiometrics"));
    // Weak references: the screen owns its completion, and locker owns the screen.
    lockScreen->onDidFinishEnterCode = [weakScreen = std::weak_ptr(lockScreen),
                                        weakList = std::weak_ptr(retainSelf(this)), passcode] {
        auto screen = weakScreen.lock();
        auto list = weakList.lock();
        if (screen && list) list->checkEnteredPasscode(screen, passcode);
    };
    lockScreen->initialStatus = passcode ? enterPasscodeStatus : storeUnavailableStatus;
    if (waiting) {
        waiting->setWaitingForStore(false);
        return;
    }
    presentLock(lockScreen);
}

void MasterViewController::presentLock(const std::shared_ptr<PasscodeViewController>& lockScreen) {
    locker = lockScreen;
    const auto presenter = topmostPresenter(retainSelf(this));
    presenter->presentViewController(lockScreen, false, {});
    // A lock that did not come up must not stay recorded as up: every later decision would end
    // at the locker test and the application would never lock again in this run.
    if (presenter->presentedViewController() != lockScreen) {
        locker = nullptr;
        return;
    }
    // Dialogs of their own (a file chooser) would stay usable beside the lock.
    if (auto window = this->window()) window->closeOtherWindows();
}

void MasterViewController::checkEnteredPasscode(
    const std::shared_ptr<PasscodeViewController>& lockScreen,
    const std::optional<NSString>& passcode) {
    if (passcode) {
        answerEnteredCode(lockScreen, passcode);
        return;
    }
    // The store could not be read when the lock came up: the code is checked against a fresh
    // read, and while the store still cannot be read the lock stays up.
    readPasscodeStoreWithoutWaiting(
        [weakScreen = std::weak_ptr(lockScreen),
         weakList = std::weak_ptr(retainSelf(this))](const PasscodeReading& reading) {
            auto screen = weakScreen.lock();
            auto list = weakList.lock();
            if (!screen || !list) return;
            if (!reading.answered) {
                screen->reset(storeUnavailableStatus, false);
                return;
            }
            list->answerEnteredCode(screen, reading.passcode());
        });
}

// No passcode (none is set any more) lets any code through.
void MasterViewController::answerEnteredCode(
    const std::shared_ptr<PasscodeViewController>& lockScreen,
    const std::optional<NSString>& passcode) {
    if (passcode && lockScreen->enteredCode != *passcode) {
        lockScreen->reset(enterPasscodeStatus, true);
        return;
    }
    lockScreen->dismissViewControllerAnimated(true, [weakList = std::weak_ptr(retainSelf(this))] {
        if (auto list = weakList.lock()) list->locker = nullptr;
    });
}
