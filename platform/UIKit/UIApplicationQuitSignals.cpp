#include "UIApplication.h"
#include "UIKitPrivate.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

// Quitting by signal: the handler only writes to a pipe; the event loop reads it and quits
// the ordinary way, through resigning active.

namespace {

int signalPipe[2] = {-1, -1};

void onQuitSignal(int signalNumber) {
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

void UIKitInstallQuitRoads(QObject* owner) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
        QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
            char byte = 0;
            [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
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

void UIKitRestoreQuitSignals() {
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        std::signal(s, SIG_DFL);
}
