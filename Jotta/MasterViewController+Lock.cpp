// The lock decision: whether the lock screen comes up over the list when the application becomes
// active, and what a complete entry on it does.
//
// The passcode store may answer late (a Secret Service that is slow, stopped or waiting for its
// own unlock prompt). Until it has answered, a lock screen without keys covers the window, so
// that nothing of the notes shows before the decision; only an answer that no passcode is set
// takes it away. A store that cannot be read keeps the lock up and says so.
//
// While a lock screen is up, the note views hold no note text (see setNotesWithheld), and
// guessing is slowed down: after five wrong codes in a row each further code waits longer.
#include "MasterViewController.h"
#include "PasscodeViewController.h"

#include <Foundation/NSUserDefaults.h>

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>

namespace {

// Wrong codes in a row that cost nothing, and the waits before the next code after each
// further one: 30 seconds, 1, 5 and 15 minutes, then an hour each time.
constexpr NSInteger freeGuesses = 5;
constexpr NSTimeInterval guessWaits[] = {30, 60, 5 * 60, 15 * 60, 60 * 60};

NSTimeInterval waitAfter(NSInteger failures) {
    if (failures < freeGuesses) return 0;
    const auto step = std::min<size_t>(size_t(failures - freeGuesses), std::size(guessWaits) - 1);
    return guessWaits[step];
}

// A record read from the store counts as much as what this run has seen, never less. A moment
// further ahead than its wait (a clock set back) is brought back to the wait from now.
void takeStoredGuesses(GuessRecord& record, const GuessRecord& stored) {
    record.failures = std::max(record.failures, stored.failures);
    if (stored.nextAllowed && (!record.nextAllowed || *stored.nextAllowed > *record.nextAllowed))
        record.nextAllowed = stored.nextAllowed;
    const NSDate latest = NSDate::date().dateByAddingTimeInterval(waitAfter(record.failures));
    if (record.nextAllowed && *record.nextAllowed > latest) record.nextAllowed = latest;
}

void holdIfDue(const GuessRecord& record, PasscodeViewController& lockScreen) {
    const auto& next = record.nextAllowed;
    if (next && *next > NSDate::date()) lockScreen.holdEntryUntil(*next);
}

// What is selected in a note is served to a middle-click in any other window for as long as
// this application owns the selection; an explicit Copy stays, it was the user's act.
void dropPrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard && clipboard->supportsSelection() && clipboard->ownsSelection())
        clipboard->clear(QClipboard::Selection);
}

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
    if (reading.answered) takeStoredGuesses(guesses_, reading.guesses);
    if (reading.answered && !passcode) {
        if (!waiting) return;
        endLock();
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
        holdIfDue(guesses_, *waiting);
        return;
    }
    holdIfDue(guesses_, *lockScreen);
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
    setNotesWithheld(true);
    dropPrimarySelection();
}

void MasterViewController::endLock() {
    locker = nullptr;
    setNotesWithheld(false);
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
            takeStoredGuesses(list->guesses_, reading.guesses);
            list->answerEnteredCode(screen, reading.passcode());
        });
}

// No passcode (none is set any more) lets any code through. Each wrong code is recorded
// before the screen answers, so that quitting at once does not lose it.
void MasterViewController::answerEnteredCode(
    const std::shared_ptr<PasscodeViewController>& lockScreen,
    const std::optional<NSString>& passcode) {
    GuessRecord& record = guesses_;
    if (passcode && lockScreen->enteredCode != *passcode) {
        ++record.failures;
        const NSTimeInterval wait = waitAfter(record.failures);
        record.nextAllowed = NSDate::date().dateByAddingTimeInterval(wait);
        storeGuessRecord(record);
        lockScreen->reset(enterPasscodeStatus, true);
        if (wait > 0) lockScreen->holdEntryUntil(*record.nextAllowed);
        return;
    }
    if (record.failures > 0 || record.nextAllowed) {
        record = {};
        storeGuessRecord(record);
    }
    lockScreen->dismissViewControllerAnimated(true, [weakList = std::weak_ptr(retainSelf(this))] {
        if (auto list = weakList.lock()) list->endLock();
    });
}
