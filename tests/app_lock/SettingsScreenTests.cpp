// The settings screen opened from the list: the rows, setting and turning off the passcode,
// fingerprint unlock and the passcode time.
#include "LockDecisionSupport.h"

#include "SettingsTableViewController.h"

#include <Security/Security.h>
#include <UIKit/UINavigationController.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

class SettingsScreenTest : public LockedAppTest {
protected:
    // Launches (unlocking when a passcode is stored) and opens the settings from the list.
    void openSettings(const std::optional<NSString>& passcode = std::nullopt) {
        launchWithPasscode(passcode);
        if (passcode) unlockWith(*passcode);
        showSettings();
    }

    void showSettings() {
        master()->settingsTapped(nullptr);
        MainQueue::advance(UIViewController::animationDuration);
        navigation = objc_cast<UINavigationController>(master()->presentedViewController());
        ASSERT_TRUE(navigation);
        settings = objc_cast<SettingsTableViewController>(navigation->topViewController());
        ASSERT_TRUE(settings);
    }

    // The storyboard's cell of a row, also while the row is off screen.
    std::shared_ptr<UITableViewCell> cell(const NSIndexPath& path) {
        return settings->tableViewCellForRowAtIndexPath(*settings->tableView(), path);
    }
    NSString detail(const NSIndexPath& path) {
        auto shown = cell(path);
        return shown && shown->detailTextLabel() ? shown->detailTextLabel()->text()
                                                 : QStringLiteral("<no cell>");
    }
    bool checkmark() {
        return cell(biometricsRow())->accessoryType() == UITableViewCellAccessoryType::Checkmark;
    }

    void select(const NSIndexPath& path) {
        settings->tableView()->userSelectRow(path);
        MainQueue::drain();
    }

    // Taps the passcode row and waits until the lock screen has been pushed.
    std::shared_ptr<PasscodeViewController> pushLockScreen() {
        select(passcodeRow());
        MainQueue::advance(UIViewController::animationDuration);
        auto screen = objc_cast<PasscodeViewController>(navigation->topViewController());
        EXPECT_TRUE(screen);
        return screen;
    }

    // The pushed lock screen has gone and the settings screen is on top again.
    void expectBackOnSettings() {
        MainQueue::advance(UIViewController::animationDuration);
        EXPECT_EQ(navigation->topViewController(), settings);
    }

    std::shared_ptr<UIAlertController> presentedAlert() {
        MainQueue::advance(UIViewController::animationDuration);
        return objc_cast<UIAlertController>(settings->presentedViewController());
    }

    NSUserDefaults& defaults() { return NSUserDefaults::standardUserDefaults(); }

    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<SettingsTableViewController> settings;
    FakeAuthentication fingerprint;
};

TEST_F(SettingsScreenTest, FreshPreferencesShowOffNoCheckmarkAndThirtyMinutes) {
    openSettings();
    EXPECT_EQ(settings->title(), "\u2699\uFE0F Settings");
    auto done = settings->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->systemItem(), UIBarButtonSystemItem::Done);
    EXPECT_EQ(detail(passcodeRow()), "Off");
    EXPECT_FALSE(checkmark());
    EXPECT_EQ(detail(passcodeTimeRow()), "30 Minute/s");
}

TEST_F(SettingsScreenTest, PasscodeTimeReadsInMinutesBelowAnHourAndInWholeHoursFromThere) {
    openSettings();
    // Any stored number of minutes shows as it stands, also one the choice does not offer.
    const std::pair<NSInteger, const char*> cases[] = {
        {1, "1 Minute/s"},   {5, "5 Minute/s"}, {15, "15 Minute/s"}, {30, "30 Minute/s"},
        {59, "59 Minute/s"}, {60, "1 Hour/s"},  {90, "1 Hour/s"},    {119, "1 Hour/s"},
        {120, "2 Hour/s"},   {240, "4 Hour/s"}, {480, "8 Hour/s"},   {0, "0 Minute/s"},
        {-5, "-5 Minute/s"},
    };
    for (const auto& [minutes, shown] : cases) {
        defaults().setIntegerForKey(minutes, QStringLiteral("passcodeTime"));
        settings->refreshRows();
        EXPECT_EQ(detail(passcodeTimeRow()), QString::fromUtf8(shown)) << minutes;
    }
    // Only a value that is no number shows the default.
    defaults().setObjectForKey(QStringLiteral("soon"), QStringLiteral("passcodeTime"));
    settings->refreshRows();
    EXPECT_EQ(detail(passcodeTimeRow()), "30 Minute/s");
}

