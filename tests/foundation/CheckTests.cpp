// A check that fails stops the program in every build type and says where and what failed; one
// that holds does nothing and evaluates its condition once.
#include "TestSupport.h"

#include <Foundation/Check.h>

#include <gtest/gtest.h>

namespace {

TEST(CheckDeathTest, AFailedCheckAbortsNamingThePlaceAndTheCondition) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* report;
    };
    const int item = 3;
    const Case cases[] = {
        {"bare", [&] { JOTTA_CHECK(item < 0); }, "CheckTests\\.cpp:[0-9]+: check failed: item < 0"},
        {"with a message", [&] { JOTTA_CHECK(item < 0 && "the item is below zero"); },
         "check failed: item < 0 && \"the item is below zero\""},
        {"with a detail", [&] { JOTTA_CHECK(item == 0, QStringLiteral("item %1 of 2").arg(item)); },
         "check failed: item == 0: item 3 of 2"},
    };
    for (const auto& c : cases)
        EXPECT_DEATH(c.fail(), c.report) << c.name;
}

TEST(Check, AHoldingCheckEvaluatesItsConditionOnceAndGoesOn) {
    int evaluated = 0;
    JOTTA_CHECK(++evaluated == 1);
    JOTTA_CHECK(evaluated == 1, QStringLiteral("not evaluated again"));
    EXPECT_EQ(evaluated, 1);
}

} // namespace
