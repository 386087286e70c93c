#pragma once
#include "UIViewController.h"
#include <Foundation/NSValue.h>
#include <QUrl>
#include <optional>

class UIApplication;

enum class UIApplicationState { Active = 0, Inactive = 1, Background = 2 };
enum class UIUserInterfaceIdiom {
    Unspecified = -1,
    Phone = 0,
    Pad = 1,
    TV = 2,
    CarPlay = 3,
    Mac = 5
};

class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;
    virtual bool applicationDidFinishLaunchingWithOptions(UIApplication&,
                                                          const NSDictionary* /*launchOptions*/) {
        return true;
    }
    virtual void applicationWillResignActive(UIApplication&) {}
    virtual void applicationDidEnterBackground(UIApplication&) {}
    virtual void applicationWillEnterForeground(UIApplication&) {}
    virtual void applicationDidBecomeActive(UIApplication&) {}
    virtual void applicationWillTerminate(UIApplication&) {}
    // The user asked to quit (closed the window, pressed Ctrl+Q): false keeps the application
    // running, for instance while the delegate asks the user something first.
    virtual bool applicationShouldTerminate(UIApplication&) { return true; }
    virtual std::shared_ptr<UIWindow> window() const = 0;
    virtual void setWindow(std::shared_ptr<UIWindow> window) = 0;
};

// The application's one window: a top-level Qt window holding the root controller's view, with
// modal presentations layered over it. Closing it quits the application.
class UIWindow : public UIView {
public:
    UIWindow();
    std::shared_ptr<UIViewController> rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<UIViewController> root);
    void makeKeyAndVisible();
    // The window cannot be made smaller than this (outside its frame), so a screen that needs
    // this much room is never cut off.
    void setMinimumSize(CGSize size);
    // The topmost presented controller, or the root.
    std::shared_ptr<UIViewController> topmostViewController() const;
    // Layers used by presentations (UIViewController calls these).
    void showPresentation(const std::shared_ptr<UIViewController>& presented);
    void hidePresentation(const std::shared_ptr<UIViewController>& presented);
    // The presented controllers, from the lowest layer to the topmost.
    std::vector<std::shared_ptr<UIViewController>> presentedViewControllers() const;
    // Closes every other visible window of the application that is not a UIWindow (dialogs and
    // panels of their own), for a screen that must be the only one usable.
    void closeOtherWindows();

private:
    std::shared_ptr<UIViewController> root_;
    struct Parts;
    std::shared_ptr<Parts> parts_;
};

// The running application: its delegate, its state and its way out. State changes follow the
// desktop (Qt's application state); every road out of the application (closing the window,
// Ctrl+Q, SIGTERM, SIGINT, SIGHUP, the session ending) resigns active before terminating.
class UIApplication : public UIResponder {
public:
    static UIApplication& sharedApplication();

    std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<UIApplicationDelegate> d) { delegate_ = std::move(d); }
    UIApplicationState applicationState() const { return state_; }

    // Moves to a state and sends the delegate the callbacks of each step on the way.
    void transitionTo(UIApplicationState state);
    // Resigns active, enters the background, tells the delegate and leaves the event loop.
    void terminate(int exitStatus = 0);
    // A quit the user asked for: terminates unless the delegate keeps the application running.
    // True when it terminated.
    bool terminateAtUserRequest();
    // The status terminate() was given, once it has run.
    std::optional<int> terminationStatus() const { return terminationStatus_; }

    // Hands an address to the desktop's default handler; the completion gets whether it opened.
    void openURL(const QUrl& url, const NSDictionary& options = {},
                 std::function<void(bool)> completion = {});
    // Replaceable for tests: what opening an address does.
    std::function<bool(const QUrl&)> urlOpener;

private:
    std::shared_ptr<UIApplicationDelegate> delegate_;
    UIApplicationState state_ = UIApplicationState::Inactive;
    bool terminated_ = false; // applicationWillTerminate is sent once
    std::optional<int> terminationStatus_;
};

// Runs the application: makes the delegate of the named class, loads the main storyboard, hands
// its window to the delegate, launches and runs the event loop. Refuses to start (status 1) when
// another instance of the application holds the lock next to its data.
int UIApplicationMain(int argc, char** argv, const NSString& principalClassName,
                      const NSString& delegateClassName);

class UIDevice {
public:
    static UIDevice& currentDevice();
    // The desktop is a large screen with a pointer: the pad idiom.
    UIUserInterfaceIdiom userInterfaceIdiom() const { return idiom; }
    UIUserInterfaceIdiom idiom = UIUserInterfaceIdiom::Pad;
};

class UIScreen {
public:
    static UIScreen& mainScreen();
    // The primary screen's geometry in points; replaceable for tests.
    CGRect bounds() const;
    std::optional<CGRect> boundsOverride;
};

// Keyboard notifications: posted on the main thread from Qt's input method (an on-screen
// keyboard's rectangle and visibility), with the end frame in screen coordinates.
inline const NSString UIKeyboardDidShowNotification =
    QStringLiteral("UIKeyboardDidShowNotification");
inline const NSString UIKeyboardDidHideNotification =
    QStringLiteral("UIKeyboardDidHideNotification");
inline const NSString UIKeyboardWillChangeFrameNotification =
    QStringLiteral("UIKeyboardWillChangeFrameNotification");
inline const NSString UIKeyboardFrameEndUserInfoKey =
    QStringLiteral("UIKeyboardFrameEndUserInfoKey");
// Starts posting them (UIApplicationMain does this).
void UIKeyboardStartObservingInputMethod();
