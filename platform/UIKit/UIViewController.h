#pragma once
// Screens. A view controller loads its view on first use (loadView, then viewDidLoad, once) and
// receives the appearance calls from its container or presenter in the platform's order:
// viewWillAppear, viewDidAppear / viewWillDisappear, viewDidDisappear; viewDidLayoutSubviews
// after each layout of its view.
#include "UIBarButtonItem.h"
#include "UIView.h"
#include <Foundation/NSObject.h>

class UINavigationController;
class UISplitViewController;
class UIStoryboard;
class UIStoryboardSegue;
class UIWindow;

enum class UIModalPresentationStyle {
    FullScreen = 0,
    PageSheet = 1,
    FormSheet = 2,
    CurrentContext = 3,
    Custom = 4,
    OverFullScreen = 5,
    Popover = 7,
    Automatic = -2
};

class UIViewController : public UIResponder {
public:
    UIViewController();
    ~UIViewController() override;

    // The view, loaded on first use.
    std::shared_ptr<UIView> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Makes the view; the default makes a plain view, or runs the storyboard scene's builder.
    virtual void loadView();
    void setView(std::shared_ptr<UIView> view);
    // Set by storyboards: builds the scene's views and connects the outlets.
    void setLoadViewHandler(std::function<void(UIViewController&)> handler) {
        loadViewHandler_ = std::move(handler);
    }

    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void viewDidLayoutSubviews() {}

    // Containers and presenters bracket every appearance change with these two calls.
    void beginAppearanceTransition(bool isAppearing, bool animated);
    void endAppearanceTransition();
    // True between viewDidAppear and viewWillDisappear.
    bool isOnScreen() const { return appearance_ == Appearance::Appeared; }

    NSString title() const { return title_; }
    void setTitle(const NSString& title);
    std::shared_ptr<UINavigationItem> navigationItem();

    std::shared_ptr<UIViewController> parentViewController() const { return parent_.lock(); }
    void setParentViewController(const std::shared_ptr<UIViewController>& parent) {
        parent_ = parent;
    }
    // The nearest navigation controller or split view controller among this and its ancestors
    // (a presented controller looks through its presenter only for the split view).
    std::shared_ptr<UINavigationController> navigationController() const;
    std::shared_ptr<UISplitViewController> splitViewController() const;

    const std::vector<std::shared_ptr<UIBarButtonItem>>& toolbarItems() const {
        return toolbarItems_;
    }
    void setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items,
                         bool animated = false);

    UIModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(UIModalPresentationStyle style) {
        modalPresentationStyle_ = style;
    }
    // FullScreen, OverFullScreen and CurrentContext cover the whole window; every other style is
    // a sheet centred over the dimmed window, of this size (540 by 620 points when not set),
    // smaller when the window is. Alerts set a small size of their own.
    CGSize preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(CGSize size) { preferredContentSize_ = size; }
    // Presents modally over this controller's window: full screen covers the whole window and
    // takes all input; a form sheet is a centred sheet over a dimmed window. A controller that
    // already presents one presents nothing (the platform's rule). The completion runs on the
    // main queue once the transition has ended.
    virtual void presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                                       std::function<void()> completion);
    // Dismisses what this controller presents or, when it presents nothing, this controller
    // from its presenter.
    virtual void dismissViewControllerAnimated(bool animated, std::function<void()> completion);
    std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<UIViewController> presentingViewController() const {
        return presenting_.lock();
    }
    // Whether the user may close it with Escape or by clicking outside (form sheets, alerts).
    // As on the platform, true keeps the user from closing it: a sheet closes on Escape only
    // while this is false; a full-screen presentation never does.
    virtual bool isModalInPresentation() const { return false; }

    std::shared_ptr<UIStoryboard> storyboard() const { return storyboard_; }
    void setStoryboard(const std::shared_ptr<UIStoryboard>& sb) { storyboard_ = sb; }
    void performSegueWithIdentifier(const NSString& identifier, id sender);
    virtual void prepareForSegue(std::shared_ptr<UIStoryboardSegue> /*segue*/, id /*sender*/) {}
    // Shows a screen as the detail of the enclosing split view controller.
    virtual void showDetailViewController(std::shared_ptr<UIViewController> controller, id sender);

    UITraitCollection traitCollection() const { return UITraitCollection::current(); }
    // The window this controller's view is in, if any.
    std::shared_ptr<UIWindow> window() const;

    // Time an animated transition takes before its completion runs.
    static constexpr double animationDuration = 0.25;

