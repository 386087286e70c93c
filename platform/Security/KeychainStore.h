#pragma once
// Where generic-password items are kept. Private to the Security library.
#include "Security.h"

#include <memory>

class KeychainStore {
public:
    virtual ~KeychainStore() = default;
    // result may be null: then only existence is checked.
    virtual OSStatus copy(const QString& service, const QString& account, QByteArray* result) = 0;
    virtual OSStatus add(const QString& service, const QString& account,
                         const QByteArray& data) = 0;
    virtual OSStatus update(const QString& service, const QString& account,
                            const QByteArray& data) = 0;
    virtual OSStatus remove(const QString& service, const QString& account) = 0;
};

std::unique_ptr<KeychainStore> makeFileKeychainStore();
// Empty when no Secret Service answers on the session bus.
std::unique_ptr<KeychainStore> makeSecretServiceKeychainStore();
