#include "AppFixture.h"

#include "DetailViewController.h"
#include "ForgetApplication.h"
#include "Resources/Resources.h"

#include <CoreData/NSPersistentContainer.h>
#include <Foundation/NSBundle.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QTest>

namespace {

// Every test of the application runs under the application's own name, as the program does, so
// that what a test arranges before the launch (a keychain file, a store) is where the launch
// looks for it.
class ApplicationIdentity : public ::testing::Environment {
public:
    void SetUp() override { JottaRegisterResources(); }
};

[[maybe_unused]] const auto* const applicationIdentity =
    ::testing::AddGlobalTestEnvironment(new ApplicationIdentity);

} // namespace

void AppFixture::SetUp() {
    launch();
}

void AppFixture::launch() {
    JottaRegisterResources();
    delegate = std::make_shared<AppDelegate>();
    application().setDelegate(delegate);

    auto storyboard = UIStoryboard::storyboardWithName(NSBundle::mainBundle().mainStoryboardFile());
    ASSERT_TRUE(storyboard) << "no main storyboard";
    window = std::make_shared<UIWindow>();
    // Wide enough for both columns of the split view.
    window->setFrame(CGRectMake(0, 0, 1024, 768));
    window->setRootViewController(storyboard->instantiateInitialViewController());
    delegate->setWindow(window);

    ASSERT_TRUE(delegate->applicationDidFinishLaunchingWithOptions(application(), nullptr));
    window->makeKeyAndVisible();
    // The offscreen platform activates no window by itself; focus needs an active window.
    QApplication::setActiveWindow(window->widget());
    application().transitionTo(UIApplicationState::Active);
}

void AppFixture::TearDown() {
    // The activation's tracking answer arrives on a worker thread and is handed to the main
    // queue; let it land before the delegate goes, so that nothing of this test runs on during
    // the next.
    if (delegate) {
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                MainQueue::drain();
                return delegate->didLoadAds();
            },
            5000))
            << "no tracking answer";
    }
    // Leave the application without telling this test's delegate: the test has asserted what
    // it wanted, and the next test launches its own.
    application().setDelegate(nullptr);
    application().transitionTo(UIApplicationState::Inactive);
    forgetLaunchedApplication(delegate, window);
}

std::shared_ptr<UISplitViewController> AppFixture::splitView() const {
    return objc_cast<UISplitViewController>(window->rootViewController());
}

std::shared_ptr<UITableView> AppFixture::table() const {
    return currentMaster ? currentMaster->tableView() : nullptr;
}

std::shared_ptr<Note> AppFixture::addNote(const std::optional<NSString>& body,
                                          std::optional<NSDate> modified) {
    auto note = NSManagedObject::initWithContext<Note>(sharedContext);
    const NSDate when = modified.value_or(NSDate::date());
    note->setBody(body);
    note->setCreated(when);
    note->setModified(when);
    return note;
}

std::vector<std::shared_ptr<Note>>
AppFixture::addNotesNewestFirst(const std::vector<NSString>& bodies) {
    std::vector<std::shared_ptr<Note>> notes;
    const NSDate now = NSDate::date();
    for (size_t i = 0; i < bodies.size(); ++i)
        notes.push_back(addNote(bodies[i], now.dateByAddingTimeInterval(-60.0 * double(i + 1))));
    save();
    drainMainQueue();
    return notes;
}

void AppFixture::save() {
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(sharedContext->save(&error)) << (error ? qPrintable(error->description()) : "");
}

std::vector<NSString> AppFixture::rowTitles() const {
    std::vector<NSString> titles;
    auto tableView = table();
    if (!tableView) return titles;
    auto* model = tableView->itemView()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        titles.push_back(model->data(model->index(row, 0)).toString());
    return titles;
}

std::vector<std::optional<NSString>> AppFixture::storedBodies() const {
    auto container = NSPersistentContainer::initWithName(QStringLiteral("Jotta"));
    std::shared_ptr<NSError> loadError;
    container->loadPersistentStoresWithCompletionHandler(
        [&loadError](auto, auto error) { loadError = error; });
    EXPECT_FALSE(loadError);
    if (loadError) return {};
    std::shared_ptr<NSError> error;
    const auto objects =
        container->viewContext()->executeFetchRequest(*Note::fetchRequest(), &error);
    std::vector<std::optional<NSString>> bodies;
    for (const auto& object : objects.value_or(NSManagedObjectContext::ObjectList{}))
        bodies.push_back(objc_cast<Note>(object)->body());
    return bodies;
}

QString AppFixture::storePath() const {
    return QDir(NSBundle::mainBundle().dataDirectory()).filePath(QStringLiteral("Jotta.sqlite"));
}
