#include "EditorHarness.h"

#include <QPlainTextEdit>
#include <QTest>

std::shared_ptr<DetailViewController> EditorTest::openEditor(const std::shared_ptr<Note>& note) {
    master()->performSegueWithIdentifier(QStringLiteral("showDetail"), note);
    drainMainQueue();
    const auto& columns = splitView()->viewControllers();
    EXPECT_EQ(columns.size(), 2u);
    if (columns.size() < 2) return nullptr;
    auto navigation = objc_cast<UINavigationController>(columns[1]);
    EXPECT_TRUE(navigation);
    if (!navigation) return nullptr;
    auto editor = objc_cast<DetailViewController>(navigation->topViewController());
    EXPECT_TRUE(editor && editor->isViewLoaded());
    EXPECT_EQ(currentDetail, editor);
    return editor;
}

std::shared_ptr<UIPinchGestureRecognizer> EditorTest::pinch(DetailViewController& editor) {
    for (const auto& recognizer : textView(editor)->gestureRecognizers())
        if (auto pinch = objc_cast<UIPinchGestureRecognizer>(recognizer)) return pinch;
    return nullptr;
}

std::vector<std::shared_ptr<Note>> EditorTest::rows() const {
    std::vector<std::shared_ptr<Note>> notes;
    const auto objects = master()->fetchedResultsController()->fetchedObjects();
    for (const auto& object : objects.value_or(NSManagedObjectContext::ObjectList{}))
        notes.push_back(objc_cast<Note>(object));
    return notes;
}

void EditorTest::type(DetailViewController& editor, const QString& text) {
    QPlainTextEdit* widget = textView(editor)->editor();
    widget->moveCursor(QTextCursor::End);
    QTest::keyClicks(widget, text);
}
