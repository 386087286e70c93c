#include <Foundation/NSBundle.h>
#include <Foundation/NSUserDefaults.h>

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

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

} // namespace
