// Tracking authorisation, the advertising SDK and review requests: stand-ins that answer and
// record, and never show anything.
#include "TestSupport.h"

#include <Ads/AdService.h>
#include <AppTrackingTransparency/AppTrackingTransparency.h>
#include <StoreKit/StoreKit.h>

#include <QApplication>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(TrackingAuthorization, EachRequestIsAnsweredRestrictedOnceOffTheMainThread) {
    ATTrackingManager::resetRequestCount();
    std::atomic<int> answers{0}, restricted{0}, onMain{0};
    for (int i = 0; i < 3; ++i) {
        ATTrackingManager::requestTrackingAuthorizationWithCompletionHandler(
            [&](ATTrackingManagerAuthorizationStatus s) {
                if (s == ATTrackingManagerAuthorizationStatus::Restricted) ++restricted;
                if (DispatchQueue::isMainThread()) ++onMain;
                ++answers;
            });
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return answers == 3; }, 5000));
    EXPECT_EQ(restricted, 3);
    EXPECT_EQ(onMain, 0);
    EXPECT_EQ(ATTrackingManager::requestCount(), 3);
    EXPECT_EQ(MainQueue::drain(), 0) << "the answer needs nothing from the main queue";
    EXPECT_EQ(answers, 3) << "no request is answered twice";
}

class AdServiceTest : public ::testing::Test {
protected:
    void SetUp() override { AdService::sharedInstance().resetForTesting(); }
    void TearDown() override { AdService::sharedInstance().resetForTesting(); }
};

TEST_F(AdServiceTest, RecordsStartsAndCallsTheCompletionOnceOnTheMainQueue) {
    auto& ads = AdService::sharedInstance();
    int completions = 0;
    bool completionOnMain = false;
    ads.start([&](std::shared_ptr<AdStartStatus> status) {
        ++completions;
        completionOnMain = DispatchQueue::isMainThread() && status != nullptr;
        ads.start();
    });
    EXPECT_EQ(completions, 0) << "the completion comes later, from the main queue";
    MainQueue::drain();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(completionOnMain);
    EXPECT_EQ(ads.startCount(), 2);
    EXPECT_EQ(ads.startWithCompletionCount(), 1);
    EXPECT_EQ(MainQueue::pendingCount(), 0);
}

TEST_F(AdServiceTest, KeepsTheTestDevicesItIsGiven) {
    auto& configuration = AdService::sharedInstance().requestConfiguration();
    EXPECT_TRUE(configuration.testDeviceIdentifiers().empty());
    const std::vector<NSString> devices{adSimulatorDeviceIdentifier,
                                        "0123456789abcdef0123456789ABCDEF",
                                        "fedcba9876543210fedcba9876543210"};
    configuration.setTestDeviceIdentifiers(devices);
    EXPECT_EQ(configuration.testDeviceIdentifiers(), devices);
}

TEST_F(AdServiceTest, StartsFromManyThreadsAreAllCounted) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] {
            for (int j = 0; j < 100; ++j)
                AdService::sharedInstance().start();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(AdService::sharedInstance().startCount(), 800);
    EXPECT_EQ(AdService::sharedInstance().startWithCompletionCount(), 0);
}

TEST(StoreReview, ARequestIsCountedAndShowsNothing) {
    SKStoreReviewController::resetRequestCount();
    SKStoreReviewController::requestReview();
    SKStoreReviewController::requestReview();
    EXPECT_EQ(SKStoreReviewController::requestCount(), 2);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}
