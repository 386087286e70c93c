#include "UIApplication.h"
#include "UIKitPrivate.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSNotificationCenter.h>
#include <Foundation/NSRuntime.h>

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QInputMethod>
#include <QLockFile>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QWindow>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::vector<UIWindow*>& liveWindows() {
    static std::vector<UIWindow*> windows;
    return windows;
}
UIWindow* keyWindow = nullptr;
// Set by UIApplicationMain: the window's own events then drive the application's state.
bool followsDesktop = false;
// The display server has gone: the process is about to end and nothing can be shown any more.
bool displayLost = false;

class WindowWidget : public QWidget {
public:
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResize) onResize();
    }
    void closeEvent(QCloseEvent* event) override {
        if (UIApplication::sharedApplication().terminateAtUserRequest())
            event->accept();
        else
            event->ignore();
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (!followsDesktop || event->type() != QEvent::WindowStateChange) return;
        auto& app = UIApplication::sharedApplication();
        if (isMinimized())
            app.transitionTo(UIApplicationState::Background);
        else if (app.applicationState() == UIApplicationState::Background)
            app.transitionTo(isActiveWindow() ? UIApplicationState::Active
                                              : UIApplicationState::Inactive);
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (followsDesktop && !event->spontaneous())
            UIApplication::sharedApplication().transitionTo(UIApplicationState::Background);
    }
};

// What accessibility clients see of a window: its children that are shown. A view hidden behind
// a presentation over the whole window (the notes behind a lock) is no part of it; Qt's own
// interface would list hidden children with all their text.
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Client) {}

    int childCount() const override { return int(shownChildren().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> shown = shownChildren();
        if (index < 0 || index >= shown.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(shown[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        return int(shownChildren().indexOf(qobject_cast<QWidget*>(child->object())));
    }

private:
    QList<QWidget*> shownChildren() const {
        QList<QWidget*> shown;
        for (QObject* object : widget()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && !child->isWindow() && !child->isHidden()) shown << child;
        }
        return shown;
    }
};

QAccessibleInterface* windowAccessibleFactory(const QString&, QObject* object) {
    auto* window = dynamic_cast<WindowWidget*>(object);
    return window ? new WindowAccessible(window) : nullptr;
}

// A window coming back from the background becomes active before it paints again, so that
// whatever the application shows on activation (a lock screen) is up before its content is.
class ExposeWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Expose || !followsDesktop) return false;
        auto* window = static_cast<QWindow*>(watched);
        auto& app = UIApplication::sharedApplication();
        if (window->isExposed() && window->windowState() != Qt::WindowMinimized &&
            app.applicationState() == UIApplicationState::Background)
            app.transitionTo(UIApplicationState::Active);
        return false;
    }
};

// One presentation layer over the window: opaque and full for a full-screen presentation;
// for a sheet, a dimmed veil with the content centred. Either way it takes every click and key
// aimed at what lies beneath.
class LayerWidget : public QWidget {
public:
    LayerWidget(QWidget* window, const std::shared_ptr<UIViewController>& controller)
        : QWidget(window), controller_(controller),
          sheet_(!UIKitCoversWindow(controller->modalPresentationStyle())) {
        setAccessibleName(sheet_ ? QStringLiteral("Sheet") : QStringLiteral("Full Screen"));
        setAttribute(Qt::WA_NoMousePropagation);
    }

    void setContent(QWidget* content) {
        content_ = content;
        content->setParent(this);
        if (sheet_) content->setAutoFillBackground(true);
        layoutContent();
        content->show();
    }
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), sheet_ ? QColor(0, 0, 0, 100) : palette().color(QPalette::Window));
    }
    void resizeEvent(QResizeEvent*) override { layoutContent(); }
    void keyPressEvent(QKeyEvent* event) override {
        event->accept();
        if (event->key() != Qt::Key_Escape || !sheet_) return;
        auto controller = controller_.lock();
        if (controller && !controller->isModalInPresentation())
            controller->dismissViewControllerAnimated(true, {});
    }
    void keyReleaseEvent(QKeyEvent* event) override { event->accept(); }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

private:
    void layoutContent() {
        if (!content_) return;
        if (!sheet_) {
            content_->setGeometry(rect());
            return;
        }
        CGSize size{540, 620};
        if (auto controller = controller_.lock()) {
            const CGSize preferred = controller->preferredContentSize();
            if (preferred.width > 0 && preferred.height > 0) size = preferred;
        }
        const int margin = 20;
        const int w = std::max(0, std::min(int(size.width), width() - 2 * margin));
        const int h = std::max(0, std::min(int(size.height), height() - 2 * margin));
        content_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    }

    std::weak_ptr<UIViewController> controller_;
    bool sheet_;
    QPointer<QWidget> content_;
};

