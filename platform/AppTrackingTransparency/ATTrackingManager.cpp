#include "AppTrackingTransparency.h"

#include <Dispatch/Dispatch.h>
#include <atomic>

namespace {
std::atomic<int> requests{0};
}

void ATTrackingManager::requestTrackingAuthorizationWithCompletionHandler(
    std::function<void(ATTrackingManagerAuthorizationStatus)> handler) {
    ++requests;
    if (!handler) return;
    DispatchQueue::global().async([handler = std::move(handler)] {
        handler(ATTrackingManagerAuthorizationStatus::Restricted);
    });
}

int ATTrackingManager::requestCount() {
    return requests;
}

void ATTrackingManager::resetRequestCount() {
    requests = 0;
}
