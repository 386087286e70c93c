#pragma once
#include "Helpers.h"

#include <LocalAuthentication/LocalAuthentication.h>

// The lock screen's status while it waits for a code.
inline const NSString enterPasscodeStatus = QStringLiteral("Enter Passcode");
// Its status while the passcode store cannot be read.
inline const NSString storeUnavailableStatus = QStringLiteral("Passcode store unavailable");

// The four-digit passcode screen: it collects four digits and, half a second after the fourth,
// hands them to its presenter's completion, which decides.
class PasscodeViewController : public UIViewController {
public:
    PasscodeViewController() = default;

    std::optional<NSString> correctCode;
    std::function<void()> onDidFinishEnterCode;
    NSString enteredCode;
    bool isChecking = false;
    bool allowsForgot = true;
    bool useBiometrics = false;
    // The status shown when the screen comes up.
    NSString initialStatus = enterPasscodeStatus;

    // While the presenter waits to learn whether the screen is needed, it covers what lies
    // beneath but shows no keys, takes no digits and starts no fingerprint check. Ending the wait
    // shows initialStatus and, when the screen is up, starts the fingerprint check it wants.
    void setWaitingForStore(bool waiting);
    bool isWaitingForStore() const { return waitingForStore_; }

    // After too many wrong codes: until the moment, the keys take nothing and the status counts
    // down; then the screen asks for a code again.
    void holdEntryUntil(NSDate moment);
    bool isEntryHeld() const { return heldUntil_.has_value(); }

    std::weak_ptr<UIButton> forgotCodeButton;
    std::weak_ptr<UILabel> statusLabel;
    std::weak_ptr<UILabel> codeLabel1, codeLabel2, codeLabel3, codeLabel4;
    std::weak_ptr<UIButton> codeEntry1, codeEntry2, codeEntry3, codeEntry4, codeEntry5, codeEntry6,
        codeEntry7, codeEntry8, codeEntry9;
    std::weak_ptr<UIButton> codeEntry0;
    std::weak_ptr<UIButton> codeEntryBack;

    void reset(const NSString& status, bool incorrect);
    void updateCodeLabels();
    void appendDigit(const NSString& digit);
    void checkIfComplete();
    void verifyEnteredCode();
    void tapped1(id sender);
    void tapped2(id sender);
    void tapped3(id sender);
    void tapped4(id sender);
    void tapped5(id sender);
    void tapped6(id sender);
    void tapped7(id sender);
    void tapped8(id sender);
    void tapped9(id sender);
    void tapped0(id sender);
    void tappedBack(id sender);
    void forgotTapped(id sender);

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // Fingerprint unlock. The reply comes on the platform's queue and holds the screen only
    // weakly: the screen is resolved, and released, on the main queue.
    static void biometricReply(std::weak_ptr<PasscodeViewController> screen, bool success,
                               std::shared_ptr<NSError> error);
    void finishBiometricUnlock(bool success);

    // The keyboard's digits (also on the keypad) and Backspace act as the keys on screen.
    bool handleKeyPress(int key, Qt::KeyboardModifiers modifiers);

private:
    void showKeys();
    void startBiometricUnlock();
    void showHold();
    bool waitingForStore_ = false;
    std::optional<NSDate> heldUntil_;
    unsigned holdTicks_ = 0;
    bool appeared_ = false;
};

// A new passcode screen from the storyboard "Security", titled "Enter Passcode" and offering
// "Forgot Passcode?"; the settings screen retitles it and takes the offer away.
std::shared_ptr<PasscodeViewController> makeLockScreen();

void styleDigitButton(UIButton& button);
void styleCodeLabel(UILabel& label);

// A new authentication context for one fingerprint attempt.
std::shared_ptr<LAContext> makeAuthenticationContext();
// Replaces what makeAuthenticationContext() makes (tests); an empty maker restores the platform's.
void setAuthenticationContextMaker(std::function<std::shared_ptr<LAContext>()> maker);
