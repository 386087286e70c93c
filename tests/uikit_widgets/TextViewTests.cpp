// The text view tells its delegate about the user's changes only, and begins and ends editing
// with the focus.
#include "WidgetTestSupport.h"

#include "TestSupport.h"
#include "TextLayoutCount.h"

#include <UIKit/UITextView.h>

#include <QAccessible>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <gtest/gtest.h>

namespace {

class RecordingTextDelegate : public UITextViewDelegate {
public:
    std::vector<QString> events;
    std::vector<QString> textsSeen;
    void textViewDidBeginEditing(UITextView&) override {
        events.push_back(QStringLiteral("begin"));
    }
    void textViewDidEndEditing(UITextView&) override { events.push_back(QStringLiteral("end")); }
    void textViewDidChange(UITextView& view) override {
        events.push_back(QStringLiteral("change"));
        if (readsText) textsSeen.push_back(view.text());
    }
    bool readsText = true;
    long changes() const {
        return std::count(events.begin(), events.end(), QStringLiteral("change"));
    }
};

class TextViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        textView = std::make_shared<UITextView>();
        delegate = std::make_shared<RecordingTextDelegate>();
        textView->setDelegate(delegate);
        showActive(textView->widget(), {400, 300});
        // The window's activation focuses its only editor; start from a text view at rest.
        textView->resignFirstResponder();
        delegate->events.clear();
    }
    std::shared_ptr<UITextView> textView;
    std::shared_ptr<RecordingTextDelegate> delegate;
};

