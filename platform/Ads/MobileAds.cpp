#include "MobileAds.h"

#include <Dispatch/Dispatch.h>

std::vector<NSString> GADRequestConfiguration::testDeviceIdentifiers() const {
    std::lock_guard lock(mutex_);
    return testDeviceIdentifiers_;
}

void GADRequestConfiguration::setTestDeviceIdentifiers(std::vector<NSString> identifiers) {
    std::lock_guard lock(mutex_);
    testDeviceIdentifiers_ = std::move(identifiers);
}

GADMobileAds& GADMobileAds::sharedInstance() {
    static GADMobileAds* instance = new GADMobileAds;
    return *instance;
}

void GADMobileAds::startWithCompletionHandler(CompletionHandler completion) {
    {
        std::lock_guard lock(mutex_);
        ++starts_;
        if (completion) ++startsWithCompletion_;
    }
    if (!completion) return;
    DispatchQueue::main().async([completion = std::move(completion)] {
        completion(std::make_shared<GADInitializationStatus>());
    });
}

int GADMobileAds::startCount() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

int GADMobileAds::startWithCompletionCount() const {
    std::lock_guard lock(mutex_);
    return startsWithCompletion_;
}

void GADMobileAds::resetForTesting() {
    {
        std::lock_guard lock(mutex_);
        starts_ = 0;
        startsWithCompletion_ = 0;
    }
    configuration_.setTestDeviceIdentifiers({});
}
