// The passcode store: one generic-password item of the keychain, and the storyboard "Security".
#include "Helpers.h"

#include <Foundation/NSBundle.h>
#include <Foundation/NSUserDefaults.h>
#include <Security/Security.h>

#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace {

const NSString passcodeKey = QStringLiteral("passcode");
const NSString passcodeInKeychainKey = QStringLiteral("passcodeInKeychain");
// "0" means that no passcode is set.
const NSString noPasscode = QStringLiteral("0");

// Class, service and account name the one item; every keychain call starts from these.
CFDictionary passcodeItemQuery() {
    return {
        {kSecClass, kSecClassGenericPassword},
        {kSecAttrService, NSBundle::mainBundle().bundleIdentifier()},
        {kSecAttrAccount, passcodeKey},
    };
}

// Replaces the item's data, or adds the item when there is none. False when the keychain
// refuses; the item then stays as it was.
bool writePasscodeItem(const NSString& text) {
    const QByteArray data = text.toUtf8();
    const OSStatus updated = SecItemUpdate(passcodeItemQuery(), {{kSecValueData, data}});
    if (updated != errSecItemNotFound) return updated == errSecSuccess;
    CFDictionary attributes = passcodeItemQuery();
    attributes[kSecAttrAccessible] = kSecAttrAccessibleWhenUnlockedThisDeviceOnly;
    attributes[kSecValueData] = data;
    return SecItemAdd(attributes, nullptr) == errSecSuccess;
}

// Removes an item that an earlier installation left behind; no item counts as success.
bool deletePasscodeItem() {
    const OSStatus status = SecItemDelete(passcodeItemQuery());
    return status == errSecSuccess || status == errSecItemNotFound;
}

// The move is considered once per run. Each preferences file stands for its own installation,
// so a store opened on another file (another home) is considered afresh.
bool moveConsideredThisRun() {
    static QString consideredFor;
    const QString& preferences = NSUserDefaults::standardUserDefaults().path();
    if (consideredFor == preferences) return true;
    consideredFor = preferences;
    return false;
}

// Older versions kept the passcode in the plain preferences. Moves it into the keychain once per
// installation; a new installation (no marker) drops an item of an earlier one instead.
void movePasscodeFromPreferencesIfDue() {
    if (moveConsideredThisRun()) return;
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    if (defaults.boolForKey(passcodeInKeychainKey)) return;

    const std::optional<NSString> plain = defaults.stringForKey(passcodeKey);
    const bool moved =
        plain && *plain != noPasscode ? writePasscodeItem(*plain) : deletePasscodeItem();
    if (!moved) return;
    defaults.removeObjectForKey(passcodeKey);
    defaults.setBoolForKey(true, passcodeInKeychainKey);
}

} // namespace

NSInteger characterCount(const NSString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    NSInteger count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

NSString withoutLastCharacter(const NSString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const qsizetype start = finder.toPreviousBoundary();
    return start <= 0 ? NSString() : text.left(start);
}

NSString rawStoredPasscode() {
    movePasscodeFromPreferencesIfDue();
    CFDictionary query = passcodeItemQuery();
    query[kSecReturnData] = kCFBooleanTrue;
    query[kSecMatchLimit] = kSecMatchLimitOne;
    QByteArray data;
    if (SecItemCopyMatching(query, &data) != errSecSuccess) return {};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const NSString text = decoder(data);
    if (decoder.hasError()) return {};
    return text;
}

std::optional<NSString> storedPasscode() {
    const NSString text = rawStoredPasscode();
    if (characterCount(text) != 4) return std::nullopt;
    return text;
}

void storePasscode(const NSString& passcode) {
    movePasscodeFromPreferencesIfDue();
    writePasscodeItem(passcode);
}

std::shared_ptr<UIStoryboard> securityStoryboard() {
    static const std::shared_ptr<UIStoryboard> storyboard = [] {
        auto loaded = UIStoryboard::storyboardWithName(QStringLiteral("Security"), nullptr);
        JOTTA_CHECK(loaded, QStringLiteral("The storyboard \"Security\" is missing"));
        return loaded;
    }();
    return storyboard;
}
