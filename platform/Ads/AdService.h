#pragma once
// The advertising SDK. It only records how it is started and configured: it shows nothing and
// fetches nothing. Every member is safe to call from any thread.
#include <Foundation/NSObject.h>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The identifier that marks the simulator among the test devices.
inline const NSString adSimulatorDeviceIdentifier = QStringLiteral("Simulator");

// What a start reports to its completion (no adapters here).
class AdStartStatus : public NSObject {};

class AdRequestConfiguration {
public:
    std::vector<NSString> testDeviceIdentifiers() const;
    void setTestDeviceIdentifiers(std::vector<NSString> identifiers);

private:
    mutable std::mutex mutex_;
    std::vector<NSString> testDeviceIdentifiers_;
};

class AdService {
public:
    using Completion = std::function<void(std::shared_ptr<AdStartStatus>)>;

    static AdService& sharedInstance();

    // Starts the SDK.
    void start();
    // Starts the SDK; a non-empty completion is called once, on the main queue.
    void start(Completion completion);
    AdRequestConfiguration& requestConfiguration() { return configuration_; }

    // For tests: how many starts, and how many of them had a completion.
    int startCount() const;
    int startWithCompletionCount() const;
    // For tests: back to a never-started SDK with an empty configuration.
    void resetForTesting();

private:
    AdService() = default;
    mutable std::mutex mutex_;
    int starts_ = 0;
    int startsWithCompletion_ = 0;
    AdRequestConfiguration configuration_;
};
