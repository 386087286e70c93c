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
    sharedContainer = container;
    // Before any screen: the text of a run that could not save comes back as notes, and the
    // list shows them from its first look. The notice about it waits behind the lock.
    restoreRecoveryFiles();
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
    // The store's file may have been removed or replaced while the application was away.
    if (sharedContext) {
        bool moved = false;
        if (keepStoreFile(&moved) || moved) saveContext();
    }
    if (currentMaster) currentMaster->lockIfNeeded();
}

void AppDelegate::applicationWillTerminate(UIApplication&) {
    notesLeftUnsaved = sharedContext && !saveBeforeExit();
}

bool AppDelegate::applicationShouldTerminate(UIApplication& application) {
    if (!sharedContext) return true;
    const auto error = trySaveContext();
    if (!error) return true;
    const NSString title = QStringLiteral("Notes Not Saved");
    auto presenter = window_ ? window_->topmostViewController() : nullptr;
    // Asked again while the question is up: one question is enough.
    if (auto shown = objc_cast<UIAlertController>(presenter)) {
        if (shown->title() == title) return false;
        // Another question (a delete to confirm) gives way, unanswered, as its Cancel would: two
        // alerts at once leave the user unsure which one the keys answer.
        presenter = shown->presentingViewController();
        shown->dismissViewControllerAnimated(/*animated=*/false, {});
    }
    // Quitting now would leave the text only in a recovery file: the user may rather free some
    // space first and quit again.
    auto alert = UIAlertController::alertControllerWithTitle(
        title,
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
    if (presenter) presenter->presentViewController(alert, /*animated=*/true, {});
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
    AdService::sharedInstance().start([weakSelf](std::shared_ptr<AdStartStatus> status) {
        if (auto self = weakSelf.lock()) self->onAdsStarted(std::move(status));
    });
}

void AppDelegate::onAdsStarted(std::shared_ptr<AdStartStatus>) {
    auto& ads = AdService::sharedInstance();
    ads.start();
    std::vector<NSString> testDevices{adSimulatorDeviceIdentifier};
    const QStringList devices =
        NSBundle::mainBundle()
            .objectForInfoDictionaryKey(QStringLiteral("JottaTestDeviceIdentifiers"))
            .toStringList();
    testDevices.insert(testDevices.end(), devices.begin(), devices.end());
    ads.requestConfiguration().setTestDeviceIdentifiers(std::move(testDevices));
}
