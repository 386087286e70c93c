#pragma once
#include "UIViewController.h"

class UISplitViewController;

enum class UISplitViewControllerDisplayMode {
    Automatic = 0,
    PrimaryHidden = 1,
    AllVisible = 2,
    PrimaryOverlay = 3
};

class UISplitViewControllerDelegate {
public:
    virtual ~UISplitViewControllerDelegate() = default;
    // True when the delegate took the collapse over; false lets the platform put the
    // secondary screen on top of the primary navigation stack.
    virtual bool splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(
        UISplitViewController&, std::shared_ptr<UIViewController> /*secondary*/,
        std::shared_ptr<UIViewController> /*primary*/) {
        return false;
    }
};

// Two columns side by side when the window is wide; collapsed onto the first column's
// navigation stack when it is narrower than compactWidth.
class UISplitViewController : public UIViewController {
public:
    static constexpr CGFloat compactWidth = 640;

    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const {
        return controllers_;
    }
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers);

    std::shared_ptr<UISplitViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UISplitViewControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    UISplitViewControllerDisplayMode preferredDisplayMode() const { return preferredDisplayMode_; }
    void setPreferredDisplayMode(UISplitViewControllerDisplayMode mode);
    UISplitViewControllerDisplayMode displayMode() const;
    bool isCollapsed() const { return collapsed_; }
    // The item that shows or hides the primary column.
    std::shared_ptr<UIBarButtonItem> displayModeButtonItem();

    void showDetailViewController(std::shared_ptr<UIViewController> controller, id sender) override;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // Re-evaluates collapsed or expanded for the view's current width.
    void updateForWidth(CGFloat width);

private:
    void collapse();
    void expand();
    // Shows the list column unless the user hid it, and gives two columns their widths when
    // they show again after one.
    void updatePrimaryColumn();
    std::vector<std::shared_ptr<UIViewController>> controllers_;
    std::weak_ptr<UISplitViewControllerDelegate> delegate_;
    UISplitViewControllerDisplayMode preferredDisplayMode_ =
        UISplitViewControllerDisplayMode::Automatic;
    bool collapsed_ = false;
    std::shared_ptr<UIBarButtonItem> displayModeButtonItem_;
    struct Parts;
    std::shared_ptr<Parts> parts_;
};
