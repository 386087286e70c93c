#include "UIApplication.h"
#include "UIKitPrivate.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

// Quitting by signal: the handler only writes to a socket; the event loop reads it and quits
// the ordinary way, through resigning active. The handler stays for the rest of the process:
// a signal that comes while the application quits, or after, finds a quit already on its way,
// and must neither end the process before the last save nor change its exit status.

namespace {

// Made once, and never given to the programs the application starts (the mail program, the
// desktop's opener). Neither end blocks: a flood of signals that nobody reads any more costs the
// handler a failed write, not the process its end.
int signalPipe[2] = {-1, -1};

void onQuitSignal(int signalNumber) {
    // The interrupted code may be about to read errno.
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void UIKitInstallQuitRoads(QObject* owner) {
    if (signalPipe[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
        QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
            char bytes[64];
            while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            UIApplication::sharedApplication().terminate(0);
        });
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int s : {SIGTERM, SIGINT, SIGHUP})
            sigaction(s, &action, nullptr);
    }
#ifndef QT_NO_SESSIONMANAGER
    // The session is ending: save now, while the session manager waits for us.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, owner, [](QSessionManager&) {
        UIApplication::sharedApplication().transitionTo(UIApplicationState::Background);
    });
#endif
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, owner,
                     [] { UIApplication::sharedApplication().terminate(0); });
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, owner,
                     [](Qt::ApplicationState state) {
                         auto& app = UIApplication::sharedApplication();
                         switch (state) {
                         case Qt::ApplicationActive:
                             app.transitionTo(UIApplicationState::Active);
                             return;
                         case Qt::ApplicationInactive:
                             if (app.applicationState() == UIApplicationState::Active)
                                 app.transitionTo(UIApplicationState::Inactive);
                             return;
                         case Qt::ApplicationHidden:
                         case Qt::ApplicationSuspended:
                             app.transitionTo(UIApplicationState::Background);
                             return;
                         }
                     });
}
