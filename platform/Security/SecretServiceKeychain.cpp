// Items in the desktop's Secret Service (the login keyring) through libsecret.
//
// A libsecret call can wait for the user (a locked collection asks for its password) or for a
// service that has stopped answering, so each one runs on a worker thread. The caller waits for
// it at most a bounded time, without turning an event loop: a nested loop would handle, and
// swallow, a request to quit that arrives meanwhile. After the bound the call is cancelled and
// reported as errSecInteractionNotAllowed.
#include "KeychainStore.h"

#include <Foundation/NSBundle.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// The item paths and their unlock are in the part of the API marked unstable.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace {

std::atomic<int> callTimeoutMs{10000};
constexpr int kBusTimeoutMs = 5000;
const QString kSecretsBusName = QStringLiteral("org.freedesktop.secrets");

const SecretSchema* schema() {
    // The name is stored with every item, so it is fixed at the first call.
    static const QByteArray name =
        secretServiceSchemaName(NSBundle::mainBundle().bundleIdentifier()).toUtf8();
    static const SecretSchema value = {
        name.constData(),
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

// What a worker hands back.
struct Call {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    OSStatus status = errSecInteractionNotAllowed;
    QByteArray data;
};

using Work = std::function<OSStatus(GCancellable*, QByteArray*)>;

// Runs work on its own thread and waits for it, at most callTimeoutMs.
OSStatus runBounded(const Work& work, QByteArray* data = nullptr) {
    auto call = std::make_shared<Call>();
    GCancellable* cancellable = g_cancellable_new();
    g_object_ref(cancellable);
    std::thread([call, work, cancellable] {
        QByteArray result;
        const OSStatus status = work(cancellable, &result);
        g_object_unref(cancellable);
        {
            std::lock_guard lock(call->mutex);
            call->done = true;
            call->status = status;
            call->data = std::move(result);
        }
        call->finished.notify_all();
    }).detach();

    std::unique_lock lock(call->mutex);
    call->finished.wait_for(lock, std::chrono::milliseconds(callTimeoutMs.load()),
                            [&] { return call->done; });
    if (!call->done) g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    if (!call->done) return errSecInteractionNotAllowed;
    if (data && call->status == errSecSuccess) *data = call->data;
    return call->status;
}

// Maps a libsecret failure to a keychain status, and drops the error. Its message is not
// logged: it could quote an attribute.
OSStatus statusOf(GError* error) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
    g_error_free(error);
    if (cancelled || locked) return errSecInteractionNotAllowed;
    return errSecNotAvailable;
}

// Paths of the items that match, by the daemon's own answer: it lists the items of a locked
// collection apart, without unlocking them.
struct Found {
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    ~Found() {
        g_strfreev(unlocked);
        g_strfreev(locked);
    }
    bool none() const { return (!unlocked || !*unlocked) && (!locked || !*locked); }
    bool readable() const { return unlocked && *unlocked; }
};

OSStatus search(SecretService* secrets, const QByteArray& s, const QByteArray& a,
                GCancellable* cancellable, Found& found) {
    GHashTable* attributes = secret_attributes_build(schema(), "service", s.constData(), "account",
                                                     a.constData(), nullptr);
    GError* error = nullptr;
    secret_service_search_for_dbus_paths_sync(secrets, schema(), attributes, cancellable,
                                              &found.unlocked, &found.locked, &error);
    g_hash_table_unref(attributes);
    return error ? statusOf(error) : errSecSuccess;
}

// One unlock prompt at a time: a read made while the user has not yet answered one does not
// stack a second prompt behind it, it finds the item still locked.
std::atomic<bool> unlockUnderWay{false};

// Asks the keyring to unlock the items, which may show its prompt. The prompt is not cancelled
// when the caller stops waiting: libsecret answers a prompt cancelled under way twice (a GLib
// critical), and the prompt is the user's to answer or dismiss.
void unlockOnce(SecretService* secrets, gchar** paths) {
    if (unlockUnderWay.exchange(true)) return;
    GError* error = nullptr;
    gchar** unlocked = nullptr;
    secret_service_unlock_dbus_paths_sync(secrets, const_cast<const gchar**>(paths), nullptr,
                                          &unlocked, &error);
    g_strfreev(unlocked);
    if (error) g_error_free(error);
    unlockUnderWay = false;
}

// The Secret Service of the session, with a session open to carry secrets.
struct Secrets {
    SecretService* service = nullptr;
    ~Secrets() {
        if (service) g_object_unref(service);
    }
    OSStatus open(GCancellable* cancellable) {
        GError* error = nullptr;
        service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
        return error ? statusOf(error) : errSecSuccess;
    }
};

// Finds the item and, when it is locked, asks once to unlock it. Only a search that finds no
// item at all says "not found"; an item that stays locked is there but cannot be read.
OSStatus findReadable(SecretService* secrets, const QByteArray& s, const QByteArray& a,
                      GCancellable* cancellable, Found& found) {
    if (const OSStatus status = search(secrets, s, a, cancellable, found); status != errSecSuccess)
        return status;
    if (found.none()) return errSecItemNotFound;
    if (found.readable()) return errSecSuccess;
    unlockOnce(secrets, found.locked);
    Found again;
    if (const OSStatus status = search(secrets, s, a, cancellable, again); status != errSecSuccess)
        return status;
    std::swap(found.unlocked, again.unlocked);
    std::swap(found.locked, again.locked);
    if (found.none()) return errSecItemNotFound;
    return found.readable() ? errSecSuccess : errSecInteractionNotAllowed;
}

// With data null, only whether the item exists, locked or not.
OSStatus lookup(const QString& service, const QString& account, GCancellable* cancellable,
                QByteArray* data) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    Secrets secrets;
    if (const OSStatus status = secrets.open(cancellable); status != errSecSuccess) return status;
    Found found;
    if (!data) {
        const OSStatus status = search(secrets.service, s, a, cancellable, found);
        if (status != errSecSuccess) return status;
        return found.none() ? errSecItemNotFound : errSecSuccess;
    }
    if (const OSStatus status = findReadable(secrets.service, s, a, cancellable, found);
        status != errSecSuccess)
        return status;
    GError* error = nullptr;
    SecretValue* value = secret_service_get_secret_for_dbus_path_sync(
        secrets.service, found.unlocked[0], cancellable, &error);
    if (error) return statusOf(error);
    // libsecret gives no value and no error for an item it could not open.
    if (!value) return errSecInteractionNotAllowed;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    *data = QByteArray(bytes, qsizetype(length));
    secret_value_unref(value);
    return errSecSuccess;
}

