// The keychain in a real Secret Service: a gnome-keyring on the private bus of
// run-on-private-bus.sh.
#include "KeychainContractTests.h"

#include <Foundation/NSBundle.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <sys/types.h>

INSTANTIATE_TEST_SUITE_P(SecretService, KeychainContract,
                         ::testing::Values(SecKeychainBackend::SecretService), backendName);

namespace {

QByteArray secretTool(const QStringList& arguments, int* exitCode = nullptr) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.waitForFinished(10000);
    if (exitCode) *exitCode = tool.exitCode();
    return tool.readAllStandardOutput();
}

} // namespace

class SecretServiceKeychain : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("JOTTA_PRIVATE_BUS") != "1")
            GTEST_SKIP() << "needs the private keyring of run-on-private-bus.sh";
        SecKeychainSetBackend(SecKeychainBackend::SecretService);
        ASSERT_EQ(SecKeychainCurrentBackend(), SecKeychainBackend::SecretService);
        SecItemDelete(item_);
    }

    const CFDictionary item_{{kSecClass, kSecClassGenericPassword},
                             {kSecAttrService, QStringLiteral("test.keyring")},
                             {kSecAttrAccount, QStringLiteral("passcode")}};
};

TEST_F(SecretServiceKeychain, TheItemIsInTheLoginKeyringAndNotInAFile) {
    CFDictionary attributes = item_;
    attributes[kSecValueData] = QByteArray("1234");
    ASSERT_EQ(SecItemAdd(attributes, nullptr), errSecSuccess);

    EXPECT_EQ(secretTool({"lookup", "service", "test.keyring", "account", "passcode"}), "1234");
    EXPECT_FALSE(QFile::exists(SecKeychainFilePath()));
}

TEST_F(SecretServiceKeychain, AnItemChangedBehindItsBackIsReadAsItIsNow) {
    CFDictionary attributes = item_;
    attributes[kSecValueData] = QByteArray("1234");
    ASSERT_EQ(SecItemAdd(attributes, nullptr), errSecSuccess);
    int exitCode = -1;
    secretTool({"clear", "service", "test.keyring", "account", "passcode"}, &exitCode);
    ASSERT_EQ(exitCode, 0);

    QByteArray data;
    CFDictionary query = item_;
    query[kSecReturnData] = kCFBooleanTrue;
    EXPECT_EQ(SecItemCopyMatching(query, &data), errSecItemNotFound);
    EXPECT_EQ(SecItemUpdate(item_, {{kSecValueData, QByteArray("5678")}}), errSecItemNotFound);
}

TEST_F(SecretServiceKeychain,
       AKeyringThatDoesNotAnswerIsWaitedForBoundedWhileTheWindowKeepsWorking) {
    const uint keyring =
        QDBusConnection::sessionBus().interface()->servicePid("org.freedesktop.secrets");
    ASSERT_GT(keyring, 0u);
    SecKeychainSetInteractionTimeout(300);
    ::kill(pid_t(keyring), SIGSTOP);

    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    QByteArray data("untouched");
    CFDictionary query = item_;
    query[kSecReturnData] = kCFBooleanTrue;
    const OSStatus status = SecItemCopyMatching(query, &data);

    ::kill(pid_t(keyring), SIGCONT);
    SecKeychainSetInteractionTimeout(30000);
    EXPECT_EQ(status, errSecInteractionNotAllowed);
    EXPECT_EQ(data, "untouched");
    EXPECT_TRUE(timerRan) << "the main thread's events ran during the wait";

    // Once the keyring answers again, so does the keychain.
    CFDictionary attributes = item_;
    attributes[kSecValueData] = QByteArray("1234");
    EXPECT_EQ(SecItemAdd(attributes, nullptr), errSecSuccess);
}
