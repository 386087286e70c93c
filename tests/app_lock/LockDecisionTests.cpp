// The lock decision at each activation of the launched application, and unlocking by code.
#include "LockDecisionSupport.h"

#include "SettingsTableViewController.h"

#include <QApplication>
#include <QTest>

namespace {

using LockDecisionTest = LockedAppTest;

TEST_F(LockDecisionTest, WithoutAPasscodeNoActivationLocks) {
    launchWithPasscode(std::nullopt);
    EXPECT_EQ(master()->locker, nullptr);
    EXPECT_EQ(master()->presentedViewController(), nullptr);
    testClock().advance(3600);
    reactivate();
    EXPECT_EQ(master()->locker, nullptr);
    EXPECT_EQ(master()->lastLockedDate, std::nullopt);
}

TEST_F(LockDecisionTest, ColdStartLocksAtTheFirstActivation) {
    NSUserDefaults::standardUserDefaults().setIntegerForKey(480, QStringLiteral("passcodeTime"));
    launchWithPasscode(QStringLiteral("1234"));
    auto lock = master()->locker;
    ASSERT_TRUE(lock);
    EXPECT_EQ(master()->presentedViewController(), lock);
    EXPECT_EQ(window->topmostViewController(), lock);
    EXPECT_EQ(lock->modalPresentationStyle(), UIModalPresentationStyle::FullScreen);
    EXPECT_EQ(lock->title(), "Enter Passcode");
    EXPECT_EQ(statusText(*lock), "Enter Passcode");
    EXPECT_TRUE(forgotShown(*lock));
    EXPECT_FALSE(lock->useBiometrics);
    EXPECT_EQ(master()->lastLockedDate, NSDate::date());
}

TEST_F(LockDecisionTest, LocksAgainOncePasscodeTimeHasPassedSinceTheLastLock) {
    launchWithPasscode(QStringLiteral("1234"));
    const NSDate firstLock = *master()->lastLockedDate;
    unlockWith(QStringLiteral("1234"));

    testClock().advance(29 * 60 + 59 - 0.5 - UIViewController::animationDuration);
    reactivate();
    EXPECT_EQ(master()->locker, nullptr) << "29 minutes 59 seconds";
    EXPECT_EQ(master()->lastLockedDate, firstLock);

    testClock().advance(1);
    reactivate();
    ASSERT_TRUE(master()->locker) << "30 minutes";
    EXPECT_EQ(master()->lastLockedDate, NSDate::date());
    const NSDate secondLock = NSDate::date();
    unlockWith(QStringLiteral("1234"));

    // The clock set back by 45 minutes counts as 45 minutes passed.
    testClock().setNow(secondLock.timeIntervalSince1970() - 45 * 60);
    reactivate();
    EXPECT_TRUE(master()->locker);
}

// The stored limit as it stands: an activation locks once at least that many whole minutes have
// passed since the last lock, at once for a limit of 0 or below.
struct StoredLimit {
    const char* name;
    NSPropertyValue stored;
    NSTimeInterval quietUntil; // seconds after the lock: the last activation that does not lock
    NSTimeInterval locksAt;    // seconds after the lock: the first that locks
};
void PrintTo(const StoredLimit& c, std::ostream* os) {
    *os << c.name;
}

class LockTimeRuleTest : public LockedAppTest, public ::testing::WithParamInterface<StoredLimit> {};

TEST_P(LockTimeRuleTest, LocksOnceTheStoredMinutesHavePassed) {
    NSUserDefaults::standardUserDefaults().setObjectForKey(GetParam().stored,
                                                           QStringLiteral("passcodeTime"));
    launchWithPasscode(QStringLiteral("1234"));
    const NSDate firstLock = *master()->lastLockedDate;
    unlockWith(QStringLiteral("1234"));

    if (GetParam().quietUntil >= 0) {
        testClock().setNow(firstLock.timeIntervalSince1970() + GetParam().quietUntil);
        reactivate();
        EXPECT_EQ(master()->locker, nullptr) << GetParam().quietUntil << " s after the lock";
        EXPECT_EQ(master()->lastLockedDate, firstLock);
    }
    testClock().setNow(firstLock.timeIntervalSince1970() + GetParam().locksAt);
    reactivate();
    EXPECT_TRUE(master()->locker) << GetParam().locksAt << " s after the lock";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LockTimeRuleTest,
    ::testing::Values(
        // Right after the unlock: the code's check and the dismissal have taken a moment.
        StoredLimit{"Zero", 0LL, -1, 1}, StoredLimit{"Negative", -5LL, -1, 1},
        StoredLimit{"FiftyNine", 59LL, 59 * 60 - 1, 59 * 60},
        StoredLimit{"HundredNineteen", 119LL, 119 * 60 - 1, 119 * 60},
        StoredLimit{"NoNumberReadsAsThirty", QStringLiteral("soon"), 30 * 60 - 1, 30 * 60}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockDecisionTest, ActivationWhileLockedOrUnlockingChangesNothing) {
    launchWithPasscode(QStringLiteral("1234"));
    auto lock = master()->locker;
    const NSDate locked = *master()->lastLockedDate;
    testClock().advance(31 * 60);
    reactivate();
    EXPECT_EQ(master()->locker, lock);
    EXPECT_EQ(master()->lastLockedDate, locked);

    enterCode(*lock, "1234");
    EXPECT_EQ(master()->locker, lock) << "cleared only when the dismissal has ended";
    reactivate();
    EXPECT_EQ(master()->locker, lock);
    EXPECT_EQ(master()->lastLockedDate, locked);
    MainQueue::advance(UIViewController::animationDuration);
    EXPECT_EQ(master()->locker, nullptr);
    EXPECT_EQ(master()->presentedViewController(), nullptr);
}

TEST_F(LockDecisionTest, WrongCodeKeepsTheLockAndTheRightOneOpensIt) {
    launchWithPasscode(QStringLiteral("1234"));
    auto lock = master()->locker;
    OutputWatch output;
    enterCode(*lock, "4321");
    EXPECT_EQ(statusText(*lock), "Incorrect Passcode");
    EXPECT_EQ(boxesText(*lock), "");
    EXPECT_EQ(master()->locker, lock);
    MainQueue::advance(10);
    EXPECT_EQ(master()->presentedViewController(), lock);

    enterCode(*lock, "1234");
    EXPECT_EQ(master()->locker, lock);
    MainQueue::advance(UIViewController::animationDuration);
    EXPECT_EQ(master()->locker, nullptr);
    EXPECT_EQ(master()->presentedViewController(), nullptr);
    output.expectAbsent(QStringLiteral("1234"));
    EXPECT_FALSE(preferencesFileText().contains("1234"));
}

TEST_F(LockDecisionTest, PasscodeSetDuringTheRunLocksAtTheNextActivation) {
    NSUserDefaults::standardUserDefaults().setIntegerForKey(480, QStringLiteral("passcodeTime"));
    launchWithPasscode(std::nullopt);
    storePasscode(QStringLiteral("5555"));
    reactivate();
    EXPECT_TRUE(master()->locker);
}

TEST_F(LockDecisionTest, LockComesUpOverTheOpenSettingsSheet) {
    launchWithPasscode(QStringLiteral("1234"));
    unlockWith(QStringLiteral("1234"));
    master()->settingsTapped(nullptr);
    MainQueue::advance(UIViewController::animationDuration);
    auto sheet = master()->presentedViewController();
    ASSERT_TRUE(sheet);

    testClock().advance(30 * 60);
    reactivate();
    auto lock = master()->locker;
    ASSERT_TRUE(lock);
    EXPECT_EQ(sheet->presentedViewController(), lock);
    EXPECT_EQ(window->topmostViewController(), lock);

    unlockWith(QStringLiteral("1234"));
    EXPECT_EQ(master()->locker, nullptr);
    EXPECT_EQ(master()->presentedViewController(), sheet) << "the settings stay open";
}

TEST_F(LockDecisionTest, LockComesUpOverAnAlertOfTheSettingsScreen) {
    launchWithPasscode(QStringLiteral("1234"));
    unlockWith(QStringLiteral("1234"));
    master()->settingsTapped(nullptr);
    MainQueue::advance(UIViewController::animationDuration);
    auto navigation = objc_cast<UINavigationController>(master()->presentedViewController());
    ASSERT_TRUE(navigation);
    auto settings = objc_cast<SettingsTableViewController>(navigation->topViewController());
    settings->choosePasscodeTime();
    MainQueue::advance(UIViewController::animationDuration);

    testClock().advance(30 * 60);
    reactivate();
    ASSERT_TRUE(master()->locker);
    EXPECT_EQ(window->topmostViewController(), master()->locker);
    unlockWith(QStringLiteral("1234"));
    EXPECT_TRUE(objc_cast<UIAlertController>(settings->presentedViewController()))
        << "the alert stays open";
}

TEST_F(LockDecisionTest, LockComesUpOverAnAlertOfTheList) {
    launchWithPasscode(QStringLiteral("1234"));
    unlockWith(QStringLiteral("1234"));
    auto alert = UIAlertController::alertControllerWithTitle("Delete Note?", std::nullopt,
                                                             UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Cancel));
    master()->presentViewController(alert, false, {});
    MainQueue::drain();

    testClock().advance(30 * 60);
    reactivate();
    ASSERT_TRUE(master()->locker);
    EXPECT_EQ(alert->presentedViewController(), master()->locker);
    EXPECT_EQ(window->topmostViewController(), master()->locker);
}

TEST_F(LockDecisionTest, EscapeClosesNeitherTheLockNorTheSheetUnderIt) {
    launchWithPasscode(QStringLiteral("1234"));
    unlockWith(QStringLiteral("1234"));
    master()->settingsTapped(nullptr);
    MainQueue::advance(UIViewController::animationDuration);
    auto sheet = master()->presentedViewController();
    testClock().advance(30 * 60);
    reactivate();
    auto lock = master()->locker;
    ASSERT_TRUE(lock);

    QTest::keyClick(lock->view()->widget(), Qt::Key_Escape);
    MainQueue::advance(1);
    EXPECT_EQ(master()->locker, lock);
    EXPECT_EQ(sheet->presentedViewController(), lock);
    EXPECT_EQ(master()->presentedViewController(), sheet);
}

TEST_F(LockDecisionTest, NothingOfTheListIsReachableBehindTheLock) {
    launchWithPasscode(QStringLiteral("1234"));
    auto lock = master()->locker;
    ASSERT_TRUE(lock);
    QWidget* windowWidget = window->widget();
    QWidget* list = master()->view()->widget();
    const QPoint listCentre = list->mapTo(windowWidget, list->rect().center());
    for (const QPoint point : {listCentre, QPoint(10, 10),
                               QPoint(windowWidget->width() - 10, windowWidget->height() - 10)}) {
        SCOPED_TRACE(point.x());
        QWidget* hit = windowWidget->childAt(point);
        ASSERT_TRUE(hit);
        EXPECT_FALSE(hit == list || list->isAncestorOf(hit))
            << "the list answers a click behind the lock";
    }
    EXPECT_FALSE(list->isEnabled()) << "the list takes no keys behind the lock";
    if (QWidget* focus = QApplication::focusWidget()) {
        EXPECT_FALSE(focus == list || list->isAncestorOf(focus))
            << "the list has the keyboard behind the lock";
    }
}

} // namespace