// Whether the item exists and may be written: a locked one is asked to unlock first, so that
// the write itself never waits on a prompt.
OSStatus findWritable(const QString& service, const QString& account, GCancellable* cancellable) {
    Secrets secrets;
    if (const OSStatus status = secrets.open(cancellable); status != errSecSuccess) return status;
    Found found;
    return findReadable(secrets.service, service.toUtf8(), account.toUtf8(), cancellable, found);
}

OSStatus store(const QString& service, const QString& account, const QByteArray& data,
               GCancellable* cancellable) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const QByteArray label =
        QStringLiteral("%1 %2").arg(NSBundle::mainBundle().name(), account).toUtf8();
    SecretValue* value =
        secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value, cancellable, &error,
        "service", s.constData(), "account", a.constData(), nullptr);
    secret_value_unref(value);
    if (error) return statusOf(error);
    return stored ? errSecSuccess : errSecNotAvailable;
}

class SecretServiceKeychainStore final : public KeychainStore {
public:
    OSStatus copy(const QString& service, const QString& account, QByteArray* result) override {
        const bool wanted = result != nullptr;
        return runBounded(
            [=](GCancellable* c, QByteArray* data) {
                return lookup(service, account, c, wanted ? data : nullptr);
            },
            result);
    }

    OSStatus add(const QString& service, const QString& account, const QByteArray& data) override {
        return runBounded([=](GCancellable* c, QByteArray*) {
            const OSStatus existing = lookup(service, account, c, nullptr);
            if (existing == errSecSuccess) return errSecDuplicateItem;
            if (existing != errSecItemNotFound) return existing;
            return store(service, account, data, c);
        });
    }

    OSStatus update(const QString& service, const QString& account,
                    const QByteArray& data) override {
        return runBounded([=](GCancellable* c, QByteArray*) {
            const OSStatus existing = findWritable(service, account, c);
            if (existing != errSecSuccess) return existing;
            return store(service, account, data, c);
        });
    }

    OSStatus remove(const QString& service, const QString& account) override {
        return runBounded([=](GCancellable* c, QByteArray*) {
            const QByteArray s = service.toUtf8(), a = account.toUtf8();
            GError* error = nullptr;
            const gboolean removed = secret_password_clear_sync(
                schema(), c, &error, "service", s.constData(), "account", a.constData(), nullptr);
            if (error) return statusOf(error);
            return removed ? errSecSuccess : errSecItemNotFound;
        });
    }
};

// A Secret Service is there when the session bus has org.freedesktop.secrets, or can start it
// and libsecret opens a session with it. One that has an owner is used even when it does not
// answer now: taking the file instead would hide the items it holds.
bool secretServiceIsThere() {
    if (plainlyNoSessionBus()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << kSecretsBusName;
    QDBusMessage owned = bus.call(ask, QDBus::Block, kBusTimeoutMs);
    if (owned.type() == QDBusMessage::ReplyMessage && owned.arguments().value(0).toBool())
        return true;

    ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
    QDBusMessage activatable = bus.call(ask, QDBus::Block, kBusTimeoutMs);
    if (activatable.type() != QDBusMessage::ReplyMessage ||
        !activatable.arguments().value(0).toStringList().contains(kSecretsBusName))
        return false;

    // Only a start that fails says there is none; one that is slow says nothing.
    const OSStatus opened = runBounded([](GCancellable* c, QByteArray*) {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, c, &error);
        if (error) return statusOf(error);
        g_object_unref(service);
        return errSecSuccess;
    });
    return opened == errSecSuccess || opened == errSecInteractionNotAllowed;
}

} // namespace

QString secretServiceSchemaName(const QString& bundleIdentifier) {
    const QString domain = bundleIdentifier.section(QLatin1Char('.'), 0, -2);
    return (domain.isEmpty() ? bundleIdentifier : domain) + QStringLiteral(".GenericPassword");
}

void SecKeychainSetInteractionTimeout(int milliseconds) {
    callTimeoutMs = milliseconds;
}

bool plainlyNoSessionBus() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

double interactionTimeoutSeconds() {
    return callTimeoutMs.load() / 1000.0;
}

std::unique_ptr<KeychainStore> makeSecretServiceKeychainStore() {
    if (!secretServiceIsThere()) return nullptr;
    schema(); // the name is fixed before any call of the store runs
    return std::make_unique<SecretServiceKeychainStore>();
}
