#include "KeychainContractTests.h"

#include <QRegularExpression>

void KeychainContract::SetUp() {
    if (GetParam() == SecKeychainBackend::SecretService &&
        qEnvironmentVariable("JOTTA_PRIVATE_BUS") != "1")
        GTEST_SKIP() << "needs the private keyring of run-on-private-bus.sh";
    SecKeychainSetBackend(GetParam());
    ASSERT_EQ(SecKeychainCurrentBackend(), GetParam());
    for (const QString account : {"passcode", "other"})
        SecItemDelete(item(account));
}

void KeychainContract::TearDown() {
    if (!IsSkipped())
        for (const QString account : {"passcode", "other"})
            SecItemDelete(item(account));
}

QString KeychainContract::service() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("test.%1").arg(
        QString::fromLatin1(info->name()).remove(QRegularExpression("[^A-Za-z0-9]")));
}

CFDictionary KeychainContract::item(const QString& account) const {
    return {{kSecClass, kSecClassGenericPassword},
            {kSecAttrService, service()},
            {kSecAttrAccount, account}};
}

CFDictionary KeychainContract::itemWithData(const QByteArray& data, const QString& account) const {
    CFDictionary attributes = item(account);
    attributes[kSecAttrAccessible] = kSecAttrAccessibleWhenUnlockedThisDeviceOnly;
    attributes[kSecValueData] = data;
    return attributes;
}

CFDictionary KeychainContract::readQuery(const QString& account) const {
    CFDictionary query = item(account);
    query[kSecReturnData] = kCFBooleanTrue;
    query[kSecMatchLimit] = kSecMatchLimitOne;
    return query;
}

std::variant<QByteArray, OSStatus> KeychainContract::read(const QString& account) const {
    QByteArray data("untouched");
    const OSStatus status = SecItemCopyMatching(readQuery(account), &data);
    if (status != errSecSuccess) {
        EXPECT_EQ(data, "untouched") << "a failed read must leave the result alone";
        return status;
    }
    return data;
}

std::string backendName(const ::testing::TestParamInfo<SecKeychainBackend>& info) {
    switch (info.param) {
    case SecKeychainBackend::SecretService:
        return "SecretService";
    case SecKeychainBackend::File:
        return "File";
    }
    return "Unknown";
}

void PrintTo(SecKeychainBackend backend, std::ostream* out) {
    *out << backendName({backend, 0});
}

namespace {
using Result = std::variant<QByteArray, OSStatus>;
Result data(const char* bytes) {
    return QByteArray(bytes);
}
Result status(OSStatus s) {
    return s;
}
} // namespace

TEST_P(KeychainContract, AStoredPasscodeReadsBackAndAbsentOneIsNotFound) {
    EXPECT_EQ(read(), status(errSecItemNotFound));
    ASSERT_EQ(SecItemAdd(itemWithData("1234"), nullptr), errSecSuccess);
    EXPECT_EQ(read(), data("1234"));
    EXPECT_EQ(SecItemCopyMatching(item(), nullptr), errSecSuccess)
        << "existence check without data";
}

TEST_P(KeychainContract, AddingTwiceIsRefusedAndKeepsTheFirstData) {
    ASSERT_EQ(SecItemAdd(itemWithData("1234"), nullptr), errSecSuccess);
    EXPECT_EQ(SecItemAdd(itemWithData("9999"), nullptr), errSecDuplicateItem);
    EXPECT_EQ(read(), data("1234"));
}

TEST_P(KeychainContract, UpdateReplacesDataOnlyOfAnExistingItem) {
    EXPECT_EQ(SecItemUpdate(item(), {{kSecValueData, QByteArray("5678")}}), errSecItemNotFound);
    EXPECT_EQ(read(), status(errSecItemNotFound)) << "an update must not create the item";

    ASSERT_EQ(SecItemAdd(itemWithData("1234"), nullptr), errSecSuccess);
    EXPECT_EQ(SecItemUpdate(item(), {{kSecValueData, QByteArray("0")}}), errSecSuccess);
    EXPECT_EQ(read(), data("0"));
}

