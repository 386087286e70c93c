// Unlocking the lock by a fingerprint, with the authentication context faked.
#include "LockDecisionSupport.h"

#include <Security/Security.h>

#include <QFile>

namespace {

class FingerprintUnlockTest : public LockedAppTest {
protected:
    void launchLocked(bool useBiometrics) {
        NSUserDefaults::standardUserDefaults().setBoolForKey(useBiometrics,
                                                             QStringLiteral("isUseBiometrics"));
        launchWithPasscode(QStringLiteral("1234"));
        // The lock has come on screen.
        MainQueue::drain();
        lock = master()->locker;
        ASSERT_TRUE(lock);
    }

    FakeAuthentication fingerprint;
    std::shared_ptr<PasscodeViewController> lock;
};

TEST_F(FingerprintUnlockTest, TurnedOffMakesNoContext) {
    launchLocked(false);
    EXPECT_FALSE(lock->useBiometrics);
    EXPECT_EQ(fingerprint.script->made, 0);
}

TEST_F(FingerprintUnlockTest, NoReaderMeansNoPromptAndTheKeypadWorks) {
    fingerprint.script->canEvaluate = false;
    launchLocked(true);
    EXPECT_EQ(fingerprint.script->made, 1);
    EXPECT_EQ(fingerprint.script->evaluations, 0);
    unlockWith(QStringLiteral("1234"));
}

TEST_F(FingerprintUnlockTest, MatchUnlocksAtOnceWithoutChecking) {
    launchLocked(true);
    ASSERT_EQ(fingerprint.script->evaluations, 1);
    EXPECT_EQ(fingerprint.script->reasons.front(), "Unlock and access your notes.");

    OutputWatch output;
    fingerprint.answerLast(true);
    EXPECT_TRUE(lock->enteredCode.isEmpty())
        << "nothing of the screen changes on the platform's thread";
    MainQueue::drain();
    EXPECT_EQ(lock->enteredCode, "1234");
    EXPECT_EQ(statusText(*lock), "Enter Passcode") << "no \"Checking...\"";
    EXPECT_FALSE(lock->isChecking);
    EXPECT_EQ(master()->locker, lock) << "dismissal under way";
    MainQueue::advance(UIViewController::animationDuration);
    EXPECT_EQ(master()->locker, nullptr);
    EXPECT_EQ(master()->presentedViewController(), nullptr);
    output.expectAbsent(QStringLiteral("1234"));
}

TEST_F(FingerprintUnlockTest, CancelLeavesTheScreenAsItWas) {
    launchLocked(true);
    tapDigits(*lock, "12");
    fingerprint.answerLast(false, LAError::userCancel);
    MainQueue::advance(5);
    EXPECT_EQ(lock->enteredCode, "12");
    EXPECT_EQ(boxesText(*lock), "••");
    EXPECT_EQ(statusText(*lock), "Enter Passcode");
    EXPECT_EQ(master()->locker, lock);
    EXPECT_EQ(fingerprint.script->made, 1) << "no second attempt";
    tapDigits(*lock, "34");
    MainQueue::advance(0.5 + UIViewController::animationDuration);
    EXPECT_EQ(master()->locker, nullptr);
}

TEST_F(FingerprintUnlockTest, MatchWithoutAStoredPasscodeIsAWrongCode) {
    launchLocked(true);
    storePasscode(QStringLiteral("0"));
    fingerprint.answerLast(true);
    MainQueue::drain();
    EXPECT_EQ(statusText(*lock), "Incorrect Passcode");
    MainQueue::advance(1);
    EXPECT_EQ(master()->locker, lock);
    EXPECT_EQ(master()->presentedViewController(), lock);
}

TEST_F(FingerprintUnlockTest, AMatchWhileTheStoreCannotBeReadEntersNothingAndSaysSo) {
    launchLocked(true);
    QFile file(SecKeychainFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ damaged");
    file.close();
    fingerprint.answerLast(true);
    MainQueue::drain();
    EXPECT_EQ(statusText(*lock), "Passcode store unavailable");
    EXPECT_EQ(lock->enteredCode, "");
    MainQueue::advance(1);
    EXPECT_EQ(master()->locker, lock);

    // The code read when the lock came up still opens it.
    unlockWith(QStringLiteral("1234"));
}

// The reply ends on the platform's thread: were it to own the screen, the screen and its views
// could be destroyed there.
TEST_F(FingerprintUnlockTest, TheReplyHoldsTheScreenOnlyWeakly) {
    launchLocked(true);
    ASSERT_EQ(fingerprint.script->replies.size(), 1u);
    const std::weak_ptr<PasscodeViewController> screen = lock;
    lock.reset();
    unlockWith(QStringLiteral("1234"));
    EXPECT_TRUE(screen.expired()) << "the pending reply keeps the lock screen alive";

    fingerprint.answerLast(true);
    MainQueue::drain();
    EXPECT_EQ(master()->locker, nullptr);
    EXPECT_EQ(master()->presentedViewController(), nullptr);
}

} // namespace
