#pragma once
// The launched application with a passcode arranged before its launch.
#include "LockTestSupport.h"

#include <AppFixture.h>
#include <Foundation/NSUserDefaults.h>
#include <TestSupport.h>

#include <QThreadPool>

class LockedAppTest : public AppFixture {
protected:
    void SetUp() override { useFileKeychain(); }

    // The tracking answer arrives on a worker thread and posts to the main queue; let it land
    // before the fixture empties the queue, or it outlives the application at exit.
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();
        AppFixture::TearDown();
    }

    // Stores the passcode (none: nothing stored), then launches: the first activation decides.
    void launchWithPasscode(const std::optional<NSString>& passcode) {
        if (passcode) storePasscode(*passcode);
        launch();
        MainQueue::drain();
    }

    // The application leaves the foreground and comes back.
    void reactivate() {
        application().transitionTo(UIApplicationState::Background);
        application().transitionTo(UIApplicationState::Active);
        MainQueue::drain();
    }

    // Types the code on the lock that is up and waits until it has gone.
    void unlockWith(const NSString& code) {
        auto lock = master()->locker;
        ASSERT_TRUE(lock) << "no lock is up";
        enterCode(*lock, code);
        MainQueue::advance(UIViewController::animationDuration);
        ASSERT_EQ(master()->locker, nullptr);
    }
};