TEST_P(KeychainContract, DeleteRemovesTheItemOnce) {
    ASSERT_EQ(SecItemAdd(itemWithData("1234"), nullptr), errSecSuccess);
    EXPECT_EQ(SecItemDelete(item()), errSecSuccess);
    EXPECT_EQ(read(), status(errSecItemNotFound));
    EXPECT_EQ(SecItemDelete(item()), errSecItemNotFound);
    EXPECT_EQ(SecItemAdd(itemWithData("4321"), nullptr), errSecSuccess)
        << "a deleted item can be added again";
}

TEST_P(KeychainContract, ItemsAreKeptApartByAccount) {
    ASSERT_EQ(SecItemAdd(itemWithData("1111"), nullptr), errSecSuccess);
    ASSERT_EQ(SecItemAdd(itemWithData("2222", "other"), nullptr), errSecSuccess);
    ASSERT_EQ(SecItemUpdate(item("other"), {{kSecValueData, QByteArray("3333")}}), errSecSuccess);
    ASSERT_EQ(SecItemDelete(item("other")), errSecSuccess);
    EXPECT_EQ(read(), data("1111"));
}

TEST_P(KeychainContract, DataComesBackByteForByte) {
    const QByteArray texts[] = {QByteArray(""), QStringLiteral("١٢٣٤").toUtf8(),
                                QByteArray("12\0\xff\n34", 7), QStringLiteral("🔒é").toUtf8()};
    for (const QByteArray& text : texts) {
        SecItemDelete(item());
        ASSERT_EQ(SecItemAdd(itemWithData(text), nullptr), errSecSuccess);
        EXPECT_EQ(read(), Result(text)) << text.toHex().constData();
    }
}

TEST_P(KeychainContract, MalformedRequestsAreRefused) {
    auto without = [&](const QString& key) {
        CFDictionary query = readQuery();
        query.erase(key);
        return query;
    };
    auto with = [&](CFDictionary query, const QString& key, QVariant value) {
        query[key] = std::move(value);
        return query;
    };
    QByteArray result;
    EXPECT_EQ(SecItemCopyMatching(without(kSecClass), &result), errSecParam);
    EXPECT_EQ(SecItemCopyMatching(with(readQuery(), kSecClass, QStringLiteral("inet")), &result),
              errSecParam);
    EXPECT_EQ(SecItemCopyMatching(without(kSecAttrService), &result), errSecParam);
    EXPECT_EQ(SecItemCopyMatching(without(kSecAttrAccount), &result), errSecParam);
    EXPECT_EQ(SecItemCopyMatching(readQuery(), nullptr), errSecParam)
        << "data asked for, nowhere to put it";
    EXPECT_EQ(SecItemAdd(item(), nullptr), errSecParam) << "no data";
    EXPECT_EQ(SecItemAdd(with(item(), kSecValueData, QStringLiteral("1234")), nullptr), errSecParam)
        << "data must be bytes";
    EXPECT_EQ(SecItemAdd(itemWithData("1234"), &result), errSecParam) << "an add returns nothing";
    EXPECT_EQ(SecItemUpdate(item(), {}), errSecParam);
    EXPECT_EQ(read(), status(errSecItemNotFound)) << "no malformed request may create the item";
}

TEST_P(KeychainContract, TheSecretNeverReachesTheOutput) {
    const QByteArray secret("7391");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    SecItemAdd(itemWithData(secret), nullptr);
    SecItemAdd(itemWithData(secret), nullptr);
    QByteArray result;
    SecItemCopyMatching(readQuery(), &result);
    SecItemUpdate(item(), {{kSecValueData, secret + "0"}});
    SecItemDelete(item());
    SecItemUpdate(item(), {{kSecValueData, secret}});
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find(secret.constData()), std::string::npos) << out;
    EXPECT_EQ(err.find(secret.constData()), std::string::npos) << err;
}
