// The lock screen on its own: entry, correction, the delayed hand-over to the presenter, resets
// and the keyboard.
#include "LockTestSupport.h"
#include "Resources/Resources.h"

#include <TestSupport.h>
#include <UIKit/UIApplication.h>

#include <QTest>

namespace {

class LockScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        JottaRegisterResources();
        useFileKeychain();
        window = std::make_shared<UIWindow>();
        window->setFrame(CGRectMake(0, 0, 1024, 768));
        host = std::make_shared<UIViewController>();
        window->setRootViewController(host);
        window->makeKeyAndVisible();
        screen = makeScreen();
    }

    void TearDown() override {
        if (window->widget()) window->widget()->hide();
        MainQueue::discardAll();
    }

    static std::shared_ptr<PasscodeViewController> makeScreen() {
        return objc_cast<PasscodeViewController>(
            securityStoryboard()->instantiateViewControllerWithIdentifier("Passcode"));
    }

    // Presents the screen as the lock does, with a completion that counts its calls.
    void show(const NSString& title = QStringLiteral("Enter Passcode")) {
        ASSERT_TRUE(screen);
        screen->setTitle(title);
        // The screen calls its completion, so it is alive whenever the completion runs.
        screen->onDidFinishEnterCode = [this, shown = screen.get()] {
            ++completions;
            codesHandedOver.push_back(shown->enteredCode);
        };
        host->presentViewController(screen, false, {});
        MainQueue::drain();
    }

    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIViewController> host;
    std::shared_ptr<PasscodeViewController> screen;
    int completions = 0;
    std::vector<NSString> codesHandedOver;
};

TEST_F(LockScreenTest, FirstResetAsksForThePasscodeWhateverTheTitle) {
    for (const char* title : {"Enter Passcode", "Set Passcode", "Turn Passcode Off"}) {
        SCOPED_TRACE(title);
        auto fresh = makeScreen();
        fresh->setTitle(QString::fromUtf8(title));
        fresh->view();
        EXPECT_EQ(statusText(*fresh), "Enter Passcode");
        EXPECT_EQ(boxesText(*fresh), "");
        EXPECT_FALSE(fresh->isChecking);
        EXPECT_EQ(fresh->enteredCode, "");
    }
}

TEST_F(LockScreenTest, SceneUsesTheFullWindowAndConnectsEveryOutlet) {
    EXPECT_EQ(screen->modalPresentationStyle(), UIModalPresentationStyle::FullScreen);
    screen->view();
    EXPECT_TRUE(
        screen->forgotCodeButton.lock() && screen->statusLabel.lock() &&
        screen->codeLabel1.lock() && screen->codeLabel2.lock() && screen->codeLabel3.lock() &&
        screen->codeLabel4.lock() && screen->codeEntry0.lock() && screen->codeEntry1.lock() &&
        screen->codeEntry2.lock() && screen->codeEntry3.lock() && screen->codeEntry4.lock() &&
        screen->codeEntry5.lock() && screen->codeEntry6.lock() && screen->codeEntry7.lock() &&
        screen->codeEntry8.lock() && screen->codeEntry9.lock() && screen->codeEntryBack.lock());
}

TEST_F(LockScreenTest, DigitsFillTheBoxesAndTheFourthHandsTheCodeOverHalfASecondLater) {
    show();
    tapDigits(*screen, "397");
    EXPECT_EQ(boxesText(*screen), "•••");
    EXPECT_EQ(statusText(*screen), "Enter Passcode");
    EXPECT_FALSE(screen->isChecking);

    tapDigits(*screen, "0");
    EXPECT_TRUE(screen->isChecking);
    EXPECT_EQ(statusText(*screen), "Checking...");
    EXPECT_EQ(boxesText(*screen), "••••");
    MainQueue::advance(0.49);
    EXPECT_EQ(completions, 0);
    MainQueue::advance(0.01);
    ASSERT_EQ(completions, 1);
    EXPECT_EQ(codesHandedOver.front(), "3970");
    // After the hand-over the screen waits for its presenter.
    EXPECT_TRUE(screen->isChecking);
    MainQueue::advance(5);
    EXPECT_EQ(completions, 1);
}

