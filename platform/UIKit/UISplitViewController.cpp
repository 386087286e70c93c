#include "UISplitViewController.h"
#include "UINavigationController.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QPointer>
#include <QSplitter>

namespace {

constexpr int primaryColumnWidth = 320;

// Collapses or expands the split view as its columns' width crosses the compact width. It watches
// the splitter rather than the split view's own view: the columns can only be given their widths
// once the splitter has its new width.
class WidthWatcher : public QObject {
public:
    WidthWatcher(QWidget* widget, std::weak_ptr<UISplitViewController> split)
        : QObject(widget), split_(std::move(split)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Resize) return false;
        if (auto split = split_.lock())
            split->updateForWidth(static_cast<QWidget*>(watched)->width());
        return false;
    }

private:
    std::weak_ptr<UISplitViewController> split_;
};

} // namespace

struct UISplitViewController::Parts {
    // The placeholder has no view to own it, and the splitter gives it up (no parent) whenever a
    // detail takes its place: it goes with these parts, or with the splitter if that goes first.
    ~Parts() { delete emptySecondary.data(); }

    QSplitter* splitter = nullptr;
    QPointer<QWidget> emptySecondary;
    // The secondary navigation controller whose screens went onto the primary stack.
    std::shared_ptr<UINavigationController> collapsedSecondary;
    // The screens of the secondary column put on the primary stack, also once Back has taken
    // them off it again: they are what the secondary column shows when it returns.
    std::vector<std::shared_ptr<UIViewController>> movedScreens;
    bool primaryHidden = false;
    // Whether the first column's toolbar was hidden before the collapse stacked the secondary
    // screens, which may show it, onto that column.
    bool primaryToolbarHidden = true;

    // Two columns always split as the list's width and the rest: left to itself, the splitter
    // shares every change of width out in proportion, and after a column's widget is replaced
    // it no longer knows which column stretches.
    void giveColumnsTheirWidths() {
        const int rest = splitter->width() - primaryColumnWidth - splitter->handleWidth();
        if (rest <= 0 || splitter->count() < 2 || splitter->widget(0)->isHidden()) return;
        if (splitter->sizes() != QList<int>{primaryColumnWidth, rest})
            splitter->setSizes({primaryColumnWidth, rest});
    }
};

void UISplitViewController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers) {
    auto self = std::static_pointer_cast<UIViewController>(shared_from_this());
    controllers_ = std::move(controllers);
    for (const auto& c : controllers_)
        c->setParentViewController(self);
    if (!parts_) return;
    // Reinstall the columns.
    while (parts_->splitter->count() > 0) {
        QWidget* w = parts_->splitter->widget(0);
        w->hide();
        w->setParent(nullptr);
    }
    if (!controllers_.empty()) parts_->splitter->addWidget(controllers_[0]->view()->widget());
    parts_->splitter->addWidget(controllers_.size() > 1 ? controllers_[1]->view()->widget()
                                                        : parts_->emptySecondary.data());
    for (int i = 0; i < parts_->splitter->count(); ++i)
        parts_->splitter->widget(i)->show();
    parts_->splitter->setStretchFactor(0, 0);
    parts_->splitter->setStretchFactor(1, 1);
    parts_->giveColumnsTheirWidths();
}

void UISplitViewController::setPreferredDisplayMode(UISplitViewControllerDisplayMode mode) {
    preferredDisplayMode_ = mode;
    if (!parts_) return;
    parts_->primaryHidden = mode == UISplitViewControllerDisplayMode::PrimaryHidden;
    updatePrimaryColumn();
}

UISplitViewControllerDisplayMode UISplitViewController::displayMode() const {
    if (parts_ && parts_->primaryHidden && !collapsed_)
        return UISplitViewControllerDisplayMode::PrimaryHidden;
    return UISplitViewControllerDisplayMode::AllVisible;
}

std::shared_ptr<UIBarButtonItem> UISplitViewController::displayModeButtonItem() {
    if (displayModeButtonItem_) return displayModeButtonItem_;
    std::weak_ptr<UISplitViewController> weakSelf =
        std::static_pointer_cast<UISplitViewController>(shared_from_this());
    displayModeButtonItem_ = UIBarButtonItem::initWithTitle(
        QStringLiteral("Sidebar"), UIBarButtonItemStyle::Plain, [weakSelf](id) {
            auto self = weakSelf.lock();
            if (!self || self->collapsed_ || !self->parts_ || self->controllers_.empty()) return;
            self->parts_->primaryHidden = !self->parts_->primaryHidden;
            self->updatePrimaryColumn();
        });
    displayModeButtonItem_->setAccessibilityLabel(QStringLiteral("Show or Hide Sidebar"));
    return displayModeButtonItem_;
}

