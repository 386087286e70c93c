#pragma once
#include "Helpers.h"

#include <Ads/AdService.h>
#include <AppTrackingTransparency/AppTrackingTransparency.h>
#include <atomic>

// The status the process ends with after a run whose event loop ended with loopStatus: a failure
// also when unsaved notes could only be kept in a recovery file (or nowhere).
int exitStatusAfterRun(int loopStatus);

class AppDelegate : public UIResponder,
                    public UIApplicationDelegate,
                    public UISplitViewControllerDelegate {
public:
    AppDelegate() = default;

    std::shared_ptr<UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<UIWindow> window) override { window_ = std::move(window); }

    bool applicationDidFinishLaunchingWithOptions(UIApplication& application,
                                                  const NSDictionary* launchOptions) override;
    void applicationWillResignActive(UIApplication& application) override;
    void applicationDidEnterBackground(UIApplication& application) override;
    void applicationWillEnterForeground(UIApplication& application) override;
    void applicationDidBecomeActive(UIApplication& application) override;
    void applicationWillTerminate(UIApplication& application) override;
    bool applicationShouldTerminate(UIApplication& application) override;
    bool splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(
        UISplitViewController& splitViewController,
        std::shared_ptr<UIViewController> secondaryViewController,
        std::shared_ptr<UIViewController> primaryViewController) override;

    // The store's container, made and loaded on first use.
    std::shared_ptr<NSPersistentContainer> persistentContainer();

    // The tracking answer's handler and the advertising SDK's start completion; both may run on
    // any thread.
    void startAdsIfNeeded(ATTrackingManagerAuthorizationStatus status);
    void onAdsStarted(std::shared_ptr<AdStartStatus> status);

    bool didLoadAds() const { return didLoadAds_.load(); }

private:
    std::shared_ptr<UIWindow> window_;
    // Two tracking answers can arrive at once on different threads; the SDK starts once.
    std::atomic<bool> didLoadAds_{false};
    std::shared_ptr<NSPersistentContainer> persistentContainer_;
    std::shared_ptr<void> idleSaving_;
};
