// The keychain file used where no Secret Service answers.
#include "KeychainContractTests.h"

#include <Foundation/NSBundle.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

INSTANTIATE_TEST_SUITE_P(File, KeychainContract, ::testing::Values(SecKeychainBackend::File),
                         backendName);

namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

CFDictionary passcodeItem() {
    return {{kSecClass, kSecClassGenericPassword},
            {kSecAttrService, NSBundle::mainBundle().bundleIdentifier()},
            {kSecAttrAccount, QStringLiteral("passcode")}};
}

CFDictionary withData(CFDictionary item, const QByteArray& data) {
    item[kSecValueData] = data;
    return item;
}

class FileKeychain : public ::testing::Test {
protected:
    void SetUp() override { SecKeychainSetBackend(SecKeychainBackend::File); }
};

} // namespace

TEST_F(FileKeychain, LivesInTheDataDirectoryReadableOnlyByTheUser) {
    const QString path = SecKeychainFilePath();
    EXPECT_TRUE(path.startsWith(NSBundle::mainBundle().dataDirectory() + "/"))
        << path.toStdString();
    // A folder made earlier with everyday permissions is narrowed too.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0755);

    ASSERT_EQ(SecItemAdd(withData(passcodeItem(), "1234"), nullptr), errSecSuccess);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700u);

    ASSERT_EQ(SecItemUpdate(passcodeItem(), {{kSecValueData, QByteArray("5678")}}), errSecSuccess);
    EXPECT_EQ(modeOf(path), 0600u) << "a rewrite keeps the file private";
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files),
              QStringList{QFileInfo(path).fileName()})
        << "no temporary file is left behind";
}

TEST_F(FileKeychain, ItemsOutliveTheProcessInTheFile) {
    ASSERT_EQ(SecItemAdd(withData(passcodeItem(), "1234"), nullptr), errSecSuccess);
    // A fresh backend reads what the previous one wrote.
    SecKeychainSetBackend(SecKeychainBackend::File);
    QByteArray data;
    CFDictionary query = passcodeItem();
    query[kSecReturnData] = kCFBooleanTrue;
    EXPECT_EQ(SecItemCopyMatching(query, &data), errSecSuccess);
    EXPECT_EQ(data, "1234");
}

TEST_F(FileKeychain, ADamagedFileIsReportedAndNeverOverwritten) {
    const QString path = SecKeychainFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"items\": [ {\"service\": \"x\", \"acc");
    file.close();

    ::testing::internal::CaptureStderr();
    QByteArray data;
    CFDictionary query = passcodeItem();
    query[kSecReturnData] = kCFBooleanTrue;
    EXPECT_EQ(SecItemCopyMatching(query, &data), errSecIO);
    EXPECT_EQ(SecItemAdd(withData(passcodeItem(), "2468"), nullptr), errSecIO);
    EXPECT_EQ(SecItemUpdate(passcodeItem(), {{kSecValueData, QByteArray("2468")}}), errSecIO);
    EXPECT_EQ(SecItemDelete(passcodeItem()), errSecIO);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("2468"), std::string::npos);

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "{\"items\": [ {\"service\": \"x\", \"acc");
}

TEST(KeychainBackendChoice, WithoutASessionBusItemsGoToTheFile) {
    // The bus connection is made once per process; this test only holds where none was made yet.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    SecKeychainSetBackend(SecKeychainBackend::SecretService);
    EXPECT_EQ(SecKeychainCurrentBackend(), SecKeychainBackend::File);
    EXPECT_EQ(SecItemAdd(withData(passcodeItem(), "1234"), nullptr), errSecSuccess);
    EXPECT_TRUE(QFile::exists(SecKeychainFilePath()));
}
