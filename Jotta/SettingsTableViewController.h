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
};

// The settings screen's rows.
const NSIndexPath& passcodeRow();
const NSIndexPath& biometricsRow();
const NSIndexPath& passcodeTimeRow();
