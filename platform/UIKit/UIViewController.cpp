#include "UIViewController.h"
#include "UIKitPrivate.h"
#include "UINavigationController.h"
#include "UISplitViewController.h"

#include <Dispatch/Dispatch.h>

#include <QEvent>
#include <QWidget>
#include <QtDebug>
#include <map>

namespace {

// Tells the controller after each layout or resize of its view. Laying out again from inside
// viewDidLayoutSubviews does not call it again.
class LayoutWatcher : public QObject {
public:
    LayoutWatcher(QWidget* widget, std::weak_ptr<UIViewController> controller)
        : QObject(widget), controller_(std::move(controller)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Resize && event->type() != QEvent::LayoutRequest) return false;
        if (busy_) return false;
        auto controller = controller_.lock();
        if (!controller || !controller->isViewLoaded() || controller->view()->widget() != watched)
            return false;
        busy_ = true;
        controller->viewDidLayoutSubviews();
        busy_ = false;
        return false;
    }

private:
    std::weak_ptr<UIViewController> controller_;
    bool busy_ = false;
};

} // namespace

bool UIKitFocusFirstControl(QWidget* within) {
    if (!within) return false;
    if (QWidget* proxy = within->focusProxy()) within = proxy;
    const auto takes = [within](QWidget* w) {
        return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(within);
    };
    if (takes(within)) {
        within->setFocus(Qt::OtherFocusReason);
        return true;
    }
    for (QWidget* w = within->nextInFocusChain(); w && w != within; w = w->nextInFocusChain()) {
        if (!within->isAncestorOf(w) || !takes(w)) continue;
        w->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

void UIKitAfterTransition(bool animated, std::function<void()> work) {
    if (animated)
        DispatchQueue::main().asyncAfter(UIViewController::animationDuration, std::move(work));
    else
        DispatchQueue::main().async(std::move(work));
}

UIViewController::UIViewController() = default;

UIViewController::~UIViewController() = default;

std::shared_ptr<UIView> UIViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) setView(std::make_shared<UIView>());
        viewDidLoad();
    }
    return view_;
}

void UIViewController::loadView() {
    if (loadViewHandler_) {
        loadViewHandler_(*this);
        return;
    }
    setView(std::make_shared<UIView>());
}

void UIViewController::setView(std::shared_ptr<UIView> view) {
    view_ = std::move(view);
    if (!view_ || !view_->widget()) return;
    layoutWatcher_ = new LayoutWatcher(
        view_->widget(), std::static_pointer_cast<UIViewController>(weak_from_this().lock()));
}

void UIViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
    if (isAppearing) {
        if (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared) return;
        view();
        appearance_ = Appearance::Appearing;
        appearanceAnimated_ = animated;
        viewWillAppear(animated);
        return;
    }
    if (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared) return;
    appearance_ = Appearance::Disappearing;
    appearanceAnimated_ = animated;
    viewWillDisappear(animated);
}

void UIViewController::endAppearanceTransition() {
    switch (appearance_) {
    case Appearance::Appearing:
        appearance_ = Appearance::Appeared;
        viewDidAppear(appearanceAnimated_);
        return;
    case Appearance::Disappearing:
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(appearanceAnimated_);
        return;
    case Appearance::Appeared:
    case Appearance::Disappeared:
        return;
    }
}

void UIViewController::setTitle(const NSString& title) {
    title_ = title;
    navigationItem()->setTitle(title);
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem() {
    if (!navigationItem_) {
        navigationItem_ = std::make_shared<UINavigationItem>();
        navigationItem_->setTitle(title_);
    }
    return navigationItem_;
}

std::shared_ptr<UINavigationController> UIViewController::navigationController() const {
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto nav = std::dynamic_pointer_cast<UINavigationController>(p)) return nav;
    return nullptr;
}