namespace {

using GuessingTest = LockedAppTest;

// Types a wrong code while the keys take digits, and returns the status the lock then shows.
NSString wrongCode(PasscodeViewController& lock) {
    enterCode(lock, "9999");
    return statusText(lock);
}

TEST_F(GuessingTest, AfterFiveWrongCodesEachFurtherCodeWaitsLongerAndTheRightOneStillOpens) {
    launchWithPasscode(QStringLiteral("1234"));
    auto lock = master()->locker;
    ASSERT_TRUE(lock);
    for (int code = 1; code <= 5 - 1; ++code)
        EXPECT_EQ(wrongCode(*lock), "Incorrect Passcode") << code;

    // The wait shown after each wrong code from the fifth on, and its length in seconds.
    const std::pair<const char*, NSTimeInterval> waits[] = {
        {"Too many tries. Wait 0:30", 30},    {"Too many tries. Wait 1:00", 60},
        {"Too many tries. Wait 5:00", 300},   {"Too many tries. Wait 15:00", 900},
        {"Too many tries. Wait 60:00", 3600}, {"Too many tries. Wait 60:00", 3600},
    };
    for (const auto& [shown, seconds] : waits) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(wrongCode(*lock), shown);
        // Keys typed during the wait are not taken, and no code is checked.
        tapDigits(*lock, "1234");
        EXPECT_EQ(lock->enteredCode, "");
        EXPECT_EQ(boxesText(*lock), "");
        MainQueue::advance(seconds - 1);
        EXPECT_EQ(statusText(*lock), "Too many tries. Wait 0:01");
        EXPECT_EQ(master()->locker, lock);
        MainQueue::advance(1);
        EXPECT_EQ(statusText(*lock), "Enter Passcode");
    }
    unlockWith(QStringLiteral("1234"));

