// Launch, state changes and activation of the application delegate.
#include "AppFixture.h"

#include "DetailViewController.h"
#include "Resources/Resources.h"

#include <AppTrackingTransparency/AppTrackingTransparency.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSUserDefaults.h>

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>
#include <csignal>
#include <limits>
#include <thread>

namespace {

using ShellTest = AppFixture;

TEST(LaunchTest, SetsTheStoreAndHandsTheListItsContextBeforeAnyScreenLoads) {
    JottaRegisterResources();
    auto delegate = std::make_shared<AppDelegate>();
    auto storyboard = UIStoryboard::storyboardWithName(NSBundle::mainBundle().mainStoryboardFile());
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(storyboard->instantiateInitialViewController());
    delegate->setWindow(window);

    EXPECT_TRUE(delegate->applicationDidFinishLaunchingWithOptions(
        UIApplication::sharedApplication(), nullptr));

    auto split = objc_cast<UISplitViewController>(window->rootViewController());
    ASSERT_TRUE(split);
    auto navigation = objc_cast<UINavigationController>(split->viewControllers().at(0));
    ASSERT_TRUE(navigation);
    auto master = objc_cast<MasterViewController>(navigation->topViewController());
    ASSERT_TRUE(master);
    ASSERT_TRUE(sharedContext);
    EXPECT_EQ(sharedContext, delegate->persistentContainer()->viewContext());
    EXPECT_EQ(master->managedObjectContext, sharedContext);
    EXPECT_FALSE(master->isViewLoaded()) << "the launch opens no screen itself";
    EXPECT_EQ(currentMaster, nullptr);
    EXPECT_EQ(split->delegate(), delegate);
    EXPECT_EQ(split->preferredDisplayMode(), UISplitViewControllerDisplayMode::AllVisible);
    EXPECT_EQ(UINavigationBar::appearance().tintColor(), accentColorDark());

    sharedContext.reset();
}

TEST(LaunchDeathTest, ARootThatIsNoSplitViewStopsTheLaunch) {
    EXPECT_EXIT(
        {
            JottaRegisterResources();
            auto delegate = std::make_shared<AppDelegate>();
            auto window = std::make_shared<UIWindow>();
            window->setRootViewController(std::make_shared<UIViewController>());
            delegate->setWindow(window);
            delegate->applicationDidFinishLaunchingWithOptions(UIApplication::sharedApplication(),
                                                               nullptr);
        },
        ::testing::KilledBySignal(SIGABRT), "split view");
}

TEST_F(ShellTest, WindowShowsTheListWithAnEmptyEditorBesideIt) {
    ASSERT_TRUE(master());
    EXPECT_TRUE(master()->isViewLoaded());
    EXPECT_FALSE(splitView()->isCollapsed());
    auto detailNavigation = objc_cast<UINavigationController>(splitView()->viewControllers().at(1));
    ASSERT_TRUE(detailNavigation);
    auto editor = objc_cast<DetailViewController>(detailNavigation->topViewController());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->note, nullptr);
}

TEST_F(ShellTest, TypingAtLaunchGoesIntoANewNoteThatTheNextSavePointStores) {
    auto editorColumn = objc_cast<UINavigationController>(splitView()->viewControllers().at(1));
    ASSERT_TRUE(editorColumn);
    auto editor = objc_cast<DetailViewController>(editorColumn->topViewController());
    ASSERT_TRUE(editor);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus) << "something takes the keyboard at launch";

    QTest::keyClicks(focus, QStringLiteral("first words"));
    ASSERT_TRUE(editor->note) << "typed into " << qPrintable(focus->accessibleName());
    EXPECT_EQ(editor->note->body(), QStringLiteral("first words"));
    drainMainQueue();
    EXPECT_EQ(rowTitles(), std::vector<NSString>{QStringLiteral("first words")});

    application().transitionTo(UIApplicationState::Inactive);
    EXPECT_EQ(storedBodies(),
              (std::vector<std::optional<NSString>>{QStringLiteral("first words")}));
}

TEST_F(ShellTest, ResigningActiveStoresPendingChanges) {
    auto note = addNote(QStringLiteral("Buy milk"));
    ASSERT_TRUE(sharedContext->hasChanges());

    application().transitionTo(UIApplicationState::Inactive);

    EXPECT_FALSE(sharedContext->hasChanges());
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{QStringLiteral("Buy milk")}));
}