std::shared_ptr<UISplitViewController> UIViewController::splitViewController() const {
    const UIViewController* c = this;
    while (true) {
        auto parent = c->parentViewController();
        if (parent) {
            if (auto split = std::dynamic_pointer_cast<UISplitViewController>(parent)) return split;
            c = parent.get();
            continue;
        }
        auto presenter = c->presentingViewController();
        if (!presenter) return nullptr;
        if (auto split = std::dynamic_pointer_cast<UISplitViewController>(presenter)) return split;
        return presenter->splitViewController();
    }
}

void UIViewController::setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
    toolbarItems_ = std::move(items);
    if (auto parent = parentViewController()) parent->childNavigationItemChanged();
}

std::shared_ptr<UIWindow> UIViewController::window() const {
    if (view_ && view_->widget())
        if (auto w = UIKitWindowForWidget(view_->widget()->window())) return w;
    if (auto parent = parentViewController()) return parent->window();
    if (auto presenter = presentingViewController()) return presenter->window();
    return nullptr;
}

void UIViewController::presentViewController(std::shared_ptr<UIViewController> controller,
                                             bool animated, std::function<void()> completion) {
    if (!controller || controller.get() == this) return;
    if (presented_) {
        qWarning()
            << "presentViewController: a controller that already presents one presents nothing";
        return;
    }
    if (controller->presentingViewController()) {
        qWarning() << "presentViewController: the controller is already presented";
        return;
    }
    auto window = this->window();
    if (!window) window = UIKitKeyWindow();
    // What a full-screen presentation hides disappears, as on the platform.
    std::shared_ptr<UIViewController> covered;
    if (window && UIKitCoversWindow(controller->modalPresentationStyle()))
        covered = window->topmostViewController();

    presented_ = controller;
    controller->presenting_ = retainSelf(this);
    controller->beginAppearanceTransition(true, animated);
    if (covered) covered->beginAppearanceTransition(false, animated);
    if (window) window->showPresentation(controller);
    UIKitAfterTransition(animated, [controller, covered, completion = std::move(completion)] {
        controller->endAppearanceTransition();
        if (covered) covered->endAppearanceTransition();
        if (completion) completion();
    });
}

void UIViewController::dismissViewControllerAnimated(bool animated,
                                                     std::function<void()> completion) {
    std::shared_ptr<UIViewController> presenter =
        presented_ ? retainSelf(this) : presentingViewController();
    if (!presenter || !presenter->presented_) {
        if (completion) DispatchQueue::main().async(std::move(completion));
        return;
    }
    const auto bottom = presenter->presented_;
    auto window = bottom->window();
    if (!window) window = UIKitKeyWindow();

    // Everything layered above the dismissed controller goes with it, topmost first.
    std::vector<std::shared_ptr<UIViewController>> layers;
    if (window) {
        const auto all = window->presentedViewControllers();
        auto it = std::find(all.begin(), all.end(), bottom);
        if (it != all.end()) layers.assign(it, all.end());
    }
    if (layers.empty())
        for (auto c = bottom; c; c = c->presented_)
            layers.push_back(c);

    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        (*it)->beginAppearanceTransition(false, animated);
        if (window) window->hidePresentation(*it);
    }
    std::shared_ptr<UIViewController> uncovered;
    if (window && UIKitCoversWindow(bottom->modalPresentationStyle()))
        uncovered = window->topmostViewController();
    if (uncovered) uncovered->beginAppearanceTransition(true, animated);

    for (const auto& c : layers) {
        if (auto p = c->presentingViewController()) p->presented_.reset();
        c->presenting_.reset();
    }
    presenter->presented_.reset();
    UIKitAfterTransition(animated, [layers, uncovered, completion = std::move(completion)] {
        for (const auto& c : layers)
            c->endAppearanceTransition();
        if (uncovered) uncovered->endAppearanceTransition();
        if (completion) completion();
    });
}