TEST_F(TextViewTest, EachUserChangeIsReportedOnceAndCodeChangesNever) {
    textView->setText(QStringLiteral("from code"));
    textView->setText(std::nullopt);
    EXPECT_EQ(textView->text(), "");
    EXPECT_FALSE(textView->hasText());
    EXPECT_EQ(textView->textLength(), 0);
    textView->setFont(UIFont::systemFontOfSize(20));
    EXPECT_EQ(delegate->changes(), 0);

    textView->becomeFirstResponder();
    QTest::keyClicks(textView->editor(), QStringLiteral("abc"));
    EXPECT_EQ(delegate->changes(), 3);
    EXPECT_EQ(delegate->textsSeen.back(), "abc");

    QTest::keyClick(textView->editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(delegate->changes(), 4) << "undo is one change";
    EXPECT_NE(textView->text(), "abc");

    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    textView->editor()->paste();
    EXPECT_EQ(delegate->changes(), 5) << "paste is one change";
    EXPECT_TRUE(textView->text().endsWith("pasted"));
}

TEST_F(TextViewTest, DestroyedWhileFocusedTellsTheDelegateNothing) {
    textView->becomeFirstResponder();
    delegate->events.clear();
    textView.reset();
    EXPECT_TRUE(delegate->events.empty());
}

TEST_F(TextViewTest, TextKeepsEveryCharacterSetOnIt) {
    const QString text = QStringLiteral("non\u00a0breaking\u2028line separator\nnext line\n");
    textView->setText(text);
    EXPECT_EQ(textView->text(), text);
}

// Notes written elsewhere may break their lines with CR, CR-LF or a paragraph separator: an edit
// changes what the user touched and no other character.
struct BreakEdit {
    const char* name;
    QString text;
    int caret; // where the edit happens, counting each line break as one character
    QString typed;
    Qt::Key key; // pressed after typing; Qt::Key_unknown for none
    QString expected;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier; // with the key
};

void PrintTo(const BreakEdit& edit, std::ostream* os) {
    *os << edit.name;
}

class TextViewBreaks : public TextViewTest, public ::testing::WithParamInterface<BreakEdit> {};

// Ordinary lines enough to follow a text and make it long.
QString filler(qsizetype length) {
    QString text;
    text.reserve(length + 80);
    for (int line = 0; text.size() <= length; ++line)
        text +=
            QStringLiteral("\nline %1 of the filler, ordinary words and nothing else").arg(line);
    return text;
}

void checkEdit(UITextView& view, RecordingTextDelegate& delegate, const BreakEdit& edit,
               const QString& tail) {
    const QString text = edit.text + tail;
    const QString expected = edit.expected + tail;
    view.setText(text);
    EXPECT_EQ(view.text(), text) << "read back untouched";
    EXPECT_EQ(view.textLength(), text.size());
    view.becomeFirstResponder();
    QTextCursor caret = view.editor()->textCursor();
    caret.setPosition(edit.caret);
    view.editor()->setTextCursor(caret);
    QTest::keyClicks(view.editor(), edit.typed);
    if (edit.key != Qt::Key_unknown) QTest::keyClick(view.editor(), edit.key, edit.modifiers);
    EXPECT_EQ(view.text(), expected);
    EXPECT_EQ(view.textLength(), expected.size());
    EXPECT_TRUE(view.hasText());
    EXPECT_EQ(delegate.textsSeen.back(), expected) << "what the delegate reads";
}

TEST_P(TextViewBreaks, AnEditKeepsTheUntouchedBreaks) {
    checkEdit(*textView, *delegate, GetParam(), QString());
}

// The same edits at the start of a text long enough to have its lines gathered into paragraphs.
TEST_P(TextViewBreaks, AnEditInALongTextKeepsTheUntouchedBreaks) {
    const QString tail = filler(UITextView::linesGroupedFrom);
    checkEdit(*textView, *delegate, GetParam(), tail);
    EXPECT_LT(textView->editor()->document()->blockCount(), tail.count(QLatin1Char('\n')) / 16)
        << "the lines were not gathered";
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, TextViewBreaks,
    ::testing::Values(
        BreakEdit{"CarriageReturns", "one\rtwo\rthree", 13, "!", Qt::Key_unknown,
                  "one\rtwo\rthree!"},
        BreakEdit{"CrLf", "one\r\ntwo\r\n", 0, ">", Qt::Key_unknown, ">one\r\ntwo\r\n"},
        BreakEdit{"Mixed", "a\r\nb\rc\nd\u2029e", 3, "B", Qt::Key_unknown, "a\r\nbB\rc\nd\u2029e"},
        BreakEdit{"BreakAtTheStart", "\r\nstart", 6, "ed", Qt::Key_unknown, "\r\nstarted"},
        BreakEdit{"BreakAtTheEnd", "end\r", 0, "the ", Qt::Key_unknown, "the end\r"},
        BreakEdit{"NewLineBeforeAnOldOne", "a\r\nb", 1, "", Qt::Key_Return, "a\n\r\nb"},
        BreakEdit{"NewLineAfterAnOldOne", "a\r\nb", 2, "", Qt::Key_Return, "a\r\n\nb"},
        BreakEdit{"JoinedLinesLoseOnlyTheirBreak", "a\r\nb\r\nc", 2, "", Qt::Key_Backspace,
                  "ab\r\nc"},
        BreakEdit{"DeletedBreakBeforeAnother", "a\r\rb", 1, "", Qt::Key_Delete, "a\rb"},
        BreakEdit{"LineSeparatorsSetAndTyped", "a\u2028b\nc\u2028", 3, "!", Qt::Key_Return,
                  "a\u2028b!\u2028\nc\u2028", Qt::ShiftModifier},
        BreakEdit{"LineSeparatorAfterLineFeeds", "a\n\nb", 2, "", Qt::Key_Return, "a\n\u2028\nb",
                  Qt::ShiftModifier}),
    [](const auto& info) { return std::string(info.param.name); });

QAccessibleTextInterface* readerText(UITextView& view) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(view.editor());
    return node ? node->textInterface() : nullptr;
}

TEST_F(TextViewTest, ScreenReadersReadTheTextWithItsLineFeeds) {
    textView->setText(QStringLiteral("one\u2028two\r\nthree\nfour"));
    auto* text = readerText(*textView);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(0, text->characterCount()), "one\u2028two\nthree\nfour");
    int start = 0, end = 0;
    EXPECT_EQ(text->textAtOffset(10, QAccessible::LineBoundary, &start, &end), "three");
    text->setSelection(0, 4, 7);
    EXPECT_EQ(textView->selectedRange(), (NSRange{4, 3}));
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(textView->editor());
    EXPECT_EQ(node->role(), QAccessible::EditableText);
    EXPECT_TRUE(node->state().editable);
    EXPECT_EQ(node->text(QAccessible::Name), "Text");
}

