#pragma once
#include "Helpers.h"

class PasscodeViewController;

// Passcode on or off, fingerprint unlock, and the passcode time.
class SettingsTableViewController : public UITableViewController {
public:
    SettingsTableViewController() = default;

    void refreshRows();
    void doneTapped();
    std::optional<NSString> previousEnteredPasscode;
    void togglePasscode();
    void choosePasscodeTime();
    void confirmTurnOff(const std::shared_ptr<PasscodeViewController>& lockScreen,
                        const NSString& code);
    void confirmNewPasscode(const std::shared_ptr<PasscodeViewController>& lockScreen);
    void setPasscodeTime(NSInteger minutes);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView,
                                          const NSIndexPath& indexPath) override;

private:
    std::shared_ptr<UITableViewCell> cellShownFor(const NSIndexPath& path);
    void reportPasscodeNotStored(const NSString& title);
    // The store is read without holding up the window. Until it has answered, and while it
    // cannot be read, the passcode row says so and no passcode is set or turned off.
    enum class PasscodeState { reading, off, on, unavailable };
    void readPasscode(std::function<void()> then);
    void pushLockScreen();
    void toggleBiometrics();
    void showPasscodeState();
    void passcodeStored(const std::weak_ptr<PasscodeViewController>& lockScreen, bool stored,
                        const NSString& failure);
    PasscodeState passcodeState_ = PasscodeState::reading;
    std::optional<NSString> passcode_;
    unsigned reads_ = 0;
    // A tap waits for the read it started: a second tap meanwhile starts nothing more.
    bool tapPending_ = false;
};

// The settings screen's rows.
const NSIndexPath& passcodeRow();
const NSIndexPath& biometricsRow();
const NSIndexPath& passcodeTimeRow();