TEST_F(SettingsScreenTest, NewPasscodeIsStoredOnlyWhenConfirmed) {
    defaults().setBoolForKey(true, QStringLiteral("isUseBiometrics"));
    openSettings();
    OutputWatch output;
    auto screen = pushLockScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title(), "Set Passcode");
    EXPECT_EQ(statusText(*screen), "Enter Passcode");
    EXPECT_FALSE(forgotShown(*screen));
    EXPECT_EQ(fingerprint.script->made, 0) << "no fingerprint prompt while setting a passcode";
    EXPECT_FALSE(cell(passcodeRow())->isSelected());

    enterCode(*screen, "2580");
    EXPECT_EQ(statusText(*screen), "Re-enter passcode to confirm");
    enterCode(*screen, "2581");
    EXPECT_EQ(statusText(*screen), "Re-entered Passcode Incorrect");
    EXPECT_EQ(storedPasscode(), std::nullopt);
    enterCode(*screen, "2581");
    EXPECT_EQ(statusText(*screen), "Re-entered Passcode Incorrect")
        << "still compared with the first entry";
    enterCode(*screen, "2580");
    EXPECT_EQ(storedPasscode(), "2580");
    expectBackOnSettings();
    EXPECT_EQ(detail(passcodeRow()), "On");
    EXPECT_EQ(settings->previousEnteredPasscode, std::nullopt);
    output.expectAbsent(QStringLiteral("2580"));
    EXPECT_FALSE(preferencesFileText().contains("2580"));
}

// A keychain file that cannot be read, which is never written over.
void damageKeychainFile() {
    QFile file(SecKeychainFilePath());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ damaged");
}

