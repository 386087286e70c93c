#include "AppDelegate.h"

#include "MasterViewController.h"

#include <Foundation/NSBundle.h>
#include <Foundation/NSRuntime.h>

NS_REGISTER_CLASS(AppDelegate);

namespace {

// The launch cannot go on without the storyboard's root chain; no user input reaches this.
void requireStoryboard(bool condition, const char* what) {
    JOTTA_CHECK(condition, QStringLiteral("The main storyboard does not match the launch: %1")
                               .arg(QLatin1String(what)));
}

void onStoresLoaded(std::shared_ptr<NSPersistentStoreDescription>, std::shared_ptr<NSError> error) {
    if (!error) return;
    fatalError(unresolvedErrorMessage(*error));
}

} // namespace

bool AppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication&, const NSDictionary*) {
    registerDefaults();
    auto container = persistentContainer();
    sharedContext = container->viewContext();
    idleSaving_ = saveWhenIdle(sharedContext);

    auto window = this->window();
    requireStoryboard(window != nullptr, "no window");
    auto splitViewController = objc_cast<UISplitViewController>(window->rootViewController());
    requireStoryboard(splitViewController != nullptr, "the root is not a split view controller");
    splitViewController->setDelegate(retainSelf(this));
    const auto& columns = splitViewController->viewControllers();
    requireStoryboard(!columns.empty(), "the split view has no view controllers");
    auto navigationController = objc_cast<UINavigationController>(columns.front());
    requireStoryboard(navigationController != nullptr,
                      "the first column is not a navigation controller");
    auto master = objc_cast<MasterViewController>(navigationController->topViewController());
    requireStoryboard(master != nullptr, "the first column does not show the note list");
    master->managedObjectContext = sharedContext;

    splitViewController->setPreferredDisplayMode(UISplitViewControllerDisplayMode::AllVisible);
    UINavigationBar::appearance().setTintColor(accentColorDark());
    return true;
}

void AppDelegate::applicationWillResignActive(UIApplication&) {
    saveContext();
}

void AppDelegate::applicationDidEnterBackground(UIApplication&) {}

void AppDelegate::applicationWillEnterForeground(UIApplication&) {}

void AppDelegate::applicationDidBecomeActive(UIApplication&) {
    // The answer comes on another thread; it must not be what keeps the delegate, and with it
    // the window, alive.
    std::weak_ptr<AppDelegate> weakSelf = retainSelf(this);
    ATTrackingManager::requestTrackingAuthorizationWithCompletionHandler(
        [weakSelf](ATTrackingManagerAuthorizationStatus status) {
            if (auto self = weakSelf.lock()) self->startAdsIfNeeded(status);
        });
    if (currentMaster) currentMaster->lockIfNeeded();
}

void AppDelegate::applicationWillTerminate(UIApplication&) {}

bool AppDelegate::splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(
    UISplitViewController&, std::shared_ptr<UIViewController>, std::shared_ptr<UIViewController>) {
    return false;
}

std::shared_ptr<NSPersistentContainer> AppDelegate::persistentContainer() {
    if (persistentContainer_) return persistentContainer_;
    auto container = NSPersistentContainer::initWithName(QStringLiteral("Jotta"));
    container->loadPersistentStoresWithCompletionHandler(onStoresLoaded);
    persistentContainer_ = container;
    return persistentContainer_;
}

void AppDelegate::startAdsIfNeeded(ATTrackingManagerAuthorizationStatus) {
    // The exchange makes the first answer the only one that starts the SDK, also when two
    // answers arrive at once on different threads.
    if (didLoadAds_.exchange(true)) return;
    std::weak_ptr<AppDelegate> weakSelf = retainSelf(this);
    GADMobileAds::sharedInstance().startWithCompletionHandler(
        [weakSelf](std::shared_ptr<GADInitializationStatus> status) {
            if (auto self = weakSelf.lock()) self->onAdsStarted(std::move(status));
        });
}

void AppDelegate::onAdsStarted(std::shared_ptr<GADInitializationStatus>) {
    auto& ads = GADMobileAds::sharedInstance();
    ads.startWithCompletionHandler();
    std::vector<NSString> testDevices{GADSimulatorID};
    const QStringList devices =
        NSBundle::mainBundle()
            .objectForInfoDictionaryKey(QStringLiteral("JottaTestDeviceIdentifiers"))
            .toStringList();
    testDevices.insert(testDevices.end(), devices.begin(), devices.end());
    ads.requestConfiguration().setTestDeviceIdentifiers(std::move(testDevices));
}
