// The passcode store: one keychain item, the four-character rule, and the one-time move out of
// the plain preferences.
#include "LockTestSupport.h"

#include <Foundation/NSBundle.h>
#include <Foundation/NSUserDefaults.h>
#include <Security/Security.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

CFDictionary itemQuery() {
    return {{kSecClass, kSecClassGenericPassword},
            {kSecAttrService, NSBundle::mainBundle().bundleIdentifier()},
            {kSecAttrAccount, QStringLiteral("passcode")}};
}

std::optional<QByteArray> itemData() {
    CFDictionary query = itemQuery();
    query[kSecReturnData] = kCFBooleanTrue;
    query[kSecMatchLimit] = kSecMatchLimitOne;
    QByteArray data;
    if (SecItemCopyMatching(query, &data) != errSecSuccess) return std::nullopt;
    return data;
}

void addItem(const QByteArray& data) {
    CFDictionary attributes = itemQuery();
    attributes[kSecAttrAccessible] = kSecAttrAccessibleWhenUnlockedThisDeviceOnly;
    attributes[kSecValueData] = data;
    ASSERT_EQ(SecItemAdd(attributes, nullptr), errSecSuccess);
}

class PasscodeStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        useFileKeychain();
        registerDefaults();
    }
    NSUserDefaults& defaults() { return NSUserDefaults::standardUserDefaults(); }
    bool movedMarker() { return defaults().boolForKey(QStringLiteral("passcodeInKeychain")); }
};

TEST_F(PasscodeStoreTest, NothingEverSetMeansNoPasscode) {
    EXPECT_EQ(rawStoredPasscode(), "");
    EXPECT_EQ(storedPasscode(), std::nullopt);
    EXPECT_FALSE(itemData()) << "reading creates no item";
}

TEST_F(PasscodeStoreTest, OnlyExactlyFourCharactersCountAsAPasscode) {
    struct Case {
        const char* held;
        bool isPasscode;
    };
    const Case cases[] = {
        {"0", false},
        {"", false},
        {"123", false},
        {"12345", false},
        {"1234", true},
        {"0000", true},
        // Characters as the user sees them: accents made of two code points, emoji of several.
        {"e\u0301e\u0301e\u0301e\u0301", true},
        {"\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD", false},
        {"\u0661\u0662\u0663\u0664", true},
    };
    for (const Case& c : cases) {
        const QString held = QString::fromUtf8(c.held);
        SCOPED_TRACE(held.toStdString());
        storePasscode(held);
        EXPECT_EQ(itemData(), held.toUtf8());
        EXPECT_EQ(rawStoredPasscode(), held);
        if (c.isPasscode)
            EXPECT_EQ(storedPasscode(), held);
        else
            EXPECT_EQ(storedPasscode(), std::nullopt);
    }
}

TEST_F(PasscodeStoreTest, DataThatIsNotUtf8IsADamagedItemAndNoAnswer) {
    ASSERT_TRUE(readPasscodeStore().answered); // the move is done
    addItem(QByteArray("\xff\xfe\xfd\xfc", 4));
    const PasscodeReading reading = readPasscodeStore();
    EXPECT_FALSE(reading.answered) << "a damaged item read as no passcode";
    EXPECT_EQ(reading.passcode(), std::nullopt);
    EXPECT_EQ(rawStoredPasscode(), "");
}

TEST_F(PasscodeStoreTest, ADamagedPreferencesFileIsNoNewInstallation) {
    addItem("2468");
    QFile file(defaults().path());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"passcodeTime\": 5, \"passcodeInKeych");
    file.close();
    ::testing::internal::CaptureStderr();
    NSUserDefaults::resetStandardUserDefaults();
    registerDefaults();
    ASSERT_FALSE(movedMarker());

    EXPECT_EQ(storedPasscode(), "2468") << "the passcode in force was dropped";
    EXPECT_EQ(itemData(), QByteArray("2468"));
    EXPECT_TRUE(movedMarker());
    ::testing::internal::GetCapturedStderr();
}

TEST_F(PasscodeStoreTest, PasscodeInThePlainPreferencesMovesIntoTheKeychainOnce) {
    defaults().setObjectForKey(QStringLiteral("4321"), QStringLiteral("passcode"));
    ASSERT_FALSE(movedMarker());

    OutputWatch output;
    EXPECT_EQ(storedPasscode(), "4321");
    EXPECT_EQ(itemData(), QByteArray("4321"));
    EXPECT_FALSE(defaults().storedValues().count(QStringLiteral("passcode")));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("passcode")), "0")
        << "the registered default again";
    EXPECT_TRUE(movedMarker());
    EXPECT_FALSE(preferencesFileText().contains("4321"));

    // Whatever turns up in the plain preferences later is not moved again.
    storePasscode(QStringLiteral("1111"));
    defaults().setObjectForKey(QStringLiteral("9999"), QStringLiteral("passcode"));
    NSUserDefaults::resetStandardUserDefaults();
    registerDefaults();
    EXPECT_EQ(storedPasscode(), "1111");
    output.expectAbsent(QStringLiteral("4321"));
}

TEST_F(PasscodeStoreTest, NewInstallationDropsTheItemOfAnEarlierOne) {
    addItem("2468");
    ASSERT_FALSE(movedMarker());
    EXPECT_EQ(storedPasscode(), std::nullopt);
    EXPECT_FALSE(itemData());
    EXPECT_TRUE(movedMarker());
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("passcode")), "0");
}

TEST_F(PasscodeStoreTest, TheMoveRunsBeforeTheFirstWriteToo) {
    defaults().setObjectForKey(QStringLiteral("4321"), QStringLiteral("passcode"));
    storePasscode(QStringLiteral("0"));
    EXPECT_EQ(itemData(), QByteArray("0")) << "the write after the move wins";
    EXPECT_TRUE(movedMarker());
    EXPECT_EQ(storedPasscode(), std::nullopt);
}

TEST_F(PasscodeStoreTest, PasscodeStaysOutOfThePreferencesAndTheOutput) {
    OutputWatch output;
    storePasscode(QStringLiteral("8642"));
    EXPECT_EQ(storedPasscode(), "8642");
    EXPECT_FALSE(preferencesFileText().contains("8642"));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("passcode")), "0");
    output.expectAbsent(QStringLiteral("8642"));
}

} // namespace