QByteArray keychainFileBytes() {
    QFile file(SecKeychainFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(SettingsScreenTest, APasscodeTheStoreRefusesIsReportedAndTheRowSaysTheStoreIsUnavailable) {
    openSettings();
    auto screen = pushLockScreen();
    ASSERT_TRUE(screen);
    damageKeychainFile();
    enterCode(*screen, "2580");
    enterCode(*screen, "2580");
    expectBackOnSettings();
    auto alert = presentedAlert();
    ASSERT_TRUE(alert) << "a refused passcode passed for a set one";
    EXPECT_EQ(alert->title(), "The passcode could not be set");
    EXPECT_EQ(detail(passcodeRow()), "Unavailable") << "an unreadable store is no \"Off\"";
    EXPECT_EQ(keychainFileBytes(), "{ damaged");
}

// With a passcode set, or not: while the store cannot be read, no new passcode can overwrite
// the one in force, and nothing can be turned off or on.
TEST_F(SettingsScreenTest, WhileTheStoreCannotBeReadNothingIsSetOrTurnedOff) {
    for (const bool passcodeSet : {false, true}) {
        SCOPED_TRACE(passcodeSet ? "passcode set" : "no passcode");
        const std::optional<NSString> passcode =
            passcodeSet ? std::optional(QStringLiteral("1234")) : std::nullopt;
        defaults().setBoolForKey(passcodeSet, QStringLiteral("isUseBiometrics"));
        launchWithPasscode(passcode);
        if (passcode) unlockWith(*passcode);
        damageKeychainFile();
        showSettings();
        EXPECT_EQ(detail(passcodeRow()), "Unavailable");

        const int contextsBefore = fingerprint.script->made;
        select(passcodeRow());
        MainQueue::advance(UIViewController::animationDuration);
        EXPECT_EQ(navigation->topViewController(), settings) << "a lock screen was pushed";
        select(biometricsRow());
        EXPECT_EQ(settings->presentedViewController(), nullptr);
        EXPECT_EQ(defaults().boolForKey(QStringLiteral("isUseBiometrics")), passcodeSet);
        EXPECT_EQ(fingerprint.script->made, contextsBefore);
        EXPECT_EQ(keychainFileBytes(), "{ damaged");

        // Once the store can be read again, the row follows at the next tap.
        ASSERT_TRUE(QFile::remove(SecKeychainFilePath()));
        if (passcodeSet) storePasscode(QStringLiteral("1234"));
        auto screen = pushLockScreen();
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->title(), passcodeSet ? "Turn Passcode Off" : "Set Passcode");
        EXPECT_EQ(detail(passcodeRow()), passcodeSet ? "On" : "Off");
        AppFixture::TearDown();
        QFile::remove(SecKeychainFilePath());
    }
}

TEST_F(SettingsScreenTest, BackButtonDiscardsTheFirstEntry) {
    openSettings();
    auto screen = pushLockScreen();
    enterCode(*screen, "1111");
    EXPECT_EQ(statusText(*screen), "Re-enter passcode to confirm");
    navigation->popViewControllerAnimated(true);
    expectBackOnSettings();
    EXPECT_EQ(settings->previousEnteredPasscode, std::nullopt);

    auto again = pushLockScreen();
    EXPECT_EQ(again->title(), "Set Passcode");
    enterCode(*again, "2222");
    EXPECT_EQ(statusText(*again), "Re-enter passcode to confirm");
    enterCode(*again, "2222");
    EXPECT_EQ(storedPasscode(), "2222");
}

TEST_F(SettingsScreenTest, TurningOffNeedsTheCodeAndKeepsFingerprintUnlock) {
    defaults().setBoolForKey(true, QStringLiteral("isUseBiometrics"));
    openSettings(QStringLiteral("1234"));
    EXPECT_EQ(detail(passcodeRow()), "On");
    EXPECT_TRUE(checkmark());
    const int contextsBefore = fingerprint.script->made;
    OutputWatch output;

    auto screen = pushLockScreen();
    EXPECT_EQ(screen->title(), "Turn Passcode Off");
    EXPECT_FALSE(forgotShown(*screen));
    EXPECT_EQ(fingerprint.script->made, contextsBefore)
        << "no fingerprint prompt while turning off";
    enterCode(*screen, "9999");
    EXPECT_EQ(statusText(*screen), "Incorrect Passcode");
    EXPECT_EQ(storedPasscode(), "1234");

    enterCode(*screen, "1234");
    EXPECT_EQ(storedPasscode(), std::nullopt);
    EXPECT_EQ(rawStoredPasscode(), "0");
    expectBackOnSettings();
    EXPECT_EQ(detail(passcodeRow()), "Off");
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("isUseBiometrics")));
    EXPECT_TRUE(checkmark());
    output.expectAbsent(QStringLiteral("1234"));
}

TEST_F(SettingsScreenTest, FingerprintRowWithAPasscodeAsksTheDeviceOnlyToTurnOn) {
    struct Case {
        bool before;
        bool canEvaluate;
        bool after;
        int contextsMade;
    };
    const Case cases[] = {{true, true, false, 0}, {false, true, true, 1}, {false, false, false, 1}};
    openSettings(QStringLiteral("1234"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << c.canEvaluate);
        defaults().setBoolForKey(c.before, QStringLiteral("isUseBiometrics"));
        fingerprint.script->canEvaluate = c.canEvaluate;
        fingerprint.script->made = 0;
        select(biometricsRow());
        EXPECT_EQ(defaults().boolForKey(QStringLiteral("isUseBiometrics")), c.after);
        EXPECT_EQ(fingerprint.script->made, c.contextsMade);
        EXPECT_EQ(checkmark(), c.after);
        EXPECT_FALSE(cell(biometricsRow())->isSelected());
        EXPECT_EQ(settings->presentedViewController(), nullptr);
    }
}

