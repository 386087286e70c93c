#include "UIApplication.h"
#include "UIKitPrivate.h"

#include <Foundation/NSBundle.h>
#include <Foundation/NSRuntime.h>

#include <QApplication>
#include <QIcon>
#include <QLockFile>
#include <cstdio>

int UIApplicationMain(int argc, char** argv, const NSString&, const NSString& delegateClassName) {
    static int arguments = 0;
    arguments = argc;
    std::unique_ptr<QApplication> ownedApplication;
    if (!QCoreApplication::instance())
        ownedApplication = std::make_unique<QApplication>(arguments, argv);

    NSBundle& bundle = NSBundle::mainBundle();
    QCoreApplication::setApplicationName(bundle.name());
    QGuiApplication::setApplicationDisplayName(bundle.name());
    // The desktop finds the window's launcher entry by the bundle identifier (and, on X11, by
    // the window class, which is the name above); the window shows the entry's icon.
    QGuiApplication::setDesktopFileName(bundle.bundleIdentifier());
    QGuiApplication::setWindowIcon(
        QIcon(QStringLiteral(":/%1.svg").arg(bundle.bundleIdentifier())));

    // One instance at a time: two would each keep their own idea of the data.
    const std::unique_ptr<QLockFile> lock = UIKitLockSingleInstance(bundle);
    if (!lock) return 1;

    auto delegate =
        std::dynamic_pointer_cast<UIApplicationDelegate>(NSMakeObjectOfClass(delegateClassName));
    if (!delegate) {
        std::fprintf(stderr, "No application delegate class named %s.\n",
                     qPrintable(delegateClassName));
        return 1;
    }
    auto board = UIStoryboard::storyboardWithName(bundle.mainStoryboardFile());
    auto root = board ? board->instantiateInitialViewController() : nullptr;
    if (!root) {
        std::fprintf(stderr, "No main storyboard %s with an initial scene.\n",
                     qPrintable(bundle.mainStoryboardFile()));
        return 1;
    }

    UIApplication& app = UIApplication::sharedApplication();
    app.setDelegate(delegate);
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(root);
    delegate->setWindow(window);
    window.reset(); // the delegate owns it now

    QObject roads;
    UIKitInstallQuitRoads(&roads);
    UIKitInstallMessageHandler();
    UIKitFollowsDesktop = true;
    delegate->applicationDidFinishLaunchingWithOptions(app, nullptr);
    if (auto w = delegate->window()) w->makeKeyAndVisible();
    // Active before the first paint: the event loop has not run yet.
    app.transitionTo(UIApplicationState::Active);
    UIKeyboardStartObservingInputMethod();

    // Qt forgets an exit asked for before its loop runs: a quit during the launch ends it here.
    const std::optional<int> quitEarly = app.terminationStatus();
    const int status = quitEarly ? *quitEarly : QCoreApplication::exec();
    app.terminate(status);
    UIKitFollowsDesktop = false;
    UIKitRestoreMessageHandler();
    app.setDelegate(nullptr);
    delegate.reset();
    return status;
}