protected:
    // Called when a child needs its container's bars refreshed (title, items, toolbar).
    virtual void childNavigationItemChanged() {}
    // Between viewWillAppear and viewWillDisappear: containers forward appearance to new children.
    bool isAppearingOrOnScreen() const {
        return appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared;
    }

private:
    friend class UIWindow;
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

    std::shared_ptr<UIView> view_;
    std::function<void(UIViewController&)> loadViewHandler_;
    NSString title_;
    std::shared_ptr<UINavigationItem> navigationItem_;
    std::weak_ptr<UIViewController> parent_;
    std::vector<std::shared_ptr<UIBarButtonItem>> toolbarItems_;
    UIModalPresentationStyle modalPresentationStyle_ = UIModalPresentationStyle::FullScreen;
    std::shared_ptr<UIViewController> presented_;
    std::weak_ptr<UIViewController> presenting_;
    // Held strongly, as the platform does: a storyboard lives as long as a controller it made.
    std::shared_ptr<UIStoryboard> storyboard_;
    Appearance appearance_ = Appearance::Disappeared;
    bool appearanceAnimated_ = false;
    CGSize preferredContentSize_;
    QObject* layoutWatcher_ = nullptr;
};

// Scenes by identifier, an initial scene and segues, defined in code by the application's
// resources and looked up by name.
class UIStoryboard : public NSObject {
public:
    using SceneBuilder = std::function<std::shared_ptr<UIViewController>(UIStoryboard&)>;
    enum class SegueKind { Show, ShowDetail, Present };

    // The storyboard of that name; empty when the application defines none.
    static std::shared_ptr<UIStoryboard> storyboardWithName(const NSString& name,
                                                            void* bundle = nullptr);
    // Resources register what a storyboard holds; the definition runs on each load.
    static void registerStoryboard(const NSString& name, std::function<void(UIStoryboard&)> define);

    std::shared_ptr<UIViewController> instantiateInitialViewController();
    // A new controller at each call; empty when there is no such scene.
    std::shared_ptr<UIViewController>
    instantiateViewControllerWithIdentifier(const NSString& identifier);

    void addScene(const NSString& identifier, SceneBuilder build);
    void setInitialScene(const NSString& identifier) { initial_ = identifier; }
    // A segue performed by identifier from any scene of this storyboard to a new destination scene.
    void addSegue(const NSString& identifier, const NSString& destinationScene, SegueKind kind);
    struct SegueDefinition {
        NSString destination;
        SegueKind kind;
    };
    const SegueDefinition* segue(const NSString& identifier) const;

    NSString name() const { return name_; }

private:
    NSString name_;
    NSString initial_;
    std::map<NSString, SceneBuilder> scenes_;
    std::map<NSString, SegueDefinition> segues_;
};

class UIStoryboardSegue : public NSObject {
public:
    UIStoryboardSegue(NSString identifier, std::shared_ptr<UIViewController> source,
                      std::shared_ptr<UIViewController> destination, UIStoryboard::SegueKind kind)
        : identifier_(std::move(identifier)), source_(std::move(source)),
          destination_(std::move(destination)), kind_(kind) {}
    NSString identifier() const { return identifier_; }
    std::shared_ptr<UIViewController> sourceViewController() const { return source_; }
    std::shared_ptr<UIViewController> destinationViewController() const { return destination_; }
    virtual void perform();

private:
    NSString identifier_;
    std::shared_ptr<UIViewController> source_, destination_;
    UIStoryboard::SegueKind kind_;
};