void UISplitViewController::loadView() {
    auto root = std::make_shared<UIView>();
    auto* row = new QHBoxLayout(root->widget());
    row->setContentsMargins(0, 0, 0, 0);
    parts_ = std::make_shared<Parts>();
    parts_->splitter = new QSplitter(Qt::Horizontal, root->widget());
    parts_->splitter->setChildrenCollapsible(false);
    parts_->emptySecondary = new QWidget(parts_->splitter);
    row->addWidget(parts_->splitter);
    setView(root);
    setViewControllers(controllers_);
    new WidthWatcher(parts_->splitter,
                     std::static_pointer_cast<UISplitViewController>(shared_from_this()));
}

void UISplitViewController::viewWillAppear(bool animated) {
    for (const auto& c : controllers_)
        c->beginAppearanceTransition(true, animated);
}

void UISplitViewController::viewDidAppear(bool) {
    for (const auto& c : controllers_)
        c->endAppearanceTransition();
}

void UISplitViewController::viewWillDisappear(bool animated) {
    for (const auto& c : controllers_)
        c->beginAppearanceTransition(false, animated);
}

void UISplitViewController::viewDidDisappear(bool) {
    for (const auto& c : controllers_)
        c->endAppearanceTransition();
}

void UISplitViewController::updateForWidth(CGFloat width) {
    const QPointer<QWidget> focused = QApplication::focusWidget();
    const bool wasCollapsed = collapsed_;
    if (width < compactWidth && !collapsed_)
        collapse();
    else if (width >= compactWidth && collapsed_)
        expand();
    updatePrimaryColumn();
    // The screens move between the columns and the stack: the control being typed into keeps
    // the keyboard while it is still shown.
    if (wasCollapsed != collapsed_ && focused && focused->isVisible() && !focused->hasFocus())
        focused->setFocus(Qt::OtherFocusReason);
}

void UISplitViewController::updatePrimaryColumn() {
    if (!parts_ || collapsed_ || controllers_.empty()) return;
    controllers_[0]->view()->setHidden(parts_->primaryHidden);
    parts_->giveColumnsTheirWidths();
}

void UISplitViewController::showDetailViewController(std::shared_ptr<UIViewController> controller,
                                                     id) {
    if (!controller) return;
    auto self = std::static_pointer_cast<UIViewController>(shared_from_this());
    if (collapsed_) {
        auto primary = controllers_.empty()
                           ? nullptr
                           : std::dynamic_pointer_cast<UINavigationController>(controllers_[0]);
        if (!primary) return;
        // The new detail replaces the one shown over the list.
        if (!parts_->movedScreens.empty()) {
            const auto& stack = primary->viewControllers();
            auto first = std::find(stack.begin(), stack.end(), parts_->movedScreens.front());
            if (first != stack.begin() && first != stack.end())
                primary->popToViewController(*(first - 1), false);
        }
        parts_->movedScreens.clear();
        std::vector<std::shared_ptr<UIViewController>> screens{controller};
        if (auto nav = std::dynamic_pointer_cast<UINavigationController>(controller)) {
            screens = nav->viewControllers();
            nav->setViewControllers({});
            nav->setParentViewController(self);
            parts_->collapsedSecondary = nav;
        } else {
            parts_->collapsedSecondary.reset();
        }
        for (const auto& screen : screens) {
            primary->pushViewController(screen, false);
            parts_->movedScreens.push_back(screen);
        }
        return;
    }

    std::shared_ptr<UIViewController> old = controllers_.size() > 1 ? controllers_[1] : nullptr;
    const bool visible = isAppearingOrOnScreen();
    if (old == controller) return;
    if (visible && old) old->beginAppearanceTransition(false, false);
    if (visible) controller->beginAppearanceTransition(true, false);
    if (controllers_.size() > 1)
        controllers_[1] = controller;
    else
        controllers_.push_back(controller);
    controller->setParentViewController(self);
    if (parts_) {
        QWidget* previous = parts_->splitter->count() > 1 ? parts_->splitter->widget(1) : nullptr;
        QWidget* next = controller->view()->widget();
        const QList<int> sizes = parts_->splitter->sizes();
        if (previous && previous != next) {
            parts_->splitter->replaceWidget(1, next);
            previous->hide();
            if (previous != parts_->emptySecondary) previous->setParent(nullptr);
        } else if (!previous) {
            parts_->splitter->addWidget(next);
        }
        next->show();
        parts_->splitter->setSizes(sizes);
    }
    if (old && old->parentViewController() == self) old->setParentViewController(nullptr);
    if (visible && old) old->endAppearanceTransition();
    if (isOnScreen()) controller->endAppearanceTransition();
}

