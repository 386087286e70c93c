// The text view tells its delegate about the user's changes only, and begins and ends editing
// with the focus.
#include "WidgetTestSupport.h"

#include "TestSupport.h"
#include "TextLayoutCount.h"

#include <UIKit/UITextView.h>

#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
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
};

void PrintTo(const BreakEdit& edit, std::ostream* os) {
    *os << edit.name;
}

class TextViewBreaks : public TextViewTest, public ::testing::WithParamInterface<BreakEdit> {};

TEST_P(TextViewBreaks, AnEditKeepsTheUntouchedBreaks) {
    const BreakEdit& edit = GetParam();
    textView->setText(edit.text);
    EXPECT_EQ(textView->text(), edit.text) << "read back untouched";
    EXPECT_EQ(textView->textLength(), edit.text.size());
    textView->becomeFirstResponder();
    QTextCursor caret = textView->editor()->textCursor();
    caret.setPosition(edit.caret);
    textView->editor()->setTextCursor(caret);
    QTest::keyClicks(textView->editor(), edit.typed);
    if (edit.key != Qt::Key_unknown) QTest::keyClick(textView->editor(), edit.key);
    EXPECT_EQ(textView->text(), edit.expected);
    EXPECT_EQ(textView->textLength(), edit.expected.size());
    EXPECT_TRUE(textView->hasText());
    EXPECT_EQ(delegate->textsSeen.back(), edit.expected) << "what the delegate reads";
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
        BreakEdit{"DeletedBreakBeforeAnother", "a\r\rb", 1, "", Qt::Key_Delete, "a\rb"}),
    [](const auto& info) { return std::string(info.param.name); });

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
