#pragma once
// One fingerprint check through fprintd, driven by asynchronous D-Bus calls on the main thread.
// Private to the LocalAuthentication library.
#include "LocalAuthentication.h"

#include <QDBusPendingCallWatcher>
#include <QFrame>
#include <QObject>
#include <QPointer>

class QDBusMessage;

// A panel over the active window that shows why a finger is asked for, with a way out. It
// covers the window so that nothing beneath takes clicks while the check runs, and it never
// runs an event loop of its own.
class FingerprintPrompt : public QFrame {
    Q_OBJECT
public:
    explicit FingerprintPrompt(const QString& reason);

Q_SIGNALS:
    void cancelled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class FingerprintCheck : public QObject {
    Q_OBJECT
public:
    FingerprintCheck(QString reason, LAContext::Reply reply);
    ~FingerprintCheck() override;
    void start();

private Q_SLOTS:
    void onVerifyStatus(const QString& result, bool done);

private:
    using Step = void (FingerprintCheck::*)(const QDBusMessage&);
    void call(const QString& path, const QString& interface, const QString& method,
              const QVariantList& arguments, Step next);
    void onDefaultDevice(const QDBusMessage& reply);
    void onClaimed(const QDBusMessage& reply);
    void onVerifyStarted(const QDBusMessage& reply);
    void finish(bool success, LAError code);
    void releaseDevice();
    void deleteWhenIdle();

    QString reason_;
    LAContext::Reply reply_;
    QString device_;
    bool claimed_ = false;
    // Calls still under way: the check stays alive until each has answered, so that a claim
    // that succeeds after a cancel is still released.
    int pending_ = 0;
    bool verifyRequested_ = false;
    bool finished_ = false;
    QPointer<FingerprintPrompt> prompt_;
    // Where typing went before the prompt took the keyboard; it goes back there afterwards.
    QPointer<QWidget> focusBefore_;
};