// The platform's own collapse (unless the delegate takes it over): the secondary column's
// screens go on top of the primary navigation stack, so the list is one step back.
void UISplitViewController::collapse() {
    collapsed_ = true;
    if (auto primaryNav = controllers_.empty()
                              ? nullptr
                              : std::dynamic_pointer_cast<UINavigationController>(controllers_[0]))
        parts_->primaryToolbarHidden = primaryNav->isToolbarHidden();
    if (controllers_.size() < 2) {
        if (parts_ && parts_->splitter->count() > 1) parts_->splitter->widget(1)->hide();
        return;
    }
    auto self = std::static_pointer_cast<UISplitViewController>(shared_from_this());
    auto primary = controllers_[0];
    auto secondary = controllers_[1];
    bool handled = false;
    if (auto d = delegate())
        handled = d->splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(
            *self, secondary, primary);

    const bool visible = isAppearingOrOnScreen();
    controllers_.resize(1);
    if (parts_) {
        if (parts_->splitter->count() > 1) {
            QWidget* column = parts_->splitter->widget(1);
            column->hide();
            if (column != parts_->emptySecondary) {
                parts_->splitter->replaceWidget(1, parts_->emptySecondary);
                column->setParent(nullptr);
            }
            parts_->emptySecondary->hide();
        }
        controllers_[0]->view()->setHidden(false);
    }
    if (handled) {
        if (visible) {
            secondary->beginAppearanceTransition(false, false);
            secondary->endAppearanceTransition();
        }
        return;
    }
    auto primaryNav = std::dynamic_pointer_cast<UINavigationController>(primary);
    if (!primaryNav) return;
    parts_->movedScreens.clear();
    std::vector<std::shared_ptr<UIViewController>> screens{secondary};
    if (auto nav = std::dynamic_pointer_cast<UINavigationController>(secondary)) {
        if (visible) {
            nav->beginAppearanceTransition(false, false);
            nav->endAppearanceTransition();
        }
        screens = nav->viewControllers();
        nav->setViewControllers({});
        parts_->collapsedSecondary = nav;
    } else if (visible) {
        secondary->beginAppearanceTransition(false, false);
        secondary->endAppearanceTransition();
    }
    for (const auto& screen : screens) {
        primaryNav->pushViewController(screen, false);
        parts_->movedScreens.push_back(screen);
    }
}

// Back to two columns: the screens that came from the secondary column return to it.
void UISplitViewController::expand() {
    collapsed_ = false;
    auto self = std::static_pointer_cast<UIViewController>(shared_from_this());
    auto primaryNav = controllers_.empty()
                          ? nullptr
                          : std::dynamic_pointer_cast<UINavigationController>(controllers_[0]);
    std::vector<std::shared_ptr<UIViewController>> returning;
    if (primaryNav && !parts_->movedScreens.empty()) {
        const auto& stack = primaryNav->viewControllers();
        auto first = std::find(stack.begin(), stack.end(), parts_->movedScreens.front());
        if (first != stack.end() && first != stack.begin())
            returning = primaryNav->popToViewController(*(first - 1), false);
        else if (first == stack.end())
            returning = parts_->movedScreens; // taken off by Back: they return to their column
    }
    if (primaryNav) primaryNav->setToolbarHidden(parts_->primaryToolbarHidden);
    parts_->movedScreens.clear();

    std::shared_ptr<UIViewController> secondary;
    if (parts_->collapsedSecondary) {
        secondary = parts_->collapsedSecondary;
        parts_->collapsedSecondary->setViewControllers(returning);
        parts_->collapsedSecondary.reset();
    } else if (!returning.empty()) {
        secondary = returning.front();
    }
    if (parts_ && parts_->splitter->count() > 1) parts_->splitter->widget(1)->show();
    if (secondary) showDetailViewController(secondary, nullptr);
    updatePrimaryColumn();
}