TEST_F(SettingsScreenTest, FingerprintRowWithoutAPasscodeAsksForOneFirst) {
    openSettings();
    select(biometricsRow());
    auto alert = presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Set a Passcode first");
    EXPECT_EQ(alert->message(), std::nullopt);
    EXPECT_EQ(alert->preferredStyle(), UIAlertControllerStyle::Alert);
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions().front()->title(), "OK");
    EXPECT_EQ(alert->actions().front()->style(), UIAlertActionStyle::Default);
    EXPECT_FALSE(defaults().storedValues().count(QStringLiteral("isUseBiometrics")));
    EXPECT_EQ(fingerprint.script->made, 0);
    EXPECT_FALSE(cell(biometricsRow())->isSelected());
    alert->tapActionWithTitle("OK");
    MainQueue::advance(UIViewController::animationDuration);
    EXPECT_EQ(settings->presentedViewController(), nullptr);
    EXPECT_FALSE(checkmark());
}

TEST_F(SettingsScreenTest, PasscodeTimeOffersEightDurationsAndCancel) {
    openSettings();
    select(passcodeTimeRow());
    auto alert = presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Passcode Time");
    EXPECT_EQ(alert->message(), std::nullopt);
    EXPECT_EQ(alert->preferredStyle(), UIAlertControllerStyle::Alert);
    std::vector<NSString> titles;
    for (const auto& action : alert->actions()) {
        titles.push_back(action->title());
        EXPECT_EQ(action->style(), UIAlertActionStyle::Default) << action->title().toStdString();
    }
    const std::vector<NSString> expected = {"1 minute",   "5 minutes", "15 minutes",
                                            "30 minutes", "1 hour",    "2 hours",
                                            "4 hours",    "8 hours",   "Cancel"};
    EXPECT_EQ(titles, expected);

    alert->tapActionWithTitle("Cancel");
    MainQueue::advance(UIViewController::animationDuration);
    EXPECT_FALSE(defaults().storedValues().count(QStringLiteral("passcodeTime")));
    EXPECT_EQ(detail(passcodeTimeRow()), "30 Minute/s");

    select(passcodeTimeRow());
    alert = presentedAlert();
    ASSERT_TRUE(alert);
    alert->tapActionWithTitle("1 hour");
    MainQueue::advance(UIViewController::animationDuration);
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("passcodeTime")), 60);
    EXPECT_EQ(detail(passcodeTimeRow()), "1 Hour/s");
}

TEST_F(SettingsScreenTest, RowsOfSectionZeroAreDeselectedAndOtherSectionsLeftAlone) {
    openSettings();
    // A screen with a fourth row and a second section, as the storyboard may add.
    auto extraRow = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default);
    auto otherSection = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default);
    settings->setStaticCells(
        {{cell(passcodeRow()), cell(biometricsRow()), cell(passcodeTimeRow()), extraRow},
         {otherSection}});
    settings->tableView()->reloadData();

    const auto table = settings->tableView();
    select({0, 3});
    EXPECT_FALSE(extraRow->isSelected());
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
    EXPECT_EQ(navigation->topViewController(), settings);
    EXPECT_EQ(settings->presentedViewController(), nullptr);

    select({1, 0});
    EXPECT_TRUE(otherSection->isSelected());
    EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{1, 0}));
    EXPECT_EQ(navigation->topViewController(), settings);
    EXPECT_EQ(settings->presentedViewController(), nullptr);

    select(passcodeTimeRow());
    EXPECT_FALSE(cell(passcodeTimeRow())->isSelected())
        << "deselected once the alert is on its way";
    EXPECT_TRUE(presentedAlert());
}

TEST_F(SettingsScreenTest, DoneClosesTheSettings) {
    openSettings();
    settings->navigationItem()->rightBarButtonItem()->sendAction();
    MainQueue::advance(UIViewController::animationDuration);
    EXPECT_EQ(master()->presentedViewController(), nullptr);
}

} // namespace
