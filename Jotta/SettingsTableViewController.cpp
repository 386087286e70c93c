#include "SettingsTableViewController.h"
#include "PasscodeViewController.h"

#include <Foundation/NSUserDefaults.h>

#include <cmath>

namespace {

const NSString biometricsKey = QStringLiteral("isUseBiometrics");
const NSString passcodeTimeKey = QStringLiteral("passcodeTime");

NSUserDefaults& defaults() {
    return NSUserDefaults::standardUserDefaults();
}

// The passcode time as row 2 shows it: whole hours from an hour on, without singular or plural.
NSString passcodeTimeText(NSInteger minutes) {
    if (minutes < 60) return NSString::number(minutes) + QStringLiteral(" Minute/s");
    const auto hours = static_cast<NSInteger>(std::trunc(static_cast<double>(minutes) / 60.0));
    return NSString::number(hours) + QStringLiteral(" Hour/s");
}

} // namespace

const NSIndexPath& passcodeRow() {
    static const NSIndexPath path = NSIndexPath::indexPathForRowInSection(0, 0);
    return path;
}

const NSIndexPath& biometricsRow() {
    static const NSIndexPath path = NSIndexPath::indexPathForRowInSection(1, 0);
    return path;
}

const NSIndexPath& passcodeTimeRow() {
    static const NSIndexPath path = NSIndexPath::indexPathForRowInSection(2, 0);
    return path;
}

// The table makes cells only for rows on screen, yet the rows are refreshed just before the screen
// comes on screen and while a pushed lock screen hides it. A static row has one cell, on screen or
// off, so that cell is the one to write.
std::shared_ptr<UITableViewCell>
SettingsTableViewController::cellShownFor(const NSIndexPath& path) {
    const auto table = tableView();
    if (auto cell = table->cellForRowAtIndexPath(path)) return cell;
    return tableViewCellForRowAtIndexPath(*table, path);
}

void SettingsTableViewController::refreshRows() {
    const auto passcodeCell = cellShownFor(passcodeRow());
    const bool hasPasscode = storedPasscode().has_value();
    if (passcodeCell && passcodeCell->detailTextLabel())
        passcodeCell->detailTextLabel()->setText(hasPasscode ? QStringLiteral("On")
                                                             : QStringLiteral("Off"));

    if (const auto biometricsCell = cellShownFor(biometricsRow()))
        biometricsCell->setAccessoryType(defaults().boolForKey(biometricsKey)
                                             ? UITableViewCellAccessoryType::Checkmark
                                             : UITableViewCellAccessoryType::None);

    const auto timeCell = cellShownFor(passcodeTimeRow());
    const NSInteger minutes = storedPasscodeTime();
    if (timeCell && timeCell->detailTextLabel())
        timeCell->detailTextLabel()->setText(passcodeTimeText(minutes));
}

// The screen is the root of the navigation controller that was presented; closing it closes both.
void SettingsTableViewController::doneTapped() {
    if (const auto navigation = navigationController()) {
        navigation->dismissViewControllerAnimated(true, {});
        return;
    }
    dismissViewControllerAnimated(true, {});
}

void SettingsTableViewController::togglePasscode() {
    const auto lockScreen = makeLockScreen();
    const std::optional<NSString> passcode = storedPasscode();
    // Weak references: the screen owns its completion, and the navigation stack owns the screen.
    const std::weak_ptr<PasscodeViewController> weakScreen = lockScreen;
    const std::weak_ptr<SettingsTableViewController> weakSelf = retainSelf(this);
    if (passcode) {
        lockScreen->setTitle(QStringLiteral("Turn Passcode Off"));
        lockScreen->allowsForgot = false;
        lockScreen->onDidFinishEnterCode = [weakSelf, weakScreen, code = *passcode] {
            auto settings = weakSelf.lock();
            auto screen = weakScreen.lock();
            if (settings && screen) settings->confirmTurnOff(screen, code);
        };
    } else {
        lockScreen->setTitle(QStringLiteral("Set Passcode"));
        lockScreen->allowsForgot = false;
        lockScreen->onDidFinishEnterCode = [weakSelf, weakScreen] {
            auto settings = weakSelf.lock();
            auto screen = weakScreen.lock();
            if (settings && screen) settings->confirmNewPasscode(screen);
        };
    }
    const auto navigation = navigationController();
    JOTTA_CHECK(navigation,
                QStringLiteral("The settings screen is not inside a navigation controller"));
    navigation->pushViewController(lockScreen, true);
}

void SettingsTableViewController::confirmTurnOff(
    const std::shared_ptr<PasscodeViewController>& lockScreen, const NSString& code) {
    if (lockScreen->enteredCode != code) {
        lockScreen->reset(QStringLiteral("Enter Passcode"), true);
        return;
    }
    const bool stored = storePasscode(QStringLiteral("0"));
    navigationController()->popToViewController(retainSelf(this), true);
    refreshRows();
    if (!stored) reportPasscodeNotStored(QStringLiteral("The passcode could not be turned off"));
}