// Gives the keyboard focus to the first widget in the layer that takes it, or the layer.
void focusInto(QWidget* layer) {
    for (QWidget* w = layer->nextInFocusChain(); w && w != layer; w = w->nextInFocusChain()) {
        if (!layer->isAncestorOf(w)) continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(layer)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    layer->setFocus(Qt::OtherFocusReason);
}

} // namespace

std::shared_ptr<UIWindow> UIKitWindowForWidget(const QWidget* widget) {
    if (!widget) return nullptr;
    for (auto* window : liveWindows())
        if (window->widget() == widget)
            return std::static_pointer_cast<UIWindow>(window->weak_from_this().lock());
    return nullptr;
}

std::shared_ptr<UIWindow> UIKitKeyWindow() {
    return keyWindow ? std::static_pointer_cast<UIWindow>(keyWindow->weak_from_this().lock())
                     : nullptr;
}

// UIWindow

struct UIWindow::Parts {
    explicit Parts(UIWindow* window) : owner(window) { liveWindows().push_back(window); }
    ~Parts() {
        std::erase(liveWindows(), owner);
        if (keyWindow == owner) keyWindow = nullptr;
        if (auto* w = static_cast<WindowWidget*>(owner->widget())) w->onResize = nullptr;
    }
    struct Layer {
        std::shared_ptr<UIViewController> controller;
        QPointer<LayerWidget> widget;
        QPointer<QWidget> previousFocus;
    };
    void layout() {
        QWidget* window = owner->widget();
        if (!window) return;
        if (auto root = owner->rootViewController();
            root && root->isViewLoaded() && root->view()->widget())
            root->view()->widget()->setGeometry(window->rect());
        for (auto& layer : layers)
            if (layer.widget) layer.widget->setGeometry(window->rect());
    }
    // Only the topmost layer (or the root, with none) takes input or focus. What a layer over
    // the whole window hides is taken out of the window's life, as on the platform: not painted,
    // given no input, and not offered to accessibility clients.
    void updateEnabled() {
        size_t visibleFrom = 0;
        for (size_t i = layers.size(); i-- > 0;) {
            const auto& controller = layers[i].controller;
            if (controller && UIKitCoversWindow(controller->modalPresentationStyle())) {
                visibleFrom = i + 1;
                break;
            }
        }
        if (auto root = owner->rootViewController();
            root && root->isViewLoaded() && root->view()->widget()) {
            QWidget* content = root->view()->widget();
            content->setEnabled(layers.empty());
            if (rootInstalled && content->parentWidget() == owner->widget())
                content->setVisible(visibleFrom == 0);
        }
        for (size_t i = 0; i < layers.size(); ++i) {
            if (!layers[i].widget) continue;
            layers[i].widget->setEnabled(i + 1 == layers.size());
            layers[i].widget->setVisible(i + 1 >= visibleFrom);
        }
    }
    UIWindow* owner;
    std::vector<Layer> layers;
    bool rootInstalled = false;
};

UIWindow::UIWindow() : UIView(new WindowWidget), parts_(std::make_shared<Parts>(this)) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(windowAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    auto* window = static_cast<WindowWidget*>(widget());
    window->setWindowTitle(NSBundle::mainBundle().name());
    window->setAccessibleName(NSBundle::mainBundle().name());
    window->resize(1100, 740);
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const QSize available = screen->availableGeometry().size();
        window->resize(window->size().boundedTo(available));
    }
    std::weak_ptr<Parts> weakParts = parts_;
    window->onResize = [weakParts] {
        if (auto parts = weakParts.lock()) parts->layout();
    };
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
    quit->setContext(Qt::WindowShortcut);
    QObject::connect(quit, &QShortcut::activated, window,
                     [] { UIApplication::sharedApplication().terminateAtUserRequest(); });
}

void UIWindow::setMinimumSize(CGSize size) {
    if (QWidget* window = widget())
        window->setMinimumSize(int(std::ceil(size.width)), int(std::ceil(size.height)));
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> root) {
    if (root_ == root) return;
    if (root_ && root_->isViewLoaded() && root_->view()->widget() && parts_->rootInstalled) {
        root_->view()->widget()->hide();
        root_->view()->widget()->setParent(nullptr);
    }
    root_ = std::move(root);
    parts_->rootInstalled = false;
    if (root_ && widget() && widget()->isVisible()) makeKeyAndVisible();
}

