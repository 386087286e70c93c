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

// The wrong codes entered on the lock sit beside the passcode, in the same store: whoever can
// reset them there can as well read or remove the passcode itself.
const NSString guessesKey = QStringLiteral("passcodeGuesses");

// Class, service and account name one item; every keychain call starts from these.
CFDictionary itemQuery(const NSString& account) {
    return {
        {kSecClass, kSecClassGenericPassword},
        {kSecAttrService, NSBundle::mainBundle().bundleIdentifier()},
        {kSecAttrAccount, account},
    };
}

CFDictionary passcodeItemQuery() {
    return itemQuery(passcodeKey);
}

// Replaces the item's data, or adds the item when there is none. False when the keychain
// refuses; the item then stays as it was.
bool writeItem(const NSString& account, const QByteArray& data) {
    const OSStatus updated = SecItemUpdate(itemQuery(account), {{kSecValueData, data}});
    if (updated != errSecItemNotFound) return updated == errSecSuccess;
    CFDictionary attributes = itemQuery(account);
    attributes[kSecAttrAccessible] = kSecAttrAccessibleWhenUnlockedThisDeviceOnly;
    attributes[kSecValueData] = data;
    return SecItemAdd(attributes, nullptr) == errSecSuccess;
}

bool writePasscodeItem(const NSString& text) {
    return writeItem(passcodeKey, text.toUtf8());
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

// Older versions kept the passcode in the plain preferences. It moves into the keychain once per
// installation; a new installation (no preferences file at all) drops an item of an earlier one
// instead. A preferences file that was there, even one found damaged and set aside, is no new
// installation: its item, the passcode in force, stays.
struct Move {
    enum class Step { write, drop, markOnly } step;
    NSString plain;
};

// Reads the preferences: main thread only.
std::optional<Move> moveDue() {
    if (moveConsideredThisRun()) return std::nullopt;
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    if (defaults.boolForKey(passcodeInKeychainKey)) return std::nullopt;
    const std::optional<NSString> plain = defaults.stringForKey(passcodeKey);
    if (plain && *plain != noPasscode) return Move{Move::Step::write, *plain};
    return Move{defaults.fileWasAbsent() ? Move::Step::drop : Move::Step::markOnly, {}};
}

// The keychain's part: any thread.
bool performMove(const Move& move) {
    switch (move.step) {
    case Move::Step::write:
        return writePasscodeItem(move.plain);
    case Move::Step::drop:
        return deletePasscodeItem();
    case Move::Step::markOnly:
        return true;
    }
    return false;
}

// When the keychain's part failed, the next run tries again.
void finishMove(bool moved) {
    if (!moved) return;
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(passcodeKey);
    defaults.setBoolForKey(true, passcodeInKeychainKey);
}

void movePasscodeFromPreferencesIfDue() {
    if (const auto move = moveDue()) finishMove(performMove(*move));
}

bool knownAbsent = false;

const PasscodeReading& remembered(const PasscodeReading& reading) {
    knownAbsent = reading.answered && !reading.passcode();
    return reading;
}

// Only "no such item" is an answer without data; data that is not UTF-8 is a damaged item.
PasscodeReading lookUpItem() {
    CFDictionary query = passcodeItemQuery();
    query[kSecReturnData] = kCFBooleanTrue;
    query[kSecMatchLimit] = kSecMatchLimitOne;
    QByteArray data;
    const OSStatus status = SecItemCopyMatching(query, &data);
    if (status == errSecItemNotFound) return {true, {}};
    if (status != errSecSuccess) return {};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const NSString text = decoder(data);
    if (decoder.hasError()) return {};
    return {true, text};
}

// "<wrong codes in a row> <seconds since 1970 before which no code is taken>"; no item is none.
GuessRecord lookUpGuesses() {
    CFDictionary query = itemQuery(guessesKey);
    query[kSecReturnData] = kCFBooleanTrue;
    query[kSecMatchLimit] = kSecMatchLimitOne;
    QByteArray data;
    if (SecItemCopyMatching(query, &data) != errSecSuccess) return {};
    const QList<QByteArray> fields = data.split(' ');
    bool countRead = false, timeRead = false;
    GuessRecord record;
    record.failures = fields.value(0).toLongLong(&countRead);
    const double next = fields.value(1).toDouble(&timeRead);
    if (!countRead || record.failures < 0) return {};
    if (timeRead) record.nextAllowed = NSDate(next);
    return record;
}

bool writeGuesses(const GuessRecord& record) {
    if (record.failures == 0) {
        const OSStatus status = SecItemDelete(itemQuery(guessesKey));
        return status == errSecSuccess || status == errSecItemNotFound;
    }
    const double next = record.nextAllowed ? record.nextAllowed->timeIntervalSince1970() : 0;
    return writeItem(guessesKey, QByteArray::number(qlonglong(record.failures)) + ' ' +
                                     QByteArray::number(next, 'f', 3));
}

PasscodeReading readStore() {
    PasscodeReading reading = lookUpItem();
    if (reading.answered) reading.guesses = lookUpGuesses();
    return reading;
}

// One write of the record at a time, the latest last: writes that overlapped on their workers
// could land in the wrong order and leave an older, smaller count.
struct GuessWriter {
    std::optional<GuessRecord> pending;
    bool writing = false;

    void write(const GuessRecord& record) {
        pending = record;
        if (!writing) next();
    }
    void next() {
        if (!pending) return;
        const GuessRecord record = *pending;
        pending.reset();
        writing = true;
        SecKeychainRunWithoutWaiting([record] { writeGuesses(record); },
                                     [this](bool) {
                                         writing = false;
                                         next();
                                     });
    }
};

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

std::optional<NSString> PasscodeReading::passcode() const {
    if (!answered || characterCount(held) != 4) return std::nullopt;
    return held;
}

PasscodeReading readPasscodeStore() {
    movePasscodeFromPreferencesIfDue();
    return remembered(readStore());
}

bool readPasscodeStoreWithoutWaiting(std::function<void(const PasscodeReading&)> done) {
    struct Read {
        std::optional<Move> move;
        bool moved = false;
        PasscodeReading reading;
    };
    auto read = std::make_shared<Read>();
    read->move = moveDue();
    return SecKeychainRunWithoutWaiting(
        [read] {
            if (read->move) read->moved = performMove(*read->move);
            read->reading = readStore();
        },
        [read, done = std::move(done)](bool ended) {
            if (!ended) {
                done(remembered({}));
                return;
            }
            if (read->move) finishMove(read->moved);
            done(remembered(read->reading));
        });
}

bool passcodeKnownAbsent() {
    return knownAbsent;
}

NSString rawStoredPasscode() {
    return readPasscodeStore().held;
}

std::optional<NSString> storedPasscode() {
    return readPasscodeStore().passcode();
}

bool storePasscode(const NSString& passcode) {
    movePasscodeFromPreferencesIfDue();
    const bool stored = writePasscodeItem(passcode);
    knownAbsent = stored && characterCount(passcode) != 4;
    return stored;
}

void storePasscodeWithoutWaiting(const NSString& passcode, std::function<void(bool)> done) {
    struct Write {
        std::optional<Move> move;
        bool moved = false;
        bool stored = false;
    };
    auto write = std::make_shared<Write>();
    write->move = moveDue();
    SecKeychainRunWithoutWaiting(
        [write, passcode] {
            if (write->move) write->moved = performMove(*write->move);
            write->stored = writePasscodeItem(passcode);
        },
        [write, passcode, done = std::move(done)](bool ended) {
            if (ended && write->move) finishMove(write->moved);
            const bool stored = ended && write->stored;
            // A write that did not end in time may still land: what is held is unknown.
            knownAbsent = stored && characterCount(passcode) != 4;
            done(stored);
        });
}

void storeGuessRecord(const GuessRecord& record) {
    static GuessWriter* writer = new GuessWriter;
    writer->write(record);
}

std::shared_ptr<UIStoryboard> securityStoryboard() {
    static const std::shared_ptr<UIStoryboard> storyboard = [] {
        auto loaded = UIStoryboard::storyboardWithName(QStringLiteral("Security"), nullptr);
        JOTTA_CHECK(loaded, QStringLiteral("The storyboard \"Security\" is missing"));
        return loaded;
    }();
    return storyboard;
}
