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
    // Whether every call answers without waiting for another process or the user.
    virtual bool answersAtOnce() const { return false; }
};

std::unique_ptr<KeychainStore> makeFileKeychainStore();
// Empty when the session bus has no Secret Service, or one that cannot be started. One that is
// there but slow to answer is still used: its calls then fail, and the items are not looked for
// anywhere else.
std::unique_ptr<KeychainStore> makeSecretServiceKeychainStore();
// The Secret Service schema of the application's items, named as such schemas are, after the
// vendor's domain: the bundle identifier without its last part ("org.example.Editor" gives
// "org.example.GenericPassword").
QString secretServiceSchemaName(const QString& bundleIdentifier);
// The interaction timeout, in seconds.
double interactionTimeoutSeconds();
// No session bus, plainly (no address, no socket in the runtime directory): then there is no
// Secret Service, which is known without asking anyone.
bool plainlyNoSessionBus();
