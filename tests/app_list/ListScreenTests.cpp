// The list screen: what it builds, what it does when it comes on screen, and its buttons.
#include "AppFixture.h"

#include "DetailViewController.h"

#include <Foundation/NSBundle.h>
#include <Foundation/NSUserDefaults.h>
#include <StoreKit/StoreKit.h>

namespace {

using ListScreenTest = AppFixture;

const NSString askedKey = QStringLiteral("keyReviewAsked");
const NSString initDateKey = QStringLiteral("keyReviewInitDate");

TEST_F(ListScreenTest, LoadingBuildsTheSearchBarButtonsAndTitle) {
    EXPECT_EQ(currentMaster, master());
    EXPECT_EQ(master()->title(), QStringLiteral("notes"));
    ASSERT_TRUE(master()->searchBar);
    EXPECT_EQ(table()->tableHeaderView(), master()->searchBar);
    EXPECT_EQ(master()->searchBar->tintColor(), accentColorDark());
    EXPECT_EQ(table()->contentInset(), (UIEdgeInsets{0, 0, 100, 0}));
    auto item = master()->navigationItem();
    ASSERT_TRUE(item->rightBarButtonItem());
    EXPECT_EQ(item->rightBarButtonItem()->systemItem(), UIBarButtonSystemItem::Add);
    ASSERT_TRUE(item->leftBarButtonItem());
    EXPECT_EQ(item->leftBarButtonItem()->title(), QStringLiteral("\u2699\uFE0F"));
    auto titleView = objc_cast<UIImageView>(item->titleView());
    ASSERT_TRUE(titleView);
    ASSERT_TRUE(titleView->image());
    EXPECT_FALSE(titleView->image()->qImage().isNull());
    EXPECT_TRUE(titleView->isUserInteractionEnabled());
}

struct ReviewCase {
    const char* name;
    std::optional<NSPropertyValue> initDate; // relative dates are offsets from now, in seconds
    bool asked;
    const char* output;
    bool requests;
};

TEST_F(ListScreenTest, ReviewRequestWaitsFiveHoursAndIsMadeOnce) {
    const NSTimeInterval now = testClock().now();
    const std::vector<ReviewCase> cases = {
        {"empty preferences", std::nullopt, false, "rate interval: 0.0\n", false},
        {"exactly five hours", NSDate(now - 18000), false, "rate interval: 18000.0\n", false},
        {"less than five hours", NSDate(now - 60), false, "rate interval: 60.0\n", false},
        {"more than five hours", NSDate(now - 18001), false, "rate interval: 18001.0\n", true},
        {"six hours in the future", NSDate(now + 21600), false, "rate interval: 21600.0\n", true},
        {"not a date", NSPropertyValue(QStringLiteral("yesterday")), false, "rate interval: 0.0\n",
         false},
        {"asked already", std::nullopt, true, "", false},
    };
    auto& defaults = NSUserDefaults::standardUserDefaults();
    for (const auto& c : cases) {
        defaults.removeObjectForKey(initDateKey);
        defaults.removeObjectForKey(askedKey);
        if (c.initDate) defaults.setObjectForKey(*c.initDate, initDateKey);
        if (c.asked) defaults.setBoolForKey(true, askedKey);
        const auto storedBefore = defaults.storedValues();
        SKStoreReviewController::resetRequestCount();

        ::testing::internal::CaptureStdout();
        master()->viewWillAppear(false);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output) << c.name;

        EXPECT_EQ(SKStoreReviewController::requestCount(), c.requests ? 1 : 0) << c.name;
        EXPECT_EQ(defaults.boolForKey(askedKey), c.asked || c.requests) << c.name;
        if (c.asked) {
            EXPECT_EQ(defaults.storedValues(), storedBefore) << c.name;
            continue;
        }
        const auto initDate = defaults.objectForKey(initDateKey);
        ASSERT_TRUE(initDate && std::holds_alternative<NSDate>(*initDate)) << c.name;
        const bool keptDate = c.initDate && std::holds_alternative<NSDate>(*c.initDate);
        EXPECT_EQ(std::get<NSDate>(*initDate),
                  keptDate ? std::get<NSDate>(*c.initDate) : NSDate(now))
            << c.name;
    }
}

TEST_F(ListScreenTest, AfterTheRequestLaterAppearancesAreSilent) {
    testClock().advance(18000.5);
    ::testing::internal::CaptureStdout();
    master()->viewWillAppear(false);
    master()->viewWillAppear(false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "rate interval: 18000.5\n");
}

TEST_F(ListScreenTest, ComingOnScreenSavesPendingChanges) {
    addNote(QStringLiteral("unsaved"));
    master()->viewDidAppear(false);
    EXPECT_FALSE(sharedContext->hasChanges());
}

TEST_F(ListScreenTest, SelectionIsClearedOnAppearanceOnlyWhileCollapsed) {
    addNotesNewestFirst({QStringLiteral("a"), QStringLiteral("b")});
    table()->selectRowAtIndexPath(NSIndexPath{0, 1}, false);
    master()->viewWillAppear(false);
    EXPECT_EQ(table()->indexPathForSelectedRow(), (NSIndexPath{0, 1}));

    window->setFrame(CGRectMake(0, 0, 400, 700));
    splitView()->updateForWidth(400);
    ASSERT_TRUE(splitView()->isCollapsed());
    table()->selectRowAtIndexPath(NSIndexPath{0, 1}, false);
    master()->viewWillAppear(false);
    EXPECT_FALSE(table()->indexPathForSelectedRow().has_value());
}

TEST_F(ListScreenTest, AddButtonOpensANewUnsavedNoteInTheEditor) {
    save();
    master()->navigationItem()->rightBarButtonItem()->sendAction();
    drainMainQueue();

    auto navigation = objc_cast<UINavigationController>(splitView()->viewControllers().at(1));
    ASSERT_TRUE(navigation);
    auto editor = objc_cast<DetailViewController>(navigation->topViewController());
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->note);
    EXPECT_EQ(editor->note->body(), QStringLiteral(""));
    EXPECT_TRUE(editor->note->isInserted());
    EXPECT_TRUE(sharedContext->hasChanges() || editor->note->isInserted());
    EXPECT_EQ(editor->navigationItem()->leftBarButtonItem(), splitView()->displayModeButtonItem());
    EXPECT_TRUE(editor->navigationItem()->leftItemsSupplementBackButton());
}

TEST_F(ListScreenTest, SettingsOpenAsAFormSheetOnThePadIdiomAndFullScreenElsewhere) {
    for (auto idiom : {UIUserInterfaceIdiom::Pad, UIUserInterfaceIdiom::Phone}) {
        UIDevice::currentDevice().idiom = idiom;
        master()->settingsTapped(nullptr);
        auto settings = master()->presentedViewController();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->modalPresentationStyle(), idiom == UIUserInterfaceIdiom::Pad
                                                          ? UIModalPresentationStyle::FormSheet
                                                          : UIModalPresentationStyle::FullScreen);
        master()->dismissViewControllerAnimated(false, {});
        MainQueue::advance(1);
    }
    UIDevice::currentDevice().idiom = UIUserInterfaceIdiom::Pad;
}

TEST_F(ListScreenTest, TitleImageOpensTheDeveloperPage) {
    std::vector<QUrl> opened;
    application().urlOpener = [&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    master()->titleTapped();
    application().urlOpener = nullptr;
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("https"));
    EXPECT_EQ(opened[0].toString(),
              NSBundle::mainBundle()
                  .objectForInfoDictionaryKey(QStringLiteral("JottaDeveloperPageURL"))
                  .toString());
}

} // namespace
