#pragma once
// Keychain services for generic passwords: one secret per (service, account).
//
// Items live in the desktop's Secret Service (the Linux keychain) through libsecret. When no
// Secret Service can be reached, they live in a file readable only by the user in the
// application's data directory. The backend is chosen once per process, at the first call.
//
// The Sec… functions answer synchronously: a Secret Service call that may wait (an unlock prompt)
// runs on a worker thread, and the caller waits for it without turning its event loop (no event,
// a request to quit included, is handled meanwhile) and at most the interaction timeout, after
// which the call is cancelled and reported as errSecInteractionNotAllowed. What must not hold up
// the main thread goes through SecKeychainRunWithoutWaiting.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <map>

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecIO = -36;

// A query or attribute dictionary: keys are the kSec… constants below; values are texts
// (QString), booleans, or the item's data (QByteArray under kSecValueData).
using CFDictionary = std::map<QString, QVariant>;

inline const QString kSecClass = QStringLiteral("class");
inline const QString kSecClassGenericPassword = QStringLiteral("genp");
inline const QString kSecAttrService = QStringLiteral("svce");
inline const QString kSecAttrAccount = QStringLiteral("acct");
inline const QString kSecAttrAccessible = QStringLiteral("pdmn");
// Both backends keep items on this machine only, readable only while the user's session
// (the login keyring) is unlocked.
inline const QString kSecAttrAccessibleWhenUnlockedThisDeviceOnly = QStringLiteral("aku");
inline const QString kSecValueData = QStringLiteral("v_Data");
inline const QString kSecReturnData = QStringLiteral("r_Data");
inline const QString kSecMatchLimit = QStringLiteral("m_Limit");
inline const QString kSecMatchLimitOne = QStringLiteral("m_LimitOne");
inline const QVariant kCFBooleanTrue = QVariant(true);

// Every query names kSecClass (kSecClassGenericPassword), kSecAttrService and kSecAttrAccount;
// anything else is errSecParam.

// With kSecReturnData true, fills result with the item's data; without it, only tells
// whether the item exists (result may then be null). errSecItemNotFound when there is none.
OSStatus SecItemCopyMatching(const CFDictionary& query, QByteArray* result);
// Adds a new item (kSecValueData required). errSecDuplicateItem when it exists already.
// result must be null: nothing is returned from an add.
OSStatus SecItemAdd(const CFDictionary& attributes, QByteArray* result);
// Replaces the data of an existing item. errSecItemNotFound when there is none.
OSStatus SecItemUpdate(const CFDictionary& query, const CFDictionary& attributesToUpdate);
// Removes the item. errSecItemNotFound when there is none.
OSStatus SecItemDelete(const CFDictionary& query);

// Where items are kept.
enum class SecKeychainBackend { SecretService, File };

// The backend of this process (decided on first use, then fixed).
SecKeychainBackend SecKeychainCurrentBackend();
// For tests: fix the backend of this process before its first use (or change it later).
void SecKeychainSetBackend(SecKeychainBackend backend);
// How long a Secret Service call may wait (for an unlock prompt, say) before it is cancelled
// and reported as errSecInteractionNotAllowed. 10 seconds unless changed.
void SecKeychainSetInteractionTimeout(int milliseconds);
// Runs keychain work (Sec… calls) without holding up the calling main thread. When the backend
// of this process answers without waiting (the file), work runs at once on this thread, then
// done(true), and the result is true. Otherwise the result is false, work runs on a worker
// thread (which also picks the backend when that is still to do), and done runs once on the main
// queue: done(true) after work, or done(false) when work has not ended within the interaction
// timeout; work's results must then be left alone, as it may still be running. done runs on the
// main thread and is released there.
bool SecKeychainRunWithoutWaiting(std::function<void()> work, std::function<void(bool)> done);
// The file that holds the items when the file backend is in use.
QString SecKeychainFilePath();
