// The work of one keystroke in a long note: the text view's change, the write into the note and
// the list's turn of the main queue that follows it. How long it takes is measured by the
// benchmark (BM_AppTypeInLongNote), not here.
#include "EditorHarness.h"
#include "TestSupport.h"
#include "TextLayoutCount.h"

#include <QPlainTextEdit>

TEST_F(EditorTest, TypingIntoAOneMegabyteNote) {
    QString body;
    const QString line =
        QStringLiteral("The quick brown fox jumps over the lazy dog, again and again.\n");
    while (body.size() < 1024 * 1024)
        body += line;
    auto note = addNote(body);
    save();
    auto editor = openEditor(note);
    ASSERT_TRUE(editor);
    type(*editor, "x");
    drainMainQueue();

    QPlainTextEdit* widget = textView(*editor)->editor();
    QTextDocument& document = *widget->document();
    ASSERT_GT(document.blockCount(), 16000);
    std::vector<std::pair<int, int>> changes; // characters removed and added, per change
    QObject::connect(&document, &QTextDocument::contentsChange, widget,
                     [&](int, int removed, int added) { changes.emplace_back(removed, added); });
    for (int i = 0; i < 9; ++i) {
        type(*editor, "y");
        drainMainQueue();
        widget->viewport()->repaint();
    }

    // Each key adds its one character to the document; the text is never put back whole. The
    // note's body, too long to copy on every key, takes the text at the save.
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>(9, {0, 1})));
    saveContext();
    EXPECT_EQ(note->body()->size(), body.size() + 10);
    EXPECT_TRUE(note->body()->endsWith(QStringLiteral("xyyyyyyyyy")));
    // Only the paragraphs of the first screen shown and those around the caret at the end are
    // laid out, not the sixteen thousand between them.
    const int linesInView = widget->viewport()->height() / widget->fontMetrics().lineSpacing();
    EXPECT_LE(blocksLaidOut(document), 8 * linesInView);
}
