#include "Security.h"

#include "KeychainStore.h"

#include <mutex>
#include <optional>

namespace {

struct Backend {
    std::mutex mutex;
    std::shared_ptr<KeychainStore> store;
    SecKeychainBackend kind = SecKeychainBackend::File;
};

Backend& backend() {
    static Backend* instance = new Backend;
    return *instance;
}

struct Choice {
    std::shared_ptr<KeychainStore> store;
    SecKeychainBackend kind;
};

Choice choose(SecKeychainBackend wanted) {
    if (wanted == SecKeychainBackend::SecretService) {
        if (auto store = makeSecretServiceKeychainStore()) return {std::move(store), wanted};
    }
    return {makeFileKeychainStore(), SecKeychainBackend::File};
}

// The store is used without holding the mutex: a Secret Service call turns the event loop,
// and work run from there may use the keychain too.
std::shared_ptr<KeychainStore> currentStore() {
    Backend& b = backend();
    {
        std::lock_guard lock(b.mutex);
        if (b.store) return b.store;
    }
    Choice choice = choose(SecKeychainBackend::SecretService);
    std::lock_guard lock(b.mutex);
    if (!b.store) {
        b.store = std::move(choice.store);
        b.kind = choice.kind;
    }
    return b.store;
}

struct ItemName {
    QString service;
    QString account;
};

// The class, service and account every query must name; anything unusable gives no name.
std::optional<ItemName> itemName(const CFDictionary& query) {
    auto text = [&](const QString& key) -> std::optional<QString> {
        auto it = query.find(key);
        if (it == query.end() || it->second.typeId() != QMetaType::QString) return std::nullopt;
        return it->second.toString();
    };
    if (text(kSecClass) != kSecClassGenericPassword) return std::nullopt;
    const auto service = text(kSecAttrService);
    const auto account = text(kSecAttrAccount);
    if (!service || !account) return std::nullopt;
    if (auto accessible = query.find(kSecAttrAccessible);
        accessible != query.end() &&
        accessible->second != QVariant(kSecAttrAccessibleWhenUnlockedThisDeviceOnly))
        return std::nullopt;
    return ItemName{*service, *account};
}

bool isTrue(const CFDictionary& dictionary, const QString& key) {
    auto it = dictionary.find(key);
    return it != dictionary.end() && it->second.typeId() == QMetaType::Bool && it->second.toBool();
}

std::optional<QByteArray> valueData(const CFDictionary& dictionary) {
    auto it = dictionary.find(kSecValueData);
    if (it == dictionary.end() || it->second.typeId() != QMetaType::QByteArray) return std::nullopt;
    return it->second.toByteArray();
}

template <class Operation> OSStatus withStore(Operation operation) {
    return operation(*currentStore());
}

} // namespace

OSStatus SecItemCopyMatching(const CFDictionary& query, QByteArray* result) {
    const auto name = itemName(query);
    if (!name) return errSecParam;
    if (auto limit = query.find(kSecMatchLimit);
        limit != query.end() && limit->second != QVariant(kSecMatchLimitOne))
        return errSecParam;
    const bool returnData = isTrue(query, kSecReturnData);
    if (returnData && !result) return errSecParam;
    return withStore([&](KeychainStore& store) {
        return store.copy(name->service, name->account, returnData ? result : nullptr);
    });
}

OSStatus SecItemAdd(const CFDictionary& attributes, QByteArray* result) {
    const auto name = itemName(attributes);
    const auto data = valueData(attributes);
    if (!name || !data || result) return errSecParam;
    return withStore(
        [&](KeychainStore& store) { return store.add(name->service, name->account, *data); });
}

OSStatus SecItemUpdate(const CFDictionary& query, const CFDictionary& attributesToUpdate) {
    const auto name = itemName(query);
    const auto data = valueData(attributesToUpdate);
    if (!name || !data || attributesToUpdate.size() != 1) return errSecParam;
    return withStore(
        [&](KeychainStore& store) { return store.update(name->service, name->account, *data); });
}

OSStatus SecItemDelete(const CFDictionary& query) {
    const auto name = itemName(query);
    if (!name) return errSecParam;
    return withStore(
        [&](KeychainStore& store) { return store.remove(name->service, name->account); });
}

SecKeychainBackend SecKeychainCurrentBackend() {
    currentStore();
    Backend& b = backend();
    std::lock_guard lock(b.mutex);
    return b.kind;
}

void SecKeychainSetBackend(SecKeychainBackend wanted) {
    Choice choice = choose(wanted);
    Backend& b = backend();
    std::lock_guard lock(b.mutex);
    b.store = std::move(choice.store);
    b.kind = choice.kind;
}