void SettingsTableViewController::confirmNewPasscode(
    const std::shared_ptr<PasscodeViewController>& lockScreen) {
    if (!previousEnteredPasscode) {
        previousEnteredPasscode = lockScreen->enteredCode;
        lockScreen->reset(QStringLiteral("Re-enter passcode to confirm"), false);
        return;
    }
    if (lockScreen->enteredCode != *previousEnteredPasscode) {
        lockScreen->reset(QStringLiteral("Re-entered Passcode Incorrect"), false);
        return;
    }
    const bool stored = storePasscode(lockScreen->enteredCode);
    navigationController()->popToViewController(retainSelf(this), true);
    refreshRows();
    if (!stored) reportPasscodeNotStored(QStringLiteral("The passcode could not be set"));
}

// The rows show what the store holds now; the alert says why that is not what was asked for.
void SettingsTableViewController::reportPasscodeNotStored(const NSString& title) {
    auto alert = UIAlertController::alertControllerWithTitle(
        title,
        QStringLiteral("The passcode store (the desktop's keyring) refused the change or did not "
                       "answer. The passcode stays as it was."),
        UIAlertControllerStyle::Alert);
    alert->addAction(
        UIAlertAction::actionWithTitle(QStringLiteral("OK"), UIAlertActionStyle::Default));
    presentViewController(alert, true, {});
}

void SettingsTableViewController::choosePasscodeTime() {
    auto alert = UIAlertController::alertControllerWithTitle(
        QStringLiteral("Passcode Time"), std::nullopt, UIAlertControllerStyle::Alert);
    const std::pair<const char*, NSInteger> choices[] = {
        {"1 minute", 1}, {"5 minutes", 5}, {"15 minutes", 15}, {"30 minutes", 30},
        {"1 hour", 60},  {"2 hours", 120}, {"4 hours", 240},   {"8 hours", 480},
    };
    const std::weak_ptr<SettingsTableViewController> weakSelf = retainSelf(this);
    for (const auto& [title, minutes] : choices) {
        alert->addAction(UIAlertAction::actionWithTitle(QString::fromUtf8(title),
                                                        UIAlertActionStyle::Default,
                                                        [weakSelf, minutes = minutes](auto) {
                                                            if (auto settings = weakSelf.lock())
                                                                settings->setPasscodeTime(minutes);
                                                        }));
    }
    // An ordinary action listed last: closing the alert changes nothing.
    alert->addAction(
        UIAlertAction::actionWithTitle(QStringLiteral("Cancel"), UIAlertActionStyle::Default));
    presentViewController(alert, true, {});
}

void SettingsTableViewController::setPasscodeTime(NSInteger minutes) {
    defaults().setIntegerForKey(minutes, passcodeTimeKey);
    refreshRows();
}

// MARK: - Life cycle

void SettingsTableViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle(QStringLiteral("\u2699\uFE0F Settings"));
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithBarButtonSystemItem(
        UIBarButtonSystemItem::Done, selector(this, &SettingsTableViewController::doneTapped)));
}

void SettingsTableViewController::viewWillAppear(bool animated) {
    UITableViewController::viewWillAppear(animated);
    refreshRows();
}

void SettingsTableViewController::viewDidAppear(bool animated) {
    UITableViewController::viewDidAppear(animated);
    previousEnteredPasscode.reset();
}

void SettingsTableViewController::tableViewDidSelectRowAtIndexPath(UITableView& tableView,
                                                                   const NSIndexPath& indexPath) {
    const auto cell = tableView.cellForRowAtIndexPath(indexPath);
    if (indexPath.section != passcodeRow().section) return;

    if (indexPath.row == passcodeRow().row) {
        togglePasscode();
    } else if (indexPath.row == biometricsRow().row) {
        if (storedPasscode()) {
            if (defaults().boolForKey(biometricsKey)) {
                defaults().setBoolForKey(false, biometricsKey);
            } else {
                const auto context = makeAuthenticationContext();
                defaults().setBoolForKey(
                    context->canEvaluatePolicy(LAPolicy::DeviceOwnerAuthenticationWithBiometrics,
                                               nullptr),
                    biometricsKey);
            }
            refreshRows();
        } else {
            auto alert = UIAlertController::alertControllerWithTitle(
                QStringLiteral("Set a Passcode first"), std::nullopt,
                UIAlertControllerStyle::Alert);
            alert->addAction(
                UIAlertAction::actionWithTitle(QStringLiteral("OK"), UIAlertActionStyle::Default));
            presentViewController(alert, true, {});
        }
    } else if (indexPath.row == passcodeTimeRow().row) {
        choosePasscodeTime();
    }

    if (cell) cell->setSelected(false, true);
}
