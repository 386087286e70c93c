#include "EditorHarness.h"

#include <Resources/Resources.h>

#include <QPlainTextEdit>
#include <QTest>

void EditorTest::SetUp() {
    JottaRegisterResources();
    registerDefaults();
    container = NSPersistentContainer::initWithName(QStringLiteral("Jotta"));
    container->loadPersistentStoresWithCompletionHandler([](auto, std::shared_ptr<NSError> error) {
        ASSERT_FALSE(error) << error->description().toStdString();
    });
    sharedContext = container->viewContext();
}

void EditorTest::TearDown() {
    // Module-wide references outlive a test; each test starts without an editor or a list.
    currentDetail.reset();
    currentMaster.reset();
    sharedKeyboard().listener = nullptr;
    window.reset();
    sharedContext.reset();
    container.reset();
}

std::shared_ptr<Note> EditorTest::addNote(const std::optional<NSString>& body, NSTimeInterval age) {
    auto note = createNote();
    note->setBody(body);
    note->setModified(NSDate::date().dateByAddingTimeInterval(-age));
    return note;
}

void EditorTest::save() {
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(sharedContext->save(&error));
}

std::shared_ptr<MasterViewController> EditorTest::loadList() {
    auto list = std::make_shared<MasterViewController>();
    list->managedObjectContext = sharedContext;
    list->view();
    EXPECT_EQ(currentMaster, list);
    return list;
}

std::shared_ptr<DetailViewController> EditorTest::openEditor(const std::shared_ptr<Note>& note) {
    auto storyboard = UIStoryboard::storyboardWithName(QStringLiteral("Main"));
    EXPECT_TRUE(storyboard);
    if (!storyboard) return nullptr;
    auto navigation = objc_cast<UINavigationController>(
        storyboard->instantiateViewControllerWithIdentifier(QStringLiteral("DetailNavigation")));
    EXPECT_TRUE(navigation);
    if (!navigation) return nullptr;
    auto editor = objc_cast<DetailViewController>(navigation->topViewController());
    EXPECT_TRUE(editor);
    if (!editor) return nullptr;

    editor->note = note;
    if (!window) window = std::make_shared<UIWindow>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    editor->view();
    return editor;
}

std::shared_ptr<UIPinchGestureRecognizer> EditorTest::pinch(DetailViewController& editor) {
    for (const auto& recognizer : textView(editor)->gestureRecognizers())
        if (auto pinch = objc_cast<UIPinchGestureRecognizer>(recognizer)) return pinch;
    return nullptr;
}

std::vector<std::shared_ptr<Note>> EditorTest::rows(MasterViewController& list) {
    std::vector<std::shared_ptr<Note>> notes;
    for (const auto& object : list.fetchedResultsController()->fetchedObjects().value_or(NSManagedObjectContext::ObjectList{}))
        notes.push_back(objc_cast<Note>(object));
    return notes;
}

void EditorTest::type(DetailViewController& editor, const QString& text) {
    QPlainTextEdit* widget = textView(editor)->editor();
    widget->moveCursor(QTextCursor::End);
    QTest::keyClicks(widget, text);
}
