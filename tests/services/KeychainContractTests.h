#pragma once
// What every keychain backend must do. Each test program instantiates KeychainContract with
// the backends it can run.
#include <Security/Security.h>

#include <gtest/gtest.h>
#include <ostream>
#include <variant>

class KeychainContract : public ::testing::TestWithParam<SecKeychainBackend> {
protected:
    void SetUp() override;
    void TearDown() override;

    // A service of this test's own, so that tests sharing one keyring never meet.
    QString service() const;
    CFDictionary item(const QString& account = QStringLiteral("passcode")) const;
    CFDictionary itemWithData(const QByteArray& data,
                              const QString& account = QStringLiteral("passcode")) const;
    CFDictionary readQuery(const QString& account = QStringLiteral("passcode")) const;
    // The item's data, or the status when there is none.
    std::variant<QByteArray, OSStatus>
    read(const QString& account = QStringLiteral("passcode")) const;
};

void PrintTo(SecKeychainBackend backend, std::ostream* out);
std::string backendName(const ::testing::TestParamInfo<SecKeychainBackend>& info);