// A screen reader hears how many digits are in, never which: each box names itself.
TEST_F(LockScreenTest, TheBoxesTellHowManyDigitsAreEntered) {
    show();
    const auto names = [this] {
        QStringList all;
        for (const auto& box :
             {screen->codeLabel1, screen->codeLabel2, screen->codeLabel3, screen->codeLabel4})
            all << box.lock()->widget()->accessibleName();
        return all.join(QStringLiteral("; "));
    };
    EXPECT_EQ(names(), "Digit 1 of 4, empty; Digit 2 of 4, empty; Digit 3 of 4, empty; "
                       "Digit 4 of 4, empty");
    tapDigits(*screen, "72");
    EXPECT_EQ(names(), "Digit 1 of 4, entered; Digit 2 of 4, entered; Digit 3 of 4, empty; "
                       "Digit 4 of 4, empty");
    EXPECT_EQ(boxesText(*screen), "••") << "the boxes show bullets as before";
    tapBack(*screen);
    EXPECT_EQ(names(), "Digit 1 of 4, entered; Digit 2 of 4, empty; Digit 3 of 4, empty; "
                       "Digit 4 of 4, empty");
}

TEST_F(LockScreenTest, KeysDoNothingWhileChecking) {
    show();
    tapDigits(*screen, "1234");
    tapDigits(*screen, "5");
    tapBack(*screen);
    EXPECT_EQ(screen->enteredCode, "1234");
    EXPECT_EQ(boxesText(*screen), "••••");
    EXPECT_EQ(statusText(*screen), "Checking...");
    MainQueue::advance(0.5);
    EXPECT_EQ(completions, 1);
    tapDigits(*screen, "6");
    EXPECT_EQ(screen->enteredCode, "1234");
}

TEST_F(LockScreenTest, BackKeyRemovesTheLastDigitAndNothingWhenEmpty) {
    show();
    tapBack(*screen);
    EXPECT_EQ(screen->enteredCode, "");
    EXPECT_EQ(boxesText(*screen), "");

    tapDigits(*screen, "468");
    tapBack(*screen);
    EXPECT_EQ(screen->enteredCode, "46");
    EXPECT_EQ(boxesText(*screen), "••");
    EXPECT_EQ(statusText(*screen), "Enter Passcode");
    tapDigits(*screen, "12");
    MainQueue::advance(0.5);
    ASSERT_EQ(codesHandedOver.size(), 1u);
    EXPECT_EQ(codesHandedOver.front(), "4612");
}

TEST_F(LockScreenTest, ResetShowsIncorrectPasscodeOrTheStatusExactly) {
    struct Case {
        const char* status;
        bool incorrect;
        const char* shown;
    };
    const Case cases[] = {
        {"Enter Passcode", true, "Incorrect Passcode"},
        {"Re-enter passcode to confirm", true, "Incorrect Passcode"},
        {"Re-enter passcode to confirm", false, "Re-enter passcode to confirm"},
        {"Re-entered Passcode Incorrect", false, "Re-entered Passcode Incorrect"},
        {"", false, ""},
    };
    show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        enterCode(*screen, "1111");
        screen->reset(QString::fromUtf8(c.status), c.incorrect);
        EXPECT_EQ(statusText(*screen), QString::fromUtf8(c.shown));
        EXPECT_EQ(screen->enteredCode, "");
        EXPECT_EQ(boxesText(*screen), "");
        EXPECT_FALSE(screen->isChecking);
    }
}

TEST_F(LockScreenTest, StatusStaysIncorrectWhileTheNextCodeIsTyped) {
    show();
    enterCode(*screen, "1111");
    screen->reset("Enter Passcode", true);
    tapDigits(*screen, "123");
    EXPECT_EQ(statusText(*screen), "Incorrect Passcode");
    tapDigits(*screen, "4");
    EXPECT_EQ(statusText(*screen), "Checking...");
}

TEST_F(LockScreenTest, ForgotButtonFollowsAllowsForgotAtEachReset) {
    screen->allowsForgot = false;
    show();
    EXPECT_FALSE(forgotShown(*screen));

    screen->allowsForgot = true;
    EXPECT_FALSE(forgotShown(*screen)) << "shows only at the next reset";
    screen->reset("Enter Passcode", false);
    EXPECT_TRUE(forgotShown(*screen));

    screen->allowsForgot = false;
    screen->reset("Enter Passcode", true);
    EXPECT_FALSE(forgotShown(*screen));

    auto lock = makeScreen();
    lock->view();
    EXPECT_TRUE(forgotShown(*lock)) << "allowed by default";
    lock->forgotTapped(nullptr);
    EXPECT_EQ(statusText(*lock), "Enter Passcode");
}

