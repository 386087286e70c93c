#include "AppDelegate.h"

#include "MasterViewController.h"
#include "Resources/Resources.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSRuntime.h>

#include <cstdio>
#include <cstdlib>

NS_REGISTER_CLASS(AppDelegate);

namespace {

// The launch cannot go on without the storyboard's root chain; no user input reaches this.
void requireStoryboard(bool condition, const char* what) {
    JOTTA_CHECK(condition, QStringLiteral("The main storyboard does not match the launch: %1")
                               .arg(QLatin1String(what)));
}

// Set when the run ends with notes the store did not take.
bool notesLeftUnsaved = false;

// Earlier runs that could not save left the text in recovery files: the user must know where.
void tellAboutRecoveryFiles() {
    const std::vector<NSString> files = recoveryFiles();
    if (files.empty()) return;
    presentAlert(QStringLiteral("Recovered Notes"),
                 QStringLiteral("Jotta could not save some notes when it last quit and kept their "
                                "text in:\n\n%1\n\nCopy what you need into a note, then delete "
                                "the file. Jotta reminds you at each start while it is there.")
                     .arg(QStringList(files.begin(), files.end()).join(QLatin1Char('\n'))));
}

void onStoresLoaded(std::shared_ptr<NSPersistentStoreDescription>, std::shared_ptr<NSError> error) {
    if (!error) return;
    fatalError(unresolvedErrorMessage(*error));
}

} // namespace

int exitStatusAfterRun(int loopStatus) {
    return loopStatus == 0 && notesLeftUnsaved ? EXIT_FAILURE : loopStatus;
}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication&, const NSDictionary*) {
    registerDefaults();
    auto container = persistentContainer();
    sharedContext = container->viewContext();
    idleSaving_ = saveWhenIdle(sharedContext);

    auto window = this->window();
    requireStoryboard(window != nullptr, "no window");
    window->setMinimumSize(passcodeSceneMinimumSize());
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
    // Told once the window is up.
    DispatchQueue::main().async(tellAboutRecoveryFiles);
    return true;
}

void AppDelegate::applicationWillResignActive(UIApplication&) {
    saveContext();
}

void AppDelegate::applicationDidEnterBackground(UIApplication&) {}

void AppDelegate::applicationWillEnterForeground(UIApplication&) {}

void AppDelegate::applicationDidBecomeActive(UIApplication&) {
    // The answer comes on another thread. It holds the delegate only weakly and resolves it on
    // the main queue: taking even a passing strong reference there could make that thread the
    // one that destroys the delegate, and with it the window.
    std::weak_ptr<AppDelegate> weakSelf = retainSelf(this);
    ATTrackingManager::requestTrackingAuthorizationWithCompletionHandler(
        [weakSelf](ATTrackingManagerAuthorizationStatus status) {
            DispatchQueue::main().async([weakSelf, status] {
                if (auto self = weakSelf.lock()) self->startAdsIfNeeded(status);
            });
        });
    if (currentMaster) currentMaster->lockIfNeeded();
}

void AppDelegate::applicationWillTerminate(UIApplication&) {
    if (sharedContext && !saveBeforeExit()) notesLeftUnsaved = true;
}

bool AppDelegate::applicationShouldTerminate(UIApplication& application) {
    if (!sharedContext) return true;
    const auto error = trySaveContext();
    if (!error) return true;
    // Quitting now would leave the text only in a recovery file: the user may rather free some
    // space first and quit again.
    auto alert = UIAlertController::alertControllerWithTitle(
        QStringLiteral("Notes Not Saved"),
        QStringLiteral("Your latest changes could not be written to disk (%1). Free some space or "
                       "make the folder writable, then quit again; or quit now, and Jotta keeps "
                       "the unsaved text in a recovery file.")
            .arg(error->localizedDescription()),
        UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle(
        QStringLiteral("Quit Anyway"), UIAlertActionStyle::Destructive,
        [&application](auto) { application.terminate(0); }));
    alert->addAction(
        UIAlertAction::actionWithTitle(QStringLiteral("Don't Quit"), UIAlertActionStyle::Cancel));
    if (auto presenter = window_ ? window_->topmostViewController() : nullptr)
        presenter->presentViewController(alert, /*animated=*/true, {});
    return false;
}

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