    // The right code starts the count again.
    testClock().advance(30 * 60);
    reactivate();
    ASSERT_TRUE(master()->locker);
    for (int code = 1; code <= 4; ++code)
        EXPECT_EQ(wrongCode(*master()->locker), "Incorrect Passcode") << code;
}

TEST_F(GuessingTest, TheWaitIsKeptAcrossARestart) {
    launchWithPasscode(QStringLiteral("1234"));
    for (int code = 1; code <= 5; ++code)
        wrongCode(*master()->locker);
    ASSERT_EQ(statusText(*master()->locker), "Too many tries. Wait 0:30");
    testClock().advance(10);
    // Quit, and start again at once.
    AppFixture::TearDown();
    launchWithPasscode(std::nullopt);
    auto lock = master()->locker;
    ASSERT_TRUE(lock);
    EXPECT_EQ(statusText(*lock), "Too many tries. Wait 0:20");
    tapDigits(*lock, "1234");
    EXPECT_EQ(lock->enteredCode, "");
    MainQueue::advance(20);
    EXPECT_EQ(wrongCode(*lock), "Too many tries. Wait 1:00") << "the count goes on";
    MainQueue::advance(60);
    unlockWith(QStringLiteral("1234"));

    // Opened with the right code: the next start asks for nothing but the code.
    AppFixture::TearDown();
    launchWithPasscode(std::nullopt);
    ASSERT_TRUE(master()->locker);
    EXPECT_EQ(statusText(*master()->locker), "Enter Passcode");
    EXPECT_EQ(wrongCode(*master()->locker), "Incorrect Passcode");
}

} // namespace
