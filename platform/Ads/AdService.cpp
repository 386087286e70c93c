#include "AdService.h"

#include <Dispatch/Dispatch.h>

std::vector<NSString> AdRequestConfiguration::testDeviceIdentifiers() const {
    std::lock_guard lock(mutex_);
    return testDeviceIdentifiers_;
}

void AdRequestConfiguration::setTestDeviceIdentifiers(std::vector<NSString> identifiers) {
    std::lock_guard lock(mutex_);
    testDeviceIdentifiers_ = std::move(identifiers);
}

AdService& AdService::sharedInstance() {
    static AdService* instance = new AdService;
    return *instance;
}

void AdService::start() {
    start(Completion{});
}

void AdService::start(Completion completion) {
    {
        std::lock_guard lock(mutex_);
        ++starts_;
        if (completion) ++startsWithCompletion_;
    }
    if (!completion) return;
    DispatchQueue::main().async(
        [completion = std::move(completion)] { completion(std::make_shared<AdStartStatus>()); });
}

int AdService::startCount() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

int AdService::startWithCompletionCount() const {
    std::lock_guard lock(mutex_);
    return startsWithCompletion_;
}

void AdService::resetForTesting() {
    {
        std::lock_guard lock(mutex_);
        starts_ = 0;
        startsWithCompletion_ = 0;
    }
    configuration_.setTestDeviceIdentifiers({});
}