void UIWindow::makeKeyAndVisible() {
    keyWindow = this;
    QWidget* window = widget();
    if (!window) return;
    if (!root_ || parts_->rootInstalled) {
        window->show();
        return;
    }
    parts_->rootInstalled = true;
    root_->beginAppearanceTransition(true, false);
    QWidget* content = root_->view()->widget();
    content->setParent(window);
    content->setGeometry(window->rect());
    content->lower();
    content->show();
    parts_->updateEnabled();
    window->show();
    if (auto* handle = window->windowHandle())
        handle->installEventFilter(new ExposeWatcher(window));
    root_->endAppearanceTransition();
}

std::shared_ptr<UIViewController> UIWindow::topmostViewController() const {
    for (auto it = parts_->layers.rbegin(); it != parts_->layers.rend(); ++it)
        if (it->controller) return it->controller;
    return root_;
}

std::vector<std::shared_ptr<UIViewController>> UIWindow::presentedViewControllers() const {
    std::vector<std::shared_ptr<UIViewController>> controllers;
    for (const auto& layer : parts_->layers)
        controllers.push_back(layer.controller);
    return controllers;
}

void UIWindow::showPresentation(const std::shared_ptr<UIViewController>& presented) {
    QWidget* window = widget();
    if (!window || !presented || displayLost) return;
    Parts::Layer layer;
    layer.controller = presented;
    layer.previousFocus = window->focusWidget();
    layer.widget = new LayerWidget(window, presented);
    layer.widget->setGeometry(window->rect());
    layer.widget->setContent(presented->view()->widget());
    layer.widget->show();
    layer.widget->raise();
    parts_->layers.push_back(layer);
    parts_->updateEnabled();
    focusInto(layer.widget);
}

void UIWindow::hidePresentation(const std::shared_ptr<UIViewController>& presented) {
    auto& layers = parts_->layers;
    auto it = std::find_if(layers.begin(), layers.end(),
                           [&](const Parts::Layer& l) { return l.controller == presented; });
    if (it == layers.end()) return;
    Parts::Layer layer = *it;
    layers.erase(it);
    if (layer.widget) {
        if (QWidget* content = layer.widget->content();
            content && content->parentWidget() == layer.widget) {
            content->hide();
            content->setParent(nullptr);
        }
        // The layer may be handling the key that dismissed it.
        layer.widget->hide();
        layer.widget->deleteLater();
    }
    parts_->updateEnabled();
    if (layer.previousFocus && layer.previousFocus->isEnabled() &&
        layer.previousFocus->isVisible()) {
        layer.previousFocus->setFocus(Qt::OtherFocusReason);
    } else if (!layers.empty() && layers.back().widget) {
        focusInto(layers.back().widget);
    }
}

void UIWindow::closeOtherWindows() {
    QWidget* own = widget();
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == own || !other->isVisible() || UIKitWindowForWidget(other)) continue;
        other->close();
    }
}

// UIApplication

UIApplication& UIApplication::sharedApplication() {
    // Never destroyed: the delegate's windows must go before Qt does, which UIApplicationMain sees
    // to.
    static auto* application = new UIApplication;
    return *application;
}

void UIApplication::transitionTo(UIApplicationState target) {
    if (terminated_) return;
    while (state_ != target) {
        const auto d = delegate_;
        switch (state_) {
        case UIApplicationState::Active:
            state_ = UIApplicationState::Inactive;
            if (d) d->applicationWillResignActive(*this);
            break;
        case UIApplicationState::Inactive:
            if (target == UIApplicationState::Active) {
                state_ = UIApplicationState::Active;
                if (d) d->applicationDidBecomeActive(*this);
            } else {
                state_ = UIApplicationState::Background;
                if (d) d->applicationDidEnterBackground(*this);
            }
            break;
        case UIApplicationState::Background:
            state_ = UIApplicationState::Inactive;
            if (d) d->applicationWillEnterForeground(*this);
            break;
        }
        if (terminated_) return;
    }
}

void UIApplication::terminate(int exitStatus) {
    if (terminated_) return;
    transitionTo(UIApplicationState::Background);
    if (terminated_) return;
    terminated_ = true;
    terminationStatus_ = exitStatus;
    if (const auto d = delegate_) d->applicationWillTerminate(*this);
    QCoreApplication::exit(exitStatus);
}

bool UIApplication::terminateAtUserRequest() {
    if (terminated_) return true;
    if (const auto d = delegate_; d && !d->applicationShouldTerminate(*this)) return false;
    terminate(0);
    return true;
}

