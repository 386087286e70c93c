#include "UIApplication.h"
#include "UIKitPrivate.h"

#include <Dispatch/Dispatch.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Losing the display connection ends the process from inside Qt (the xcb platform reports it and
// exits at once), with no event loop turn left. The report is the one moment the application
// still runs on the main thread: it resigns active and terminates there, so that what the user
// wrote is saved before the exit.
QtMessageHandler previousMessageHandler = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type != QtWarningMsg || UIKitDisplayLost || !UIKitFollowsDesktop) return;
    if (!message.startsWith(QLatin1String("The X11 connection broke"))) return;
    if (!DispatchQueue::isMainThread()) return;
    UIKitDisplayLost = true;
    UIApplication::sharedApplication().terminate(EXIT_FAILURE);
}

} // namespace

void UIKitInstallMessageHandler() {
    previousMessageHandler = qInstallMessageHandler(onQtMessage);
}

void UIKitRestoreMessageHandler() {
    qInstallMessageHandler(previousMessageHandler);
}
