#include <Foundation/NSBundle.h>
#include <Foundation/NSUserDefaults.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

QString prefsPath() {
    return NSBundle::mainBundle().configDirectory() + "/preferences.json";
}

TEST(UserDefaults, RegisteredDefaultsAnswerReadsButAreNeverWritten) {
    auto& d = NSUserDefaults::standardUserDefaults();
    d.registerDefaults({{"passcode", QString("0")},
                        {"isUseBiometrics", false},
                        {"passcodeTime", 30LL},
                        {"noteFontSize", 10.0f}});
    EXPECT_EQ(d.stringForKey("passcode"), QString("0"));
    EXPECT_FALSE(d.boolForKey("isUseBiometrics"));
    EXPECT_EQ(d.integerForKey("passcodeTime"), 30);
    EXPECT_FLOAT_EQ(d.floatForKey("noteFontSize"), 10.0f);
    EXPECT_FALSE(d.objectForKey("keyReviewInitDate").has_value());
    EXPECT_TRUE(d.storedValues().empty());
    EXPECT_FALSE(QFile::exists(prefsPath()));
}

TEST(UserDefaults, StoredValuesWinAndSurviveTheNextRunWithTheirTypes) {
    {
        auto& d = NSUserDefaults::standardUserDefaults();
        d.registerDefaults({{"passcodeTime", 30LL}});
        d.setIntegerForKey(5, "passcodeTime");
        d.setFloatForKey(26.5f, "noteFontSize");
        d.setObjectForKey(NSDate(1234567890.123456), "keyReviewInitDate");
        d.setBoolForKey(true, "keyReviewAsked");
        EXPECT_EQ(d.integerForKey("passcodeTime"), 5);
    }
    NSUserDefaults::resetStandardUserDefaults();
    auto& again = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(again.integerForKey("passcodeTime"), 5);
    EXPECT_FLOAT_EQ(again.floatForKey("noteFontSize"), 26.5f);
    EXPECT_TRUE(again.boolForKey("keyReviewAsked"));
    auto date = again.objectForKey("keyReviewInitDate");
    ASSERT_TRUE(date && std::holds_alternative<NSDate>(*date));
    EXPECT_DOUBLE_EQ(std::get<NSDate>(*date).timeIntervalSince1970(), 1234567890.123456);

    again.removeObjectForKey("passcodeTime");
    again.registerDefaults({{"passcodeTime", 30LL}});
    EXPECT_EQ(again.integerForKey("passcodeTime"), 30);
}

TEST(UserDefaults, ACorruptFileIsKeptAsideAndTheRunStartsFromDefaults) {
    QDir().mkpath(NSBundle::mainBundle().configDirectory());
    QFile f(prefsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ this is not json");
    f.close();

    testing::internal::CaptureStderr();
    auto& d = NSUserDefaults::standardUserDefaults();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not be read"), std::string::npos);
    EXPECT_TRUE(d.storedValues().empty());

    const QStringList copies = QDir(NSBundle::mainBundle().configDirectory())
                                   .entryList({"preferences.json.corrupt-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    QFile copy(NSBundle::mainBundle().configDirectory() + "/" + copies.first());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("{ this is not json"));
}

// Numbers read from the file as written by hand: every one converts without undefined behaviour,
// and one that cannot be an integer or a float reads as 0 or as an infinity.
TEST(UserDefaults, NumbersBeyondTheTypesReadAsZeroOrInfinity) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        NSPropertyValue stored;
        NSInteger integer;
        float real; // compared as NaN when it is one
    };
    const std::vector<Case> cases = {
        {"ordinary double", 42.9, 42, 42.9f},
        {"negative double", -7.5, -7, -7.5f},
        {"huge double", 1e300, 0, inf},
        {"huge negative double", -1e300, 0, -inf},
        {"just past the integer range", 9223372036854775808.0, 0, 9223372036854775808.0f},
        {"not a number", nan, 0, std::numeric_limits<float>::quiet_NaN()},
        {"text of a number", QString("15"), 15, 15.0f},
        {"text of no number", QString("abc"), 0, 0.0f},
        {"text of a huge number", QString("1e400"), 0, inf},
    };
    auto& d = NSUserDefaults::standardUserDefaults();
    for (const auto& c : cases) {
        d.setObjectForKey(c.stored, "value");
        EXPECT_EQ(d.integerForKey("value"), c.integer) << c.name;
        if (std::isnan(c.real))
            EXPECT_TRUE(std::isnan(d.floatForKey("value"))) << c.name;
        else
            EXPECT_FLOAT_EQ(d.floatForKey("value"), c.real) << c.name;
    }
}

TEST(UserDefaults, AFloatBeyondItsRangeInTheFileReadsAsInfinity) {
    QDir().mkpath(NSBundle::mainBundle().configDirectory());
    QFile file(prefsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"size": {"type": "float", "value": 1e300}})");
    file.close();
    NSUserDefaults d(prefsPath());
    EXPECT_EQ(d.floatForKey("size"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(d.integerForKey("size"), 0);
}

} // namespace
