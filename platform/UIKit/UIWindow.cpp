// The window: its top-level widget, the presentation layers over it and where the keyboard focus
// goes as they come and go, and what accessibility clients see of it.
#include "UIApplication.h"
#include "UIKitPrivate.h"

#include <Foundation/NSBundle.h>

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {

std::vector<UIWindow*>& liveWindows() {
    static std::vector<UIWindow*> windows;
    return windows;
}
UIWindow* keyWindow = nullptr;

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
        if (!UIKitFollowsDesktop || event->type() != QEvent::WindowStateChange) return;
        auto& app = UIApplication::sharedApplication();
        if (isMinimized())
            app.transitionTo(UIApplicationState::Background);
        else if (app.applicationState() == UIApplicationState::Background)
            app.transitionTo(isActiveWindow() ? UIApplicationState::Active
                                              : UIApplicationState::Inactive);
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (UIKitFollowsDesktop && !event->spontaneous())
            UIApplication::sharedApplication().transitionTo(UIApplicationState::Background);
    }
};

// What accessibility clients see of a window: its children that are shown. A view hidden behind
// a presentation over the whole window (the content behind a lock) is no part of it; Qt's own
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
        if (event->type() != QEvent::Expose || !UIKitFollowsDesktop) return false;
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
    if (!window || !presented || UIKitDisplayLost) return;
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
