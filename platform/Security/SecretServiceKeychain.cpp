// Items in the desktop's Secret Service (the login keyring) through libsecret.
//
// A libsecret call can wait for the user (a locked collection asks for its password), so each
// one runs on a worker thread. The calling main thread turns a local event loop meanwhile, so
// the window keeps painting but takes no input; after a bounded time the call is cancelled and
// reported as errSecInteractionNotAllowed.
#include "KeychainStore.h"

#include <Foundation/NSBundle.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

namespace {

std::atomic<int> callTimeoutMs{30000};
constexpr int kBusTimeoutMs = 5000;
const QString kSecretsBusName = QStringLiteral("org.freedesktop.secrets");

const SecretSchema* schema() {
    static const SecretSchema value = {
        "app.jotta.GenericPassword",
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

// What a worker hands back. Only the main thread touches `loop`.
struct Call {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    OSStatus status = errSecInteractionNotAllowed;
    QByteArray data;
    QEventLoop* loop = nullptr;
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
        if (auto* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [call] {
                    if (call->loop) call->loop->quit();
                },
                Qt::QueuedConnection);
        }
    }).detach();

    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        QTimer::singleShot(callTimeoutMs.load(), &loop, &QEventLoop::quit);
        call->loop = &loop;
        bool done;
        {
            std::lock_guard lock(call->mutex);
            done = call->done;
        }
        if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
        call->loop = nullptr;
    } else {
        std::unique_lock lock(call->mutex);
        call->finished.wait_for(lock, std::chrono::milliseconds(callTimeoutMs.load()),
                                [&] { return call->done; });
    }

    std::lock_guard lock(call->mutex);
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

OSStatus lookup(const QString& service, const QString& account, GCancellable* cancellable,
                QByteArray* data) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), cancellable, &error, "service", s.constData(), "account", a.constData(), nullptr);
    if (error) return statusOf(error);
    if (!value) return errSecItemNotFound;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (data) *data = QByteArray(bytes, qsizetype(length));
    secret_value_unref(value);
    return errSecSuccess;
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
        return runBounded(
            [=](GCancellable* c, QByteArray* data) { return lookup(service, account, c, data); },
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
            const OSStatus existing = lookup(service, account, c, nullptr);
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

// A Secret Service is there when the session bus has (or can start) org.freedesktop.secrets
// and libsecret opens a session with it.
bool secretServiceAnswers() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << kSecretsBusName;
    QDBusMessage owned = bus.call(ask, QDBus::Block, kBusTimeoutMs);
    bool present =
        owned.type() == QDBusMessage::ReplyMessage && owned.arguments().value(0).toBool();
    if (!present) {
        ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
        QDBusMessage activatable = bus.call(ask, QDBus::Block, kBusTimeoutMs);
        present = activatable.type() == QDBusMessage::ReplyMessage &&
                  activatable.arguments().value(0).toStringList().contains(kSecretsBusName);
    }
    if (!present) return false;

    return runBounded([](GCancellable* c, QByteArray*) {
               GError* error = nullptr;
               SecretService* service =
                   secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, c, &error);
               if (error) return statusOf(error);
               g_object_unref(service);
               return errSecSuccess;
           }) == errSecSuccess;
}

} // namespace

void SecKeychainSetInteractionTimeout(int milliseconds) {
    callTimeoutMs = milliseconds;
}

std::unique_ptr<KeychainStore> makeSecretServiceKeychainStore() {
    if (!secretServiceAnswers()) return nullptr;
    return std::make_unique<SecretServiceKeychainStore>();
}