TEST_F(LockScreenTest, CompletionRunsOnceEvenAfterTheScreenHasGone) {
    show();
    tapDigits(*screen, "2580");
    host->dismissViewControllerAnimated(false, {});
    std::weak_ptr<PasscodeViewController> gone = screen;
    screen.reset();
    MainQueue::drain();
    EXPECT_EQ(completions, 0);
    MainQueue::advance(0.5);
    EXPECT_EQ(completions, 1);
    MainQueue::advance(1);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(gone.expired()) << "the delayed check lets go of the screen once it has run";
}

TEST_F(LockScreenTest, WithoutACompletionTheScreenComparesWithCorrectCode) {
    // No correct code: every entry is wrong.
    host->presentViewController(screen, false, {});
    MainQueue::drain();
    enterCode(*screen, "1234");
    EXPECT_EQ(statusText(*screen), "Incorrect Passcode");
    EXPECT_FALSE(screen->isChecking);

    screen->correctCode = QStringLiteral("4321");
    enterCode(*screen, "1234");
    EXPECT_EQ(statusText(*screen), "Incorrect Passcode");

    enterCode(*screen, "4321");
    MainQueue::advance(UIViewController::animationDuration);
    EXPECT_EQ(host->presentedViewController(), nullptr) << "a matching code dismisses the screen";
    EXPECT_TRUE(screen->isChecking);
    tapDigits(*screen, "5");
    tapBack(*screen);
    EXPECT_EQ(screen->enteredCode, "4321");
}

TEST_F(LockScreenTest, KeyboardDigitsAndBackspaceActAsTheKeys) {
    show();
    QWidget* view = screen->view()->widget();
    QTest::keyClick(view, Qt::Key_7);
    QTest::keyClick(view, Qt::Key_3, Qt::KeypadModifier);
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_5, Qt::ControlModifier); // a shortcut, not a digit
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_EQ(screen->enteredCode, "7");
    EXPECT_EQ(boxesText(*screen), "•");

    // Keys reach the screen also when a key on screen has the focus.
    QTest::keyClick(screen->codeEntry5.lock()->widget(), Qt::Key_9);
    QTest::keyClick(view, Qt::Key_0, Qt::KeypadModifier);
    QTest::keyClick(view, Qt::Key_1);
    EXPECT_EQ(statusText(*screen), "Checking...");
    MainQueue::advance(0.5);
    ASSERT_EQ(codesHandedOver.size(), 1u);
    EXPECT_EQ(codesHandedOver.front(), "7901");
}

TEST_F(LockScreenTest, DigitKeysAreRoundedByTheirHeightAtLoad) {
    show();
    auto key = screen->codeEntry8.lock();
    const CGFloat height = key->frame().height();
    ASSERT_GT(height, 0);
    EXPECT_DOUBLE_EQ(key->layer().cornerRadius, height / 2);
    key->setFrame(CGRectMake(key->frame().origin.x, key->frame().origin.y, height * 2, height * 2));
    EXPECT_DOUBLE_EQ(key->layer().cornerRadius, height / 2);
    EXPECT_DOUBLE_EQ(screen->codeLabel1.lock()->layer().cornerRadius, 8.0);
}

} // namespace

namespace {

// Every key and the forgot button lie wholly inside the window, whatever size it was asked for,
// once the window has the minimum size the application gives it.
TEST_F(LockScreenTest, EveryKeyIsWholeInTheSmallestWindow) {
    window->setMinimumSize(passcodeSceneMinimumSize());
    show();
    screen->forgotCodeButton.lock()->setHidden(false);
    for (const CGSize asked : {CGSize{480, 430}, CGSize{200, 200}, CGSize{1100, 740}}) {
        SCOPED_TRACE(testing::Message() << asked.width << "x" << asked.height);
        window->setFrame(CGRectMake(0, 0, asked.width, asked.height));
        QApplication::processEvents();
        QWidget* top = window->widget();
        const QRect inside = top->rect();
        for (const auto& key :
             {screen->codeEntry0, screen->codeEntry1, screen->codeEntry5, screen->codeEntry9,
              screen->codeEntryBack, screen->forgotCodeButton}) {
            QWidget* w = key.lock()->widget();
            const QRect rect(w->mapTo(top, QPoint(0, 0)), w->size());
            EXPECT_TRUE(inside.contains(rect)) << qPrintable(w->accessibleName());
        }
    }
}

} // namespace
