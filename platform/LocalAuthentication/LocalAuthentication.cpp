#include "LocalAuthentication.h"

#include "FingerprintCheck.h"

#include <Dispatch/Dispatch.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// fprintd answers at once; a slow answer means it is stuck, and the check gives up.
constexpr int kBusTimeoutMs = 3000;

const QString kService = QStringLiteral("net.reactivated.Fprint");
const QString kManagerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
const QString kManagerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
const QString kDeviceInterface = QStringLiteral("net.reactivated.Fprint.Device");
const QString kNoEnrolledPrints = QStringLiteral("net.reactivated.Fprint.Error.NoEnrolledPrints");

QDBusMessage methodCall(const QString& path, const QString& interface, const QString& method,
                        const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    return message;
}

bool failed(const QDBusMessage& reply) {
    return reply.type() != QDBusMessage::ReplyMessage;
}

} // namespace

std::shared_ptr<NSError> LAErrorMake(LAError code) {
    return std::make_shared<NSError>(LAErrorDomain, static_cast<NSInteger>(code));
}

bool LAContext::canEvaluatePolicy(LAPolicy, std::shared_ptr<NSError>* error) {
    auto fail = [&](LAError code) {
        if (error) *error = LAErrorMake(code);
        return false;
    };
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return fail(LAError::biometryNotAvailable);
    const QDBusMessage device = bus.call(
        methodCall(kManagerPath, kManagerInterface, QStringLiteral("GetDefaultDevice"), {}),
        QDBus::Block, kBusTimeoutMs);
    if (failed(device) || device.arguments().isEmpty()) return fail(LAError::biometryNotAvailable);
    const QString path = device.arguments().constFirst().value<QDBusObjectPath>().path();
    // An empty user name means the user of this process.
    const QDBusMessage fingers = bus.call(
        methodCall(path, kDeviceInterface, QStringLiteral("ListEnrolledFingers"), {QString()}),
        QDBus::Block, kBusTimeoutMs);
    if (failed(fingers)) {
        return fail(fingers.errorName() == kNoEnrolledPrints ? LAError::biometryNotEnrolled
                                                             : LAError::biometryNotAvailable);
    }
    if (fingers.arguments().value(0).toStringList().isEmpty())
        return fail(LAError::biometryNotEnrolled);
    if (error) error->reset();
    return true;
}

void LAContext::evaluatePolicy(LAPolicy, const QString& localizedReason, Reply reply) {
    auto* check = new FingerprintCheck(localizedReason, std::move(reply));
    if (auto* app = QCoreApplication::instance()) check->moveToThread(app->thread());
    QMetaObject::invokeMethod(check, &FingerprintCheck::start, Qt::AutoConnection);
}

// FingerprintPrompt

FingerprintPrompt::FingerprintPrompt(const QString& reason) {
    setObjectName(QStringLiteral("FingerprintPrompt"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral(
        "#FingerprintPrompt { background: rgba(0, 0, 0, 96); }"
        "#FingerprintPromptBox { background: palette(window); border-radius: 12px; }"));

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("FingerprintPromptBox"));
    auto* label = new QLabel(reason, box);
    label->setObjectName(QStringLiteral("FingerprintPromptReason"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), box);
    cancel->setObjectName(QStringLiteral("FingerprintPromptCancel"));
    connect(cancel, &QPushButton::clicked, this, &FingerprintPrompt::cancelled);

    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(label);
    boxLayout->addWidget(cancel, 0, Qt::AlignCenter);
    box->setMinimumWidth(260);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(box, 0, Qt::AlignCenter);
}

bool FingerprintPrompt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QFrame::eventFilter(watched, event);
}

void FingerprintPrompt::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT cancelled();
        return;
    }
    QFrame::keyPressEvent(event);
}

// FingerprintCheck

FingerprintCheck::FingerprintCheck(QString reason, LAContext::Reply reply)
    : reason_(std::move(reason)), reply_(std::move(reply)) {}

FingerprintCheck::~FingerprintCheck() {
    if (prompt_) prompt_->close();
}

