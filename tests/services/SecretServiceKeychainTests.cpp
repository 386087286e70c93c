// The keychain in a real Secret Service: a gnome-keyring on the private bus of
// run-on-private-bus.sh.
#include "KeychainContractTests.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/NSBundle.h>
#include <Security/KeychainStore.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <atomic>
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

// Locks or unlocks the login keyring from outside, as a screen lock or another program would.
void keyring(const QStringList& arguments) {
    QProcess control;
    control.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    control.start(QStringLiteral("/usr/bin/python3"),
                  QStringList() << QString::fromUtf8(JOTTA_KEYRING_CONTROL) << arguments);
    ASSERT_TRUE(control.waitForFinished(10000));
    ASSERT_EQ(control.exitCode(), 0) << arguments.join(' ').toStdString();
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

// What the keyring shows and stores of an item comes from the application's own name and
// identifier, never from the platform's.
TEST_F(SecretServiceKeychain, TheItemIsLabelledAndTypedAfterTheApplication) {
    CFDictionary attributes = item_;
    attributes[kSecValueData] = QByteArray("1234");
    ASSERT_EQ(SecItemAdd(attributes, nullptr), errSecSuccess);

    const NSBundle& bundle = NSBundle::mainBundle();
    const QString found = QString::fromUtf8(
        secretTool({"search", "--all", "service", "test.keyring", "account", "passcode"}));
    EXPECT_TRUE(found.contains(QStringLiteral("label = %1 passcode").arg(bundle.name())))
        << qPrintable(found);
    EXPECT_TRUE(found.contains(
        QStringLiteral("schema = %1").arg(secretServiceSchemaName(bundle.bundleIdentifier()))))
        << qPrintable(found);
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

// The keyring's daemon stopped (SIGSTOP) for the life of a test, and its timeout shortened.
class StoppedKeyring {
public:
    explicit StoppedKeyring(int timeoutMs)
        : pid_(pid_t(
              QDBusConnection::sessionBus().interface()->servicePid("org.freedesktop.secrets"))) {
        EXPECT_GT(pid_, 0);
        SecKeychainSetInteractionTimeout(timeoutMs);
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    ~StoppedKeyring() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        SecKeychainSetInteractionTimeout(10000);
    }

private:
    pid_t pid_;
};

TEST_F(SecretServiceKeychain, AKeyringThatDoesNotAnswerIsWaitedForBoundedWithoutHandlingEvents) {
    bool timerRan = false;
    QByteArray data("untouched");
    OSStatus status = errSecSuccess;
    {
        StoppedKeyring stopped(300);
        QTimer::singleShot(0, [&] { timerRan = true; });
        CFDictionary query = item_;
        query[kSecReturnData] = kCFBooleanTrue;
        status = SecItemCopyMatching(query, &data);
    }
    EXPECT_EQ(status, errSecInteractionNotAllowed);
    EXPECT_EQ(data, "untouched");
    // A nested event loop would have handled (and swallowed) a request to quit made meanwhile.
    EXPECT_FALSE(timerRan) << "events were handled during the wait";
    EXPECT_EQ(SecKeychainCurrentBackend(), SecKeychainBackend::SecretService);

    // Once the keyring answers again, so does the keychain.
    CFDictionary attributes = item_;
    attributes[kSecValueData] = QByteArray("1234");
    EXPECT_EQ(SecItemAdd(attributes, nullptr), errSecSuccess);
}

TEST_F(SecretServiceKeychain, AKeyringThatDoesNotAnswerIsNeverReplacedByTheFile) {
    StoppedKeyring stopped(300);
    // Picked afresh while the keyring is stopped: it is there, only slow.
    SecKeychainSetBackend(SecKeychainBackend::SecretService);
    EXPECT_EQ(SecKeychainCurrentBackend(), SecKeychainBackend::SecretService);
    CFDictionary attributes = item_;
    attributes[kSecValueData] = QByteArray("1234");
    EXPECT_EQ(SecItemAdd(attributes, nullptr), errSecInteractionNotAllowed);
    EXPECT_FALSE(QFile::exists(SecKeychainFilePath()));
}

TEST_F(SecretServiceKeychain, WorkWithoutWaitingAnswersOnTheMainQueue) {
    CFDictionary attributes = item_;
    attributes[kSecValueData] = QByteArray("1234");
    ASSERT_EQ(SecItemAdd(attributes, nullptr), errSecSuccess);
    CFDictionary query = item_;
    query[kSecReturnData] = kCFBooleanTrue;

    struct Outcome {
        std::optional<bool> ended;
        OSStatus status = errSecSuccess;
        QByteArray data;
        std::atomic<bool> workEnded{false};
    };
    auto readWithoutWaiting = [&query](const std::shared_ptr<Outcome>& outcome) {
        auto found = std::make_shared<std::pair<OSStatus, QByteArray>>();
        return SecKeychainRunWithoutWaiting(
            [found, query, outcome] {
                found->first = SecItemCopyMatching(query, &found->second);
                outcome->workEnded = true;
            },
            [found, outcome](bool ended) {
                outcome->ended = ended;
                if (!ended) return;
                outcome->status = found->first;
                outcome->data = found->second;
            });
    };

    // A keyring that answers: its answer comes on a later turn of the main queue.
    auto answered = std::make_shared<Outcome>();
    EXPECT_FALSE(readWithoutWaiting(answered));
    EXPECT_FALSE(answered->ended) << "answered before the caller went on";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            MainQueue::drain();
            return answered->ended.has_value();
        },
        5000));
    EXPECT_EQ(answered->ended, true);
    EXPECT_EQ(answered->status, errSecSuccess);
    EXPECT_EQ(answered->data, "1234");

    // A keyring that does not answer: no answer until the deadline, then "not answered".
    auto unanswered = std::make_shared<Outcome>();
    {
        StoppedKeyring stopped(10000);
        EXPECT_FALSE(readWithoutWaiting(unanswered));
        MainQueue::advance(9.9);
        EXPECT_FALSE(unanswered->ended);
        MainQueue::advance(0.1);
        EXPECT_EQ(unanswered->ended, false);
    }
    // The worker still waits on the keyring; the program may not end under it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return unanswered->workEnded.load(); }, 5000));
}