void UIViewController::performSegueWithIdentifier(const NSString& identifier, id sender) {
    std::shared_ptr<UIStoryboard> board;
    for (auto c = retainSelf(this); c && !board; c = c->parentViewController())
        board = c->storyboard();
    const auto* definition = board ? board->segue(identifier) : nullptr;
    if (!definition) {
        qWarning() << "performSegueWithIdentifier: no segue" << identifier;
        return;
    }
    auto destination = board->instantiateViewControllerWithIdentifier(definition->destination);
    if (!destination) {
        qWarning() << "performSegueWithIdentifier: no scene" << definition->destination;
        return;
    }
    auto segue = std::make_shared<UIStoryboardSegue>(identifier, retainSelf(this), destination,
                                                     definition->kind);
    prepareForSegue(segue, sender);
    segue->perform();
}

void UIViewController::showDetailViewController(std::shared_ptr<UIViewController> controller,
                                                id sender) {
    if (!controller) return;
    if (auto split = splitViewController()) {
        split->showDetailViewController(std::move(controller), std::move(sender));
        return;
    }
    if (auto nav = navigationController()) {
        nav->pushViewController(std::move(controller), true);
        return;
    }
    presentViewController(std::move(controller), true, {});
}

// UIStoryboard

namespace {
std::map<NSString, std::function<void(UIStoryboard&)>>& storyboardRegistry() {
    static std::map<NSString, std::function<void(UIStoryboard&)>> registry;
    return registry;
}

// Scenes that build their containers directly still belong to the storyboard.
void adoptIntoStoryboard(const std::shared_ptr<UIViewController>& controller,
                         const std::shared_ptr<UIStoryboard>& board) {
    if (!controller) return;
    if (!controller->storyboard()) controller->setStoryboard(board);
    if (auto nav = std::dynamic_pointer_cast<UINavigationController>(controller))
        for (const auto& child : nav->viewControllers())
            adoptIntoStoryboard(child, board);
    if (auto split = std::dynamic_pointer_cast<UISplitViewController>(controller))
        for (const auto& child : split->viewControllers())
            adoptIntoStoryboard(child, board);
}
} // namespace

std::shared_ptr<UIStoryboard> UIStoryboard::storyboardWithName(const NSString& name, void*) {
    auto it = storyboardRegistry().find(name);
    if (it == storyboardRegistry().end()) return nullptr;
    auto board = std::make_shared<UIStoryboard>();
    board->name_ = name;
    if (it->second) it->second(*board);
    return board;
}

void UIStoryboard::registerStoryboard(const NSString& name,
                                      std::function<void(UIStoryboard&)> define) {
    storyboardRegistry()[name] = std::move(define);
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateInitialViewController() {
    if (initial_.isEmpty()) return nullptr;
    return instantiateViewControllerWithIdentifier(initial_);
}

std::shared_ptr<UIViewController>
UIStoryboard::instantiateViewControllerWithIdentifier(const NSString& identifier) {
    auto it = scenes_.find(identifier);
    if (it == scenes_.end() || !it->second) return nullptr;
    auto controller = it->second(*this);
    adoptIntoStoryboard(controller, retainSelf(this));
    return controller;
}

void UIStoryboard::addScene(const NSString& identifier, SceneBuilder build) {
    scenes_[identifier] = std::move(build);
}

void UIStoryboard::addSegue(const NSString& identifier, const NSString& destinationScene,
                            SegueKind kind) {
    segues_[identifier] = {destinationScene, kind};
}

const UIStoryboard::SegueDefinition* UIStoryboard::segue(const NSString& identifier) const {
    auto it = segues_.find(identifier);
    return it == segues_.end() ? nullptr : &it->second;
}

void UIStoryboardSegue::perform() {
    if (!source_ || !destination_) return;
    switch (kind_) {
    case UIStoryboard::SegueKind::ShowDetail:
        source_->showDetailViewController(destination_, source_);
        return;
    case UIStoryboard::SegueKind::Show:
        if (auto nav = std::dynamic_pointer_cast<UINavigationController>(source_)) {
            nav->pushViewController(destination_, true);
            return;
        }
        if (auto nav = source_->navigationController()) {
            nav->pushViewController(destination_, true);
            return;
        }
        source_->presentViewController(destination_, true, {});
        return;
    case UIStoryboard::SegueKind::Present:
        source_->presentViewController(destination_, true, {});
        return;
    }
}