void FingerprintCheck::start() {
    if (!QDBusConnection::systemBus().isConnected())
        return finish(false, LAError::biometryNotAvailable);
    QWidget* window = QApplication::activeWindow();
    if (!window) {
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->isVisible() && candidate->isWindow()) {
                window = candidate;
                break;
            }
        }
    }
    focusBefore_ = QApplication::focusWidget();
    auto* prompt = new FingerprintPrompt(reason_);
    if (window) {
        prompt->setParent(window);
        window->installEventFilter(prompt);
        prompt->setGeometry(window->rect());
    } else {
        prompt->setWindowFlag(Qt::Tool);
        prompt->resize(320, 160);
    }
    prompt_ = prompt;
    connect(prompt, &FingerprintPrompt::cancelled, this,
            [this] { finish(false, LAError::userCancel); });
    prompt->show();
    prompt->raise();
    if (auto* cancel = prompt->findChild<QPushButton*>(QStringLiteral("FingerprintPromptCancel")))
        cancel->setFocus();

    call(kManagerPath, kManagerInterface, QStringLiteral("GetDefaultDevice"), {},
         &FingerprintCheck::onDefaultDevice);
}

void FingerprintCheck::call(const QString& path, const QString& interface, const QString& method,
                            const QVariantList& arguments, Step next) {
    QDBusPendingCall pending = QDBusConnection::systemBus().asyncCall(
        methodCall(path, interface, method, arguments), kBusTimeoutMs);
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    ++pending_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, next](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                --pending_;
                const QDBusMessage reply = w->reply();
                if (!finished_) return (this->*next)(reply);
                if (next == &FingerprintCheck::onClaimed && !failed(reply)) {
                    claimed_ = true;
                    releaseDevice();
                }
                deleteWhenIdle();
            });
}

void FingerprintCheck::onDefaultDevice(const QDBusMessage& reply) {
    if (failed(reply) || reply.arguments().isEmpty())
        return finish(false, LAError::biometryNotAvailable);
    device_ = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    call(device_, kDeviceInterface, QStringLiteral("Claim"), {QString()},
         &FingerprintCheck::onClaimed);
}

void FingerprintCheck::onClaimed(const QDBusMessage& reply) {
    if (failed(reply)) return finish(false, LAError::biometryNotAvailable);
    claimed_ = true;
    // Listen before starting, so that no answer is missed.
    QDBusConnection::systemBus().connect(kService, device_, kDeviceInterface,
                                         QStringLiteral("VerifyStatus"), this,
                                         SLOT(onVerifyStatus(QString, bool)));
    verifyRequested_ = true;
    call(device_, kDeviceInterface, QStringLiteral("VerifyStart"), {QStringLiteral("any")},
         &FingerprintCheck::onVerifyStarted);
}

void FingerprintCheck::onVerifyStarted(const QDBusMessage& reply) {
    if (!failed(reply)) return;
    const bool none = reply.errorName() == kNoEnrolledPrints;
    finish(false, none ? LAError::biometryNotEnrolled : LAError::biometryNotAvailable);
}

void FingerprintCheck::onVerifyStatus(const QString& result, bool done) {
    if (finished_) return;
    if (result == QLatin1String("verify-match")) return finish(true, LAError::authenticationFailed);
    if (result == QLatin1String("verify-no-match"))
        return finish(false, LAError::authenticationFailed);
    if (result == QLatin1String("verify-disconnected"))
        return finish(false, LAError::biometryNotAvailable);
    if (result == QLatin1String("verify-unknown-error"))
        return finish(false, LAError::systemCancel);
    // verify-retry-scan, verify-swipe-too-short, verify-finger-not-centered,
    // verify-remove-and-retry: the user tries again, unless the reader says it has stopped.
    if (done) finish(false, LAError::systemCancel);
}

void FingerprintCheck::finish(bool success, LAError code) {
    if (finished_) return;
    finished_ = true;
    releaseDevice();
    if (prompt_) prompt_->close();
    if (focusBefore_) focusBefore_->setFocus(Qt::OtherFocusReason);
    DispatchQueue::global().async([reply = std::move(reply_), success, code] {
        if (reply) reply(success, success ? nullptr : LAErrorMake(code));
    });
    deleteWhenIdle();
}

void FingerprintCheck::releaseDevice() {
    if (!claimed_) return;
    claimed_ = false;
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.disconnect(kService, device_, kDeviceInterface, QStringLiteral("VerifyStatus"), this,
                   SLOT(onVerifyStatus(QString, bool)));
    // VerifyStop also ends a verification whose start is still under way.
    if (verifyRequested_)
        bus.asyncCall(methodCall(device_, kDeviceInterface, QStringLiteral("VerifyStop"), {}),
                      kBusTimeoutMs);
    bus.asyncCall(methodCall(device_, kDeviceInterface, QStringLiteral("Release"), {}),
                  kBusTimeoutMs);
}

void FingerprintCheck::deleteWhenIdle() {
    if (pending_ == 0) deleteLater();
}
