#include "UINavigationController.h"
#include "UIKitPrivate.h"

#include <QApplication>
#include <QBoxLayout>
#include <QStackedWidget>

struct UINavigationController::Parts {
    QStackedWidget* stack = nullptr;
    QPointer<QWidget> shown; // the top screen's widget in the stack
};

std::shared_ptr<UINavigationController>
UINavigationController::initWithRootViewController(std::shared_ptr<UIViewController> root) {
    auto nav = std::make_shared<UINavigationController>();
    if (root) nav->setViewControllers({std::move(root)});
    return nav;
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const {
    auto top = topViewController();
    if (top && top->presentedViewController()) return top->presentedViewController();
    return top;
}

std::shared_ptr<UINavigationBar> UINavigationController::navigationBar() {
    if (!navigationBar_) navigationBar_ = std::make_shared<UINavigationBar>();
    return navigationBar_;
}

std::shared_ptr<UIToolbar> UINavigationController::toolbar() {
    if (!toolbar_) toolbar_ = std::make_shared<UIToolbar>();
    return toolbar_;
}

void UINavigationController::setToolbarHidden(bool hidden, bool) {
    toolbarHidden_ = hidden;
    if (toolbar_ && isViewLoaded()) toolbar_->setHidden(hidden);
}

void UINavigationController::loadView() {
    auto root = std::make_shared<UIView>();
    auto* column = new QVBoxLayout(root->widget());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    parts_ = std::make_shared<Parts>();
    column->addWidget(navigationBar()->widget());
    // Tab visits the bars' buttons before the screen: a text view there keeps Tab for itself.
    toolbar()->widget()->setParent(root->widget());
    parts_->stack = new QStackedWidget(root->widget());
    column->addWidget(parts_->stack, 1);
    column->addWidget(toolbar()->widget());
    toolbar_->setHidden(toolbarHidden_);
    setView(root);
    showTop(nullptr, false);
}

void UINavigationController::viewWillAppear(bool animated) {
    if (auto top = topViewController()) top->beginAppearanceTransition(true, animated);
}

void UINavigationController::viewDidAppear(bool) {
    if (auto top = topViewController()) top->endAppearanceTransition();
}

void UINavigationController::viewWillDisappear(bool animated) {
    if (auto top = topViewController()) top->beginAppearanceTransition(false, animated);
}

void UINavigationController::viewDidDisappear(bool) {
    if (auto top = topViewController()) top->endAppearanceTransition();
}

void UINavigationController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers, bool animated) {
    auto previous = topViewController();
    auto self = std::static_pointer_cast<UIViewController>(shared_from_this());
    for (const auto& old : stack_)
        if (std::find(controllers.begin(), controllers.end(), old) == controllers.end() &&
            old->parentViewController() == self)
            old->setParentViewController(nullptr);
    stack_ = std::move(controllers);
    for (const auto& c : stack_)
        c->setParentViewController(self);
    if (previous != topViewController())
        showTop(previous, animated);
    else
        refreshBars();
}

void UINavigationController::pushViewController(std::shared_ptr<UIViewController> controller,
                                                bool animated) {
    if (!controller || std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) return;
    auto previous = topViewController();
    controller->setParentViewController(
        std::static_pointer_cast<UIViewController>(shared_from_this()));
    stack_.push_back(std::move(controller));
    showTop(previous, animated);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
    if (stack_.size() < 2) return nullptr;
    auto popped = stack_.back();
    stack_.pop_back();
    showTop(popped, animated);
    popped->setParentViewController(nullptr);
    return popped;
}

std::vector<std::shared_ptr<UIViewController>>
UINavigationController::popToViewController(const std::shared_ptr<UIViewController>& controller,
                                            bool animated) {
    auto it = std::find(stack_.begin(), stack_.end(), controller);
    if (it == stack_.end() || it + 1 == stack_.end()) return {};
    std::vector<std::shared_ptr<UIViewController>> popped(it + 1, stack_.end());
    auto previous = topViewController();
    stack_.erase(it + 1, stack_.end());
    showTop(previous, animated);
    for (const auto& c : popped)
        c->setParentViewController(nullptr);
    return popped;
}

std::vector<std::shared_ptr<UIViewController>>
UINavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front(), animated);
}

// Swaps the top screen's view into place, with the appearance calls when this controller is
// on screen (or on its way there), and refreshes the bars.
void UINavigationController::showTop(const std::shared_ptr<UIViewController>& previous,
                                     bool animated) {
    auto top = topViewController();
    // The incoming screen loads before anything disappears, as on the platform.
    if (top && parts_) top->view();
    const bool visible = isAppearingOrOnScreen();
    const bool onScreen = isOnScreen();
    if (visible && previous && previous != top)
        previous->beginAppearanceTransition(false, animated);
    if (visible && top && previous != top) top->beginAppearanceTransition(true, animated);

    if (parts_) {
        QWidget* next = top ? top->view()->widget() : nullptr;
        // The keyboard goes with the screens: the screen shown takes it from the one leaving, or
        // when no control has it, as the one column of a narrow window must.
        const QWidget* focused = QApplication::focusWidget();
        const QWidget* leaving = parts_->shown;
        const bool takeFocus =
            visible && next && leaving != next &&
            (!focused || (leaving && (leaving == focused || leaving->isAncestorOf(focused))));
        if (parts_->shown && parts_->shown != next &&
            parts_->shown->parentWidget() == parts_->stack) {
            parts_->stack->removeWidget(parts_->shown);
            parts_->shown->hide();
            parts_->shown->setParent(nullptr);
        }
        parts_->shown = next;
        if (next && parts_->stack->indexOf(next) < 0) parts_->stack->addWidget(next);
        if (next) {
            parts_->stack->setCurrentWidget(next);
            next->show();
        }
        if (takeFocus) UIKitFocusFirstControl(next);
    }
    refreshBars();

    if (!visible || previous == top) return;
    std::weak_ptr<UIViewController> weakTop = top;
    auto finish = [previous, weakTop, onScreen] {
        if (previous) previous->endAppearanceTransition();
        // While this controller is still appearing its own viewDidAppear ends the top's.
        if (auto top = weakTop.lock(); top && onScreen) top->endAppearanceTransition();
    };
    if (animated)
        UIKitAfterTransition(true, finish);
    else
        finish();
}

void UINavigationController::refreshBars() {
    auto top = topViewController();
    std::weak_ptr<UINavigationController> weakSelf =
        std::static_pointer_cast<UINavigationController>(weak_from_this().lock());
    if (top) {
        top->navigationItem()->onChange = [weakSelf] {
            if (auto self = weakSelf.lock()) self->refreshBars();
        };
    }
    navigationBar()->showItem(top ? top->navigationItem() : nullptr, stack_.size() > 1, [weakSelf] {
        if (auto self = weakSelf.lock()) self->popViewControllerAnimated(true);
    });
    toolbar()->setItems(top ? top->toolbarItems()
                            : std::vector<std::shared_ptr<UIBarButtonItem>>{});
}

void UINavigationController::childNavigationItemChanged() {
    refreshBars();
}