TEST_F(TextViewTest, FocusBeginsAndEndsEditing) {
    EXPECT_TRUE(textView->becomeFirstResponder());
    EXPECT_TRUE(textView->isFirstResponder());
    EXPECT_TRUE(textView->resignFirstResponder());
    EXPECT_FALSE(textView->isFirstResponder());
    EXPECT_EQ(delegate->events, (std::vector<QString>{"begin", "end"}));
}

TEST_F(TextViewTest, WithoutUserInteractionItRefusesTypingAndFocus) {
    textView->setText(QStringLiteral("kept"));
    textView->setUserInteractionEnabled(false);
    EXPECT_FALSE(textView->becomeFirstResponder());
    QTest::keyClicks(textView->editor(), QStringLiteral("typed"));
    EXPECT_EQ(textView->text(), "kept");
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_FALSE(textView->editor()->isEnabled()) << "looks disabled";

    textView->setUserInteractionEnabled(true);
    EXPECT_TRUE(textView->becomeFirstResponder());
    QTest::keyClicks(textView->editor(), QStringLiteral("!"));
    EXPECT_EQ(delegate->changes(), 1);
}

TEST_F(TextViewTest, ContentOffsetZeroIsTheTop) {
    QString lines;
    for (int i = 0; i < 500; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    textView->setText(lines);
    textView->editor()->moveCursor(QTextCursor::End);
    textView->editor()->ensureCursorVisible();
    ASSERT_GT(textView->contentOffset().y, 0);
    textView->setContentOffset({0, 0}, false);
    EXPECT_EQ(textView->contentOffset().y, 0);
}

// A keystroke in a long text costs what the screen shows: the key's one character goes into
// the document and only the paragraphs in view are laid out, not the sixteen thousand below.
TEST_F(TextViewTest, TypingIntoAMegabyteChangesOneCharacterAndLaysOutOnlyWhatShows) {
    QString big;
    while (big.size() < (1 << 20))
        big += QStringLiteral("The quick brown fox jumps over the lazy dog, again and again.\n");
    textView->setText(big);
    EXPECT_EQ(textView->textLength(), big.size());
    delegate->readsText = false;
    textView->becomeFirstResponder();
    QTextDocument& document = *textView->editor()->document();
    textView->editor()->moveCursor(QTextCursor::Start);
    QTest::keyClick(textView->editor(), Qt::Key_A);
    ASSERT_GT(document.blockCount(), 16000);

    std::vector<std::pair<int, int>> changes; // characters removed and added, per change
    QObject::connect(&document, &QTextDocument::contentsChange, textView->editor(),
                     [&](int, int removed, int added) { changes.emplace_back(removed, added); });
    for (int i = 0; i < 21; ++i) {
        QTest::keyClick(textView->editor(), Qt::Key_B);
        textView->widget()->repaint();
    }
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>(21, {0, 1})));
    const int linesInView =
        textView->editor()->viewport()->height() / textView->editor()->fontMetrics().lineSpacing();
    EXPECT_LE(blocksLaidOut(document), 4 * linesInView);
    EXPECT_EQ(delegate->changes(), 22);
    EXPECT_EQ(textView->text().size(), big.size() + 22);

    // Nor is a paragraph far off screen given a layout of its own: its alignment, set whenever
    // one is laid out or changed, was never set.
    const auto aligned = [](const QTextBlock& block) {
        return bool(block.layout()->textOption().alignment() & Qt::AlignAbsolute);
    };
    EXPECT_TRUE(aligned(document.firstBlock()));
    EXPECT_FALSE(aligned(document.findBlockByNumber(document.blockCount() / 2)));
}

} // namespace