// The keyring locks itself (a screen lock, a timeout) while the item is in it. No display is
// there for its unlock prompt, so the prompt fails as one the user dismissed.
TEST_F(SecretServiceKeychain, ALockedItemIsThereButUnreadableUntilTheKeyringIsUnlocked) {
    CFDictionary attributes = item_;
    attributes[kSecValueData] = QByteArray("1234");
    ASSERT_EQ(SecItemAdd(attributes, nullptr), errSecSuccess);
    CFDictionary query = item_;
    query[kSecReturnData] = kCFBooleanTrue;
    keyring({QStringLiteral("lock")});

    ::testing::internal::CaptureStderr();
    QByteArray data("untouched");
    EXPECT_EQ(SecItemCopyMatching(query, &data), errSecInteractionNotAllowed)
        << "a locked item read as no item";
    EXPECT_EQ(data, "untouched");
    EXPECT_EQ(SecItemCopyMatching(item_, nullptr), errSecSuccess) << "it exists";
    EXPECT_EQ(SecItemAdd(attributes, nullptr), errSecDuplicateItem);
    EXPECT_EQ(SecItemUpdate(item_, {{kSecValueData, QByteArray("9999")}}),
              errSecInteractionNotAllowed);

    // Each read asks afresh: once the keyring is unlocked elsewhere, the item reads again.
    keyring({QStringLiteral("unlock"), QStringLiteral("private-test-keyring")});
    EXPECT_EQ(SecItemCopyMatching(query, &data), errSecSuccess);
    EXPECT_EQ(data, "1234");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;

    // A search that matches nothing is still "not found", locked keyring or not.
    keyring({QStringLiteral("lock")});
    CFDictionary other = query;
    other[kSecAttrAccount] = QStringLiteral("other");
    EXPECT_EQ(SecItemCopyMatching(other, &data), errSecItemNotFound);
    keyring({QStringLiteral("unlock"), QStringLiteral("private-test-keyring")});
}