TEST_F(ShellTest, ResigningActiveWithoutChangesWritesNothing) {
    application().transitionTo(UIApplicationState::Inactive);
    const QDateTime before = QFileInfo(storePath()).lastModified();
    const qint64 size = QFileInfo(storePath() + QStringLiteral("-wal")).size();

    application().transitionTo(UIApplicationState::Active);
    application().transitionTo(UIApplicationState::Inactive);

    EXPECT_EQ(QFileInfo(storePath()).lastModified(), before);
    EXPECT_EQ(QFileInfo(storePath() + QStringLiteral("-wal")).size(), size);
}

TEST_F(ShellTest, BackgroundAndForegroundLeaveChangesPendingAndTerminationSavesThem) {
    application().transitionTo(UIApplicationState::Inactive);
    addNote(QStringLiteral("typed while inactive"));
    delegate->applicationDidEnterBackground(application());
    delegate->applicationWillEnterForeground(application());
    EXPECT_TRUE(sharedContext->hasChanges());
    delegate->applicationWillTerminate(application());
    EXPECT_FALSE(sharedContext->hasChanges());
    EXPECT_EQ(storedBodies(),
              (std::vector<std::optional<NSString>>{QStringLiteral("typed while inactive")}));
}

TEST_F(ShellTest, NeverTakesTheCollapseOver) {
    auto split = splitView();
    EXPECT_FALSE(
        delegate->splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(
            *split, split->viewControllers().at(1), split->viewControllers().at(0)));
}

TEST_F(ShellTest, RegistersDefaultsWithoutWritingThem) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("passcode")), QStringLiteral("0"));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("isUseBiometrics")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("passcodeTime")), 30);
    EXPECT_FLOAT_EQ(defaults.floatForKey(QStringLiteral("noteFontSize")), 10.0f);

    const auto stored = defaults.storedValues();
    for (const char* key : {"passcode", "isUseBiometrics", "passcodeTime", "noteFontSize"})
        EXPECT_EQ(stored.count(QLatin1String(key)), 0u) << key;
    QFile file(defaults.path());
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray contents = file.readAll();
        for (const char* key : {"isUseBiometrics", "passcodeTime", "noteFontSize"})
            EXPECT_FALSE(contents.contains(key)) << key;
    }
}

TEST_F(ShellTest, StoredPreferencesWinOverTheDefaults) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setIntegerForKey(5, QStringLiteral("passcodeTime"));
    defaults.setFloatForKey(26.0f, QStringLiteral("noteFontSize"));
    registerDefaults();
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("passcodeTime")), 5);
    EXPECT_FLOAT_EQ(defaults.floatForKey(QStringLiteral("noteFontSize")), 26.0f);
}

// What a hand-edited preferences file may hold, and what the application reads from it: every
// number as it stands, and the default only for what cannot be used at all.
TEST_F(ShellTest, PreferencesReadAsStoredUnlessTheyCannotBeUsed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::optional<NSPropertyValue> stored; // none: nothing stored
        CGFloat fontSize;
        NSInteger passcodeTime;
    };
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, 10.0, 30},
        {"smallest offered time, small size", 1LL, 1.0, 1},
        {"largest offered time", 480LL, 480.0, 480},
        {"a time between the offered ones", 59LL, 59.0, 59},
        {"zero", 0LL, 0.0, 0},
        {"negative", -5LL, -5.0, -5},
        {"largest size of the pinch", 150.0f, 150.0, 150},
        {"beyond the pinch's sizes, a fraction", 200.5f, 200.5, 200},
        {"largest size that draws", 49151.0f, 49151.0, 49151},
        {"smallest size that cannot be drawn", 49152.0f, 10.0, 49152},
        {"within NSInteger, far beyond any size", 1e18, 10.0, 1000000000000000000},
        {"beyond float and NSInteger", 1e300, 10.0, 30},
        {"not a number", nan, 10.0, 30},
        {"infinity", infinity, 10.0, 30},
        {"minus infinity", -infinity, 10.0, 30},
        {"a Boolean", true, 1.0, 1},
        {"text of a number", QStringLiteral("60"), 60.0, 60},
        {"text of no number", QStringLiteral("big"), 10.0, 30},
        {"a date", NSDate(1.7e9), 10.0, 30},
    };
    auto& defaults = NSUserDefaults::standardUserDefaults();
    for (const auto& c : cases) {
        for (const char* key : {"noteFontSize", "passcodeTime"}) {
            if (c.stored)
                defaults.setObjectForKey(*c.stored, QLatin1String(key));
            else
                defaults.removeObjectForKey(QLatin1String(key));
        }
        EXPECT_DOUBLE_EQ(storedNoteFontSize(), c.fontSize) << c.name;
        EXPECT_EQ(storedPasscodeTime(), c.passcodeTime) << c.name;
    }
}

