// The keyboard tracker: what each system notification reports to the listener.
#include "Helpers.h"

#include <Foundation/NSNotificationCenter.h>
#include <gtest/gtest.h>

namespace {

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        UIScreen::mainScreen().boundsOverride = CGRectMake(0, 0, 1280, 800);
        sharedKeyboard().listener = [this](const ZLKeyboardNotification& n) {
            reports.push_back(n);
        };
    }
    void TearDown() override {
        sharedKeyboard().listener = nullptr;
        UIScreen::mainScreen().boundsOverride.reset();
    }
    static void post(const NSString& name, std::optional<id> endFrame) {
        std::shared_ptr<NSDictionary> info;
        if (endFrame)
            info = std::make_shared<NSDictionary>(
                NSDictionary{{UIKeyboardFrameEndUserInfoKey, *endFrame}});
        NSNotificationCenter::defaultCenter().postNotificationName(name, nullptr, info);
    }
    static id frame(CGFloat y) { return NSValue::valueWithCGRect(CGRectMake(0, y, 1280, 300)); }

    std::vector<ZLKeyboardNotification> reports;
};

TEST_F(KeyboardTest, DidShowReportsNothing) {
    post(UIKeyboardDidShowNotification, frame(500));
    EXPECT_TRUE(reports.empty());
}

TEST_F(KeyboardTest, DidHideReportsHiddenEvenWithoutUserInformation) {
    post(UIKeyboardDidHideNotification, std::nullopt);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].isShown);
    EXPECT_EQ(reports[0].frame, CGRectZero);
}

TEST_F(KeyboardTest, FrameChangesAreShownOnlyAboveTheScreensBottom) {
    struct Case {
        const char* name;
        CGFloat y;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"at the bottom edge", 800, false},
        {"one point above it", 799, true},
        {"below the screen", 900, false},
        {"half on screen", 600, true},
    };
    for (const auto& c : cases) {
        reports.clear();
        post(UIKeyboardWillChangeFrameNotification, frame(c.y));
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].isShown, c.shown) << c.name;
        EXPECT_EQ(reports[0].frame, c.shown ? CGRectMake(0, c.y, 1280, 300) : CGRectZero) << c.name;
    }
}

TEST_F(KeyboardTest, FrameChangesWithoutAnEndFrameAreIgnored) {
    post(UIKeyboardWillChangeFrameNotification, std::nullopt);
    post(UIKeyboardWillChangeFrameNotification, std::make_shared<NSObject>());
    EXPECT_TRUE(reports.empty());
}

TEST_F(KeyboardTest, HidingTwiceGivesTwoHiddenReports) {
    post(UIKeyboardWillChangeFrameNotification, frame(900));
    post(UIKeyboardDidHideNotification, std::nullopt);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[0].isShown);
    EXPECT_FALSE(reports[1].isShown);
}

TEST_F(KeyboardTest, AChangeWithNoListenerReachesNoLaterListener) {
    sharedKeyboard().listener = nullptr;
    post(UIKeyboardWillChangeFrameNotification, frame(500));
    sharedKeyboard().listener = [this](const ZLKeyboardNotification& n) { reports.push_back(n); };
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(&sharedKeyboard(), &sharedKeyboard());
}

} // namespace
