#include "TestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

TEST(MainQueue, RunsWorkInOrderOnlyWhenDrained) {
    std::string log;
    DispatchQueue::main().async([&] { log += "a"; });
    DispatchQueue::main().async([&] {
        log += "b";
        DispatchQueue::main().async([&] { log += "d"; });
    });
    DispatchQueue::main().async([&] { log += "c"; });
    EXPECT_EQ(log, "");
    EXPECT_EQ(MainQueue::drain(), 4);
    EXPECT_EQ(log, "abcd");
}

TEST(MainQueue, DelayedWorkWaitsForTheClock) {
    std::string log;
    const NSDate start = NSDate::date();
    DispatchQueue::main().asyncAfter(0.5, [&] { log += "half"; });
    DispatchQueue::main().asyncAfter(0.2, [&] { log += "fifth,"; });
    MainQueue::drain();
    EXPECT_EQ(log, "");
    MainQueue::advance(0.49);
    EXPECT_EQ(log, "fifth,");
    MainQueue::advance(0.01);
    EXPECT_EQ(log, "fifth,half");
    EXPECT_DOUBLE_EQ(NSDate::date().timeIntervalSinceDate(start), 0.5);
}

TEST(MainQueue, WorkFromAnotherThreadArrivesOnTheMainQueue) {
    bool ran = false;
    std::thread([&] {
        DispatchQueue::main().async([&] { ran = DispatchQueue::isMainThread(); });
    }).join();
    MainQueue::drain();
    EXPECT_TRUE(ran);
}

} // namespace
