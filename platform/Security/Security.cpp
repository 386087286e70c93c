#include "Security.h"

#include "KeychainStore.h"

#include <Dispatch/Dispatch.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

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

// The store of this process when it has been picked already.
std::shared_ptr<KeychainStore> pickedStore() {
    Backend& b = backend();
    std::lock_guard lock(b.mutex);
    return b.store;
}

// The store is used without holding the mutex: calls on several threads may be under way.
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

bool SecKeychainRunWithoutWaiting(std::function<void()> work, std::function<void(bool)> done) {
    auto store = pickedStore();
    if (!store && plainlyNoSessionBus()) store = currentStore();
    if (store && store->answersAtOnce()) {
        work();
        done(true);
        return true;
    }
    // Whichever comes first, the work's end or the deadline, answers; the other finds it taken.
    struct Wait {
        std::atomic<bool> answered{false};
        std::function<void(bool)> done;
    };
    auto wait = std::make_shared<Wait>();
    wait->done = std::move(done);
    auto answer = [](const std::shared_ptr<Wait>& w, bool ended) {
        if (w->answered.exchange(true)) return;
        const auto finish = std::move(w->done);
        w->done = nullptr;
        finish(ended);
    };
    DispatchQueue::main().asyncAfter(interactionTimeoutSeconds(),
                                     [wait, answer] { answer(wait, false); });
    std::thread([wait, answer, work = std::move(work)]() mutable {
        currentStore();
        work();
        work = nullptr;
        // The worker keeps no reference: done and what it holds are released on the main thread.
        DispatchQueue::main().async([wait = std::move(wait), answer] { answer(wait, true); });
    }).detach();
    return false;
}
