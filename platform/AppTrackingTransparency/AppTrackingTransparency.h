#pragma once
// Tracking authorisation. This desktop has no tracking framework: every request is answered
// Restricted, as on a device where tracking is turned off.
#include <Foundation/NSObject.h>
#include <functional>

enum class ATTrackingManagerAuthorizationStatus : NSUInteger {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    Authorized = 3,
};

class ATTrackingManager {
public:
    // Calls handler once, on a background thread, with the answer.
    static void requestTrackingAuthorizationWithCompletionHandler(
        std::function<void(ATTrackingManagerAuthorizationStatus)> handler);

    // For tests: how many requests this process has made.
    static int requestCount();
    static void resetRequestCount();
};