TEST(ColourTest, AccentColoursDifferOnlyInBrightnessAndAreMadeOnce) {
    EXPECT_EQ(accentColor(), accentColor());
    EXPECT_EQ(accentColorDark(), accentColorDark());
    double r, g, b, a;
    accentColor()->getRed(&r, &g, &b, &a);
    EXPECT_NEAR(r, 0.37, 0.005);
    EXPECT_NEAR(g, 0.769, 0.005);
    EXPECT_NEAR(b, 1.0, 0.005);
    EXPECT_DOUBLE_EQ(a, 1.0);
    accentColorDark()->getRed(&r, &g, &b, &a);
    EXPECT_NEAR(r, 0.3145, 0.005);
    EXPECT_NEAR(g, 0.65365, 0.005);
    EXPECT_NEAR(b, 0.85, 0.005);
}

// MARK: - Activation

TEST_F(ShellTest, EachActivationAsksForTrackingAndMakesTheLockDecisionAtOnce) {
    const int before = ATTrackingManager::requestCount();
    application().transitionTo(UIApplicationState::Inactive);
    application().transitionTo(UIApplicationState::Active);
    application().transitionTo(UIApplicationState::Inactive);
    application().transitionTo(UIApplicationState::Active);
    EXPECT_EQ(ATTrackingManager::requestCount() - before, 2);
}

TEST(ActivationTest, BeforeAnyListHasLoadedOnlyTrackingIsAsked) {
    ASSERT_EQ(currentMaster, nullptr);
    auto delegate = std::make_shared<AppDelegate>();
    const int before = ATTrackingManager::requestCount();
    delegate->applicationDidBecomeActive(UIApplication::sharedApplication());
    EXPECT_EQ(ATTrackingManager::requestCount() - before, 1);
    // The answer's thread only hands it to the main queue: it never holds the delegate there.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(delegate->didLoadAds());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            MainQueue::drain();
            return delegate->didLoadAds();
        },
        5000))
        << "no tracking answer";
}

TEST(ActivationTest, ConcurrentTrackingAnswersStartTheAdvertisingSdkOnce) {
    JottaRegisterResources();
    auto& ads = AdService::sharedInstance();
    ads.resetForTesting();
    auto delegate = std::make_shared<AppDelegate>();

    std::vector<std::thread> answers;
    for (int i = 0; i < 16; ++i)
        answers.emplace_back([delegate] {
            delegate->startAdsIfNeeded(ATTrackingManagerAuthorizationStatus::Denied);
        });
    for (auto& answer : answers)
        answer.join();

    EXPECT_TRUE(delegate->didLoadAds());
    EXPECT_EQ(ads.startWithCompletionCount(), 1);
    MainQueue::drain(); // the start's completion arrives on the main queue
    EXPECT_EQ(ads.startCount(), 2) << "the completion starts it once more, without a completion";
    EXPECT_EQ(ads.startWithCompletionCount(), 1);
    const auto devices = ads.requestConfiguration().testDeviceIdentifiers();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0], adSimulatorDeviceIdentifier);
    const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    EXPECT_TRUE(hex32.match(devices[1]).hasMatch()) << qPrintable(devices[1]);
    EXPECT_TRUE(hex32.match(devices[2]).hasMatch()) << qPrintable(devices[2]);

    delegate->startAdsIfNeeded(ATTrackingManagerAuthorizationStatus::Authorized);
    MainQueue::drain();
    EXPECT_EQ(ads.startCount(), 2) << "a later answer starts nothing";
}

} // namespace