namespace {

// Where the caret stands at the start of a paragraph: at the right edge for a right-to-left one.
bool startsAtTheRight(QPlainTextEdit* editor, int paragraph) {
    const QTextBlock block = editor->document()->findBlockByNumber(paragraph);
    return editor->cursorRect(QTextCursor(block)).x() > editor->viewport()->width() / 2;
}

TEST_F(TextViewTest, EachParagraphTakesItsDirectionFromItsOwnText) {
    // Hebrew, Arabic, English, Hebrew that opens with a number, and English again.
    textView->setText(QStringLiteral(u"שלום עולם\nمرحبا بالعالم\nhello world\n42 שורות\nagain"));
    auto* editor = textView->editor();
    QCoreApplication::processEvents();
    const bool rightToLeft[] = {true, true, false, true, false};
    for (int paragraph = 0; paragraph < 5; ++paragraph)
        EXPECT_EQ(startsAtTheRight(editor, paragraph), rightToLeft[paragraph])
            << "paragraph " << paragraph;

    // A click just inside the right edge of a right-to-left line puts the caret at its start.
    const QRect hebrewStart = editor->cursorRect(QTextCursor(editor->document()->firstBlock()));
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {},
                      QPoint(hebrewStart.x() - 2, hebrewStart.center().y()));
    EXPECT_EQ(editor->textCursor().position(), 0);

    // A paragraph being typed follows what it holds, and so does one whose text changes.
    textView->becomeFirstResponder();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, Qt::Key_Return);
    for (const QChar letter : QStringLiteral(u"עוד שורה")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(letter));
        QCoreApplication::sendEvent(editor, &press);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(textView->text().endsWith(QStringLiteral(u"again\nעוד שורה")));
    EXPECT_TRUE(startsAtTheRight(editor, 5));
    QTextCursor hebrew(editor->document()->findBlockByNumber(0));
    hebrew.select(QTextCursor::BlockUnderCursor);
    hebrew.insertText(QStringLiteral("now English"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(startsAtTheRight(editor, 0));
    EXPECT_TRUE(startsAtTheRight(editor, 1));

    // A narrower editor lays the paragraphs out again, keeping their sides.
    editor->resize(200, editor->height());
    QCoreApplication::processEvents();
    EXPECT_TRUE(startsAtTheRight(editor, 1));
    EXPECT_FALSE(startsAtTheRight(editor, 2));
}

} // namespace