void UIApplication::openURL(const QUrl& url, const NSDictionary&,
                            std::function<void(bool)> completion) {
    const bool opened = urlOpener ? urlOpener(url) : QDesktopServices::openUrl(url);
    if (completion)
        DispatchQueue::main().async(
            [completion = std::move(completion), opened] { completion(opened); });
}

// Quitting by signal: the handler only writes to a pipe; the event loop reads it and quits
// the ordinary way, through resigning active.

namespace {

int signalPipe[2] = {-1, -1};

void onQuitSignal(int signalNumber) {
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void installQuitRoads(QObject* owner) {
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
    if (type != QtWarningMsg || displayLost || !followsDesktop) return;
    if (!message.startsWith(QLatin1String("The X11 connection broke"))) return;
    if (!DispatchQueue::isMainThread()) return;
    displayLost = true;
    UIApplication::sharedApplication().terminate(EXIT_FAILURE);
}

void restoreSignals() {
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        std::signal(s, SIG_DFL);
}

} // namespace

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

    // One instance at a time: two would each keep their own idea of the notes.
    QDir().mkpath(bundle.dataDirectory());
    QLockFile lock(bundle.dataDirectory() + QLatin1Char('/') + bundle.name() +
                   QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        if (lock.error() == QLockFile::LockFailedError)
            std::fprintf(stderr, "%s is already running.\n", qPrintable(bundle.name()));
        else
            std::fprintf(stderr, "%s cannot create its lock file in %s.\n",
                         qPrintable(bundle.name()), qPrintable(bundle.dataDirectory()));
        return 1;
    }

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
    installQuitRoads(&roads);
    previousMessageHandler = qInstallMessageHandler(onQtMessage);
    followsDesktop = true;
    delegate->applicationDidFinishLaunchingWithOptions(app, nullptr);
    if (auto w = delegate->window()) w->makeKeyAndVisible();
    // Active before the first paint: the event loop has not run yet.
    app.transitionTo(UIApplicationState::Active);
    UIKeyboardStartObservingInputMethod();

    // Qt forgets an exit asked for before its loop runs: a quit during the launch ends it here.
    const std::optional<int> quitEarly = app.terminationStatus();
    const int status = quitEarly ? *quitEarly : QCoreApplication::exec();
    app.terminate(status);
    followsDesktop = false;
    qInstallMessageHandler(previousMessageHandler);
    restoreSignals();
    app.setDelegate(nullptr);
    delegate.reset();
    return status;
}

// UIDevice, UIScreen

UIDevice& UIDevice::currentDevice() {
    static UIDevice device;
    return device;
}

UIScreen& UIScreen::mainScreen() {
    static UIScreen screen;
    return screen;
}

CGRect UIScreen::bounds() const {
    if (boundsOverride) return *boundsOverride;
    auto* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen) return CGRectZero;
    return CGRect::fromQRectF(QRectF(screen->geometry()));
}

// Keyboard notifications

namespace {

CGRect keyboardEndFrame() {
    const CGRect screen = UIScreen::mainScreen().bounds();
    auto* input = QGuiApplication::inputMethod();
    if (!input || !input->isVisible() || input->keyboardRectangle().isEmpty())
        return CGRectMake(screen.origin.x, screen.origin.y + screen.height(), screen.width(), 0);
    QRectF rect = input->keyboardRectangle();
    // The input method gives the rectangle in the focus window's coordinates.
    if (auto* window = QGuiApplication::focusWindow()) rect.translate(window->position());
    return CGRect::fromQRectF(rect);
}

void postFrameChange() {
    auto info = std::make_shared<NSDictionary>();
    (*info)[UIKeyboardFrameEndUserInfoKey] = NSValue::valueWithCGRect(keyboardEndFrame());
    NSNotificationCenter::defaultCenter().postNotificationName(
        UIKeyboardWillChangeFrameNotification, nullptr, info);
}

} // namespace

void UIKeyboardStartObservingInputMethod() {
    static bool started = false;
    auto* input = qGuiApp ? QGuiApplication::inputMethod() : nullptr;
    if (started || !input) return;
    started = true;
    QObject::connect(input, &QInputMethod::keyboardRectangleChanged, input,
                     [] { postFrameChange(); });
    QObject::connect(input, &QInputMethod::visibleChanged, input, [input] {
        postFrameChange();
        const bool visible = input->isVisible();
        auto info = std::make_shared<NSDictionary>();
        (*info)[UIKeyboardFrameEndUserInfoKey] = NSValue::valueWithCGRect(keyboardEndFrame());
        NSNotificationCenter::defaultCenter().postNotificationName(
            visible ? UIKeyboardDidShowNotification : UIKeyboardDidHideNotification, nullptr, info);
    });
}
