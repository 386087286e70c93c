#pragma once
// Biometric checks through the Linux fingerprint service (fprintd, on the system bus).
#include <Foundation/NSError.h>
#include <Foundation/NSObject.h>
#include <functional>
#include <memory>

enum class LAPolicy : NSInteger {
    DeviceOwnerAuthenticationWithBiometrics = 1,
    // This desktop offers no device-passcode fallback: treated as the fingerprint check.
    DeviceOwnerAuthentication = 2,
};

inline const NSString LAErrorDomain = QStringLiteral("com.apple.LocalAuthentication");

// Codes of the errors in LAErrorDomain.
enum class LAError : NSInteger {
    authenticationFailed = -1,
    userCancel = -2,
    userFallback = -3,
    systemCancel = -4,
    passcodeNotSet = -5,
    biometryNotAvailable = -6,
    biometryNotEnrolled = -7,
    biometryLockout = -8,
};

std::shared_ptr<NSError> LAErrorMake(LAError code);

// One authentication context per attempt. The two checks are virtual so that an application's
// tests can stand in a fake context.
class LAContext : public NSObject {
public:
    using Reply = std::function<void(bool success, std::shared_ptr<NSError> error)>;

    // True when a fingerprint reader exists and the current user has enrolled a finger.
    // Otherwise false, with biometryNotAvailable or biometryNotEnrolled in *error (when given).
    // Asks the fingerprint service with a short timeout.
    virtual bool canEvaluatePolicy(LAPolicy policy, std::shared_ptr<NSError>* error);

    // Starts a fingerprint check and returns at once. While it waits for a finger, a small
    // panel over the active window shows localizedReason and a "Cancel" button. reply is called
    // exactly once, never on the main thread: true on a match; false with authenticationFailed
    // (no match), userCancel (Cancel or Escape), biometryNotAvailable or systemCancel (the reader
    // went away or failed). Call it on the main thread.
    virtual void evaluatePolicy(LAPolicy policy, const QString& localizedReason, Reply reply);
};
