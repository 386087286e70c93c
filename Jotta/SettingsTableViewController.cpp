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
    readPasscode({});

    if (const auto biometricsCell = cellShownFor(biometricsRow()))
        biometricsCell->setAccessoryType(defaults().boolForKey(biometricsKey)
                                             ? UITableViewCellAccessoryType::Checkmark
                                             : UITableViewCellAccessoryType::None);

    const auto timeCell = cellShownFor(passcodeTimeRow());
    const NSInteger minutes = storedPasscodeTime();
    if (timeCell && timeCell->detailTextLabel())
        timeCell->detailTextLabel()->setText(passcodeTimeText(minutes));
}

// Each read replaces the answer of the one before; an answer that comes after a newer read has
// started is dropped.
void SettingsTableViewController::readPasscode(std::function<void()> then) {
    const unsigned read = ++reads_;
    passcodeState_ = PasscodeState::reading;
    tapPending_ = static_cast<bool>(then);
    const bool answered =
        readPasscodeStoreWithoutWaiting([weakSelf = std::weak_ptr(retainSelf(this)), read,
                                         then = std::move(then)](const PasscodeReading& reading) {
            auto self = weakSelf.lock();
            if (!self || self->reads_ != read) return;
            self->passcode_ = reading.passcode();
            self->passcodeState_ = !reading.answered ? PasscodeState::unavailable
                                   : self->passcode_ ? PasscodeState::on
                                                     : PasscodeState::off;
            self->showPasscodeState();
            self->tapPending_ = false;
            if (then) then();
        });
    if (!answered) showPasscodeState();
}

void SettingsTableViewController::showPasscodeState() {
    const auto cell = cellShownFor(passcodeRow());
    if (!cell || !cell->detailTextLabel()) return;
    NSString text;
    switch (passcodeState_) {
    case PasscodeState::reading:
        text = QStringLiteral("Checking\u2026");
        break;
    case PasscodeState::off:
        text = QStringLiteral("Off");
        break;
    case PasscodeState::on:
        text = QStringLiteral("On");
        break;
    case PasscodeState::unavailable:
        text = QStringLiteral("Unavailable");
        break;
    }
    cell->detailTextLabel()->setText(text);
}

// The screen is the root of the navigation controller that was presented; closing it closes both.
void SettingsTableViewController::doneTapped() {
    if (const auto navigation = navigationController()) {
        navigation->dismissViewControllerAnimated(true, {});
        return;
    }
    dismissViewControllerAnimated(true, {});
}

// Pushes the screen for what the store holds now; nothing while it cannot be read, where a new
// passcode could overwrite one that is set.
void SettingsTableViewController::togglePasscode() {
    if (tapPending_) return;
    readPasscode([this] {
        if (passcodeState_ != PasscodeState::on && passcodeState_ != PasscodeState::off) return;
        pushLockScreen();
    });
}

void SettingsTableViewController::pushLockScreen() {
    const auto lockScreen = makeLockScreen();
    const std::optional<NSString> passcode = passcode_;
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
    storePasscodeWithoutWaiting(
        QStringLiteral("0"), [weakSelf = std::weak_ptr(retainSelf(this)),
                              weakScreen = std::weak_ptr(lockScreen)](bool stored) {
            if (auto self = weakSelf.lock())
                self->passcodeStored(weakScreen, stored,
                                     QStringLiteral("The passcode could not be turned off"));
        });
}

// The lock screen stays checking, its keys inert, until the store has answered.
void SettingsTableViewController::passcodeStored(
    const std::weak_ptr<PasscodeViewController>& lockScreen, bool stored, const NSString& failure) {
    if (lockScreen.lock()) navigationController()->popToViewController(retainSelf(this), true);
    refreshRows();
    if (!stored) reportPasscodeNotStored(failure);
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
    storePasscodeWithoutWaiting(
        lockScreen->enteredCode, [weakSelf = std::weak_ptr(retainSelf(this)),
                                  weakScreen = std::weak_ptr(lockScreen)](bool stored) {
            if (auto self = weakSelf.lock())
                self->passcodeStored(weakScreen, stored,
                                     QStringLiteral("The passcode could not be set"));
        });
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

// Needs to know whether a passcode is set: while the store cannot be read, nothing changes.
void SettingsTableViewController::toggleBiometrics() {
    switch (passcodeState_) {
    case PasscodeState::reading:
    case PasscodeState::unavailable:
        return;
    case PasscodeState::on:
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
        return;
    case PasscodeState::off: {
        auto alert = UIAlertController::alertControllerWithTitle(
            QStringLiteral("Set a Passcode first"), std::nullopt, UIAlertControllerStyle::Alert);
        alert->addAction(
            UIAlertAction::actionWithTitle(QStringLiteral("OK"), UIAlertActionStyle::Default));
        presentViewController(alert, true, {});
        return;
    }
    }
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
        if (!tapPending_) readPasscode([this] { toggleBiometrics(); });
    } else if (indexPath.row == passcodeTimeRow().row) {
        choosePasscodeTime();
    }

    if (cell) cell->setSelected(false, true);
}