namespace {

// A text long enough to have its lines gathered into paragraphs, beside a short one with the
// same first lines: what the user does to a line must do the same in both.
class LongTextViewTest : public TextViewTest {
protected:
    void SetUp() override {
        TextViewTest::SetUp();
        delegate->readsText = false;
        longText = filler(UITextView::linesGroupedFrom).mid(1);
        textView->setText(longText);
        ASSERT_LT(textView->editor()->document()->blockCount(), lineCount() / 16);
        textView->becomeFirstResponder();
    }
    qsizetype lineCount() const { return longText.count(QLatin1Char('\n')) + 1; }
    // Where line `line` starts in the text, counting each break as one character.
    int lineStart(int line) const {
        int position = 0;
        for (int i = 0; i < line; ++i)
            position = int(longText.indexOf(QLatin1Char('\n'), position)) + 1;
        return position;
    }
    QPlainTextEdit* editor() const { return textView->editor(); }
    void putCaret(int position) {
        textView->setSelectedRange({NSUInteger(position), 0});
        editor()->ensureCursorVisible();
    }
    QString longText;
};

TEST_F(LongTextViewTest, KeysMoveByLineAsInAShortText) {
    auto shortView = std::make_shared<UITextView>();
    shortView->setText(longText.left(lineStart(200)));
    showActive(shortView->widget(), {400, 300});
    ASSERT_GT(shortView->editor()->document()->blockCount(), 150);
    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // From the middle of a line in the first paragraph and from one on a paragraph's last line.
    const Press presses[] = {{Qt::Key_End, {}},
                             {Qt::Key_Home, {}},
                             {Qt::Key_Down, {}},
                             {Qt::Key_Up, {}},
                             {Qt::Key_End, {}},
                             {Qt::Key_Right, {}},
                             {Qt::Key_Left, {}},
                             {Qt::Key_PageDown, {}},
                             {Qt::Key_PageUp, {}},
                             {Qt::Key_Down, Qt::ShiftModifier},
                             {Qt::Key_Home, {}},
                             {Qt::Key_End, Qt::ShiftModifier},
                             {Qt::Key_Home, Qt::ControlModifier}};
    for (const int from : {lineStart(5) + 7, lineStart(63) + 3, lineStart(64) + 3}) {
        putCaret(from);
        shortView->setSelectedRange({NSUInteger(from), 0});
        for (const Press& press : presses) {
            QTest::keyClick(editor(), press.key, press.modifiers);
            QTest::keyClick(shortView->editor(), press.key, press.modifiers);
            EXPECT_EQ(textView->selectedRange(), shortView->selectedRange())
                << "key " << press.key << " from " << from;
        }
    }
    QTest::keyClick(editor(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(textView->selectedRange().location, NSUInteger(longText.size()));
}

TEST_F(LongTextViewTest, ATripleClickSelectsOneLineAndDraggingOnSelectsWholeLines) {
    putCaret(lineStart(10));
    const QRect line10 = editor()->cursorRect();
    const QPoint inLine10(line10.x() + 30, line10.center().y());
    QTest::mouseDClick(editor()->viewport(), Qt::LeftButton, {}, inLine10);
    QTest::mousePress(editor()->viewport(), Qt::LeftButton, {}, inLine10);
    const auto lineWithBreak = [&](int first, int last) {
        return NSRange{NSUInteger(lineStart(first)),
                       NSUInteger(lineStart(last + 1) - lineStart(first))};
    };
    EXPECT_EQ(textView->selectedRange(), lineWithBreak(10, 10));
    EXPECT_EQ(editor()->cursorRect().y(), line10.y() + editor()->fontMetrics().lineSpacing())
        << "the text moved under the pointer";
    QTest::mouseMove(editor()->viewport(),
                     inLine10 + QPoint(0, 2 * editor()->fontMetrics().lineSpacing()));
    EXPECT_EQ(textView->selectedRange(), lineWithBreak(10, 12));
    QTest::mouseRelease(editor()->viewport(), Qt::LeftButton, {},
                        inLine10 + QPoint(0, 2 * editor()->fontMetrics().lineSpacing()));
    EXPECT_EQ(textView->selectedRange(), lineWithBreak(10, 12));
}

TEST_F(LongTextViewTest, CopiesAndSelectionsCountAndCarryLineFeeds) {
    const NSRange range{NSUInteger(lineStart(3) + 4), NSUInteger(lineStart(70) - lineStart(3))};
    textView->setSelectedRange(range);
    EXPECT_EQ(textView->selectedRange(), range);
    editor()->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              longText.mid(qsizetype(range.location), qsizetype(range.length)));

    // Cut, paste back where it was, and the text is whole again; a pasted line separator stays.
    editor()->cut();
    editor()->paste();
    EXPECT_EQ(textView->text(), longText);
    QGuiApplication::clipboard()->setText(QStringLiteral("one\u2028two\nthree"));
    putCaret(lineStart(2));
    editor()->paste();
    EXPECT_EQ(textView->text(), longText.left(lineStart(2)) +
                                    QStringLiteral("one\u2028two\nthree") +
                                    longText.mid(lineStart(2)));
}

TEST_F(LongTextViewTest, ScreenReadersReadLinesAndLineFeeds) {
    auto* text = readerText(*textView);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->characterCount(), longText.size());
    EXPECT_EQ(text->text(lineStart(3), lineStart(70)),
              longText.mid(lineStart(3), lineStart(70) - lineStart(3)));
    int start = 0, end = 0;
    EXPECT_EQ(text->textAtOffset(lineStart(7) + 2, QAccessible::LineBoundary, &start, &end),
              longText.mid(lineStart(7), lineStart(8) - lineStart(7) - 1))
        << "one line, not its paragraph";
    EXPECT_EQ(start, lineStart(7));

    // A separator of the text's own still reads as one.
    putCaret(lineStart(2));
    QTest::keyClick(editor(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(text->text(lineStart(2) - 1, lineStart(2) + 1), QStringLiteral("\n\u2028"));
    auto* editable = QAccessible::queryAccessibleInterface(editor())->editableTextInterface();
    ASSERT_TRUE(editable);
    editable->insertText(lineStart(4) + 1, QStringLiteral("said\u2028"));
    EXPECT_EQ(textView->text().mid(lineStart(4) + 1, 5), QStringLiteral("said\u2028"));
}

TEST_F(LongTextViewTest, UndoTakesBackEditsButNotTheLoading) {
    EXPECT_FALSE(editor()->document()->isUndoAvailable());
    // Lines deleted across paragraphs come back as lines.
    textView->setSelectedRange(
        {NSUInteger(lineStart(60)), NSUInteger(lineStart(70) - lineStart(60))});
    QTest::keyClick(editor(), Qt::Key_Delete);
    QTest::keyClicks(editor(), QStringLiteral("x"));
    ASSERT_NE(textView->text(), longText);
    while (editor()->document()->isUndoAvailable())
        QTest::keyClick(editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(textView->text(), longText);
    while (editor()->document()->isRedoAvailable())
        QTest::keyClick(editor(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(textView->text(), longText.left(lineStart(60)) + "x" + longText.mid(lineStart(70)));

    // All of it deleted and put back: the lines count towards the scroll bar before they show.
    QTest::keyClick(editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor(), Qt::Key_Delete);
    QTest::keyClick(editor(), Qt::Key_Z, Qt::ControlModifier);
    auto* bar = editor()->verticalScrollBar();
    EXPECT_GE(bar->maximum() + bar->pageStep(), lineCount() - 10) << "ten lines went";
}

TEST_F(LongTextViewTest, TheScrollBarCountsEveryLine) {
    auto* bar = editor()->verticalScrollBar();
    EXPECT_GE(bar->maximum() + bar->pageStep(), lineCount());
    const int line = editor()->fontMetrics().lineSpacing();
    textView->setContentOffset({0, 1000.0 * line}, false);
    EXPECT_EQ(textView->contentOffset().y, 1000.0 * line);
    EXPECT_EQ(editor()->cursorForPosition(QPoint(1, 1)).position(), lineStart(1000));

    textView->setFont(UIFont::systemFontOfSize(30));
    EXPECT_GE(bar->maximum() + bar->pageStep(), lineCount()) << "after a new font";
}

// A right-to-left line among left-to-right ones still starts at the right edge, and its
// neighbours at the left.
TEST_F(LongTextViewTest, ARightToLeftLineKeepsItsOwnSide) {
    QString text = longText;
    const int hebrew = lineStart(30);
    text.insert(hebrew, QStringLiteral(u"שורה בעברית\n"));
    textView->setText(text);
    const auto startsRight = [&](int position) {
        putCaret(position);
        return editor()->cursorRect().x() > editor()->viewport()->width() / 2;
    };
    EXPECT_FALSE(startsRight(lineStart(29)));
    EXPECT_TRUE(startsRight(hebrew));
    EXPECT_FALSE(startsRight(hebrew + 12));
    EXPECT_EQ(textView->text(), text);

    // A right-to-left line typed between two left-to-right lines of a paragraph, and undone.
    textView->setText(longText);
    delegate->events.clear();
    putCaret(lineStart(10));
    QTest::keyClick(editor(), Qt::Key_Return);
    QTest::keyClick(editor(), Qt::Key_Up);
    for (const QChar letter : QStringLiteral(u"שלום")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(letter));
        QCoreApplication::sendEvent(editor(), &press);
    }
    const QString typed =
        longText.left(lineStart(10)) + QStringLiteral(u"שלום\n") + longText.mid(lineStart(10));
    EXPECT_EQ(textView->text(), typed);
    EXPECT_EQ(delegate->changes(), 5) << "one change a key";
    EXPECT_FALSE(startsRight(lineStart(9)));
    EXPECT_TRUE(startsRight(lineStart(10)));
    EXPECT_FALSE(startsRight(lineStart(10) + 5));
    for (int undo = 0; undo < 10 && editor()->document()->isUndoAvailable(); ++undo)
        QTest::keyClick(editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(textView->text(), longText);
    EXPECT_FALSE(startsRight(lineStart(10)));
}

} // namespace
