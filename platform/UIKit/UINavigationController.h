#pragma once
#include "UINavigationBar.h"
#include "UIViewController.h"

// A stack of screens under a navigation bar, with a toolbar (hidden by default) below.
class UINavigationController : public UIViewController {
public:
    UINavigationController() = default;
    static std::shared_ptr<UINavigationController>
    initWithRootViewController(std::shared_ptr<UIViewController> root);

    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers,
                            bool animated = false);
    std::shared_ptr<UIViewController> topViewController() const {
        return stack_.empty() ? nullptr : stack_.back();
    }
    // The presented controller of the top screen, or the top screen.
    std::shared_ptr<UIViewController> visibleViewController() const;

    void pushViewController(std::shared_ptr<UIViewController> controller, bool animated);
    std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
    std::vector<std::shared_ptr<UIViewController>>
    popToViewController(const std::shared_ptr<UIViewController>& controller, bool animated);
    std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);

    std::shared_ptr<UINavigationBar> navigationBar();
    std::shared_ptr<UIToolbar> toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated = false);

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

protected:
    void childNavigationItemChanged() override;

private:
    void showTop(const std::shared_ptr<UIViewController>& previous, bool animated);
    void refreshBars();
    std::vector<std::shared_ptr<UIViewController>> stack_;
    std::shared_ptr<UINavigationBar> navigationBar_;
    std::shared_ptr<UIToolbar> toolbar_;
    bool toolbarHidden_ = true;
    struct Parts;
    std::shared_ptr<Parts> parts_;
};
