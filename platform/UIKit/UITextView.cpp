#include "UITextView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

namespace {

// The document's characters with its block breaks as paragraph separators, as toRawText() gives
// them. A fresh copy of a text of many megabytes costs more in first touches of its pages than
// in copying (some 15 µs per 4 KB page on a virtual machine: 0.3 s for 50 MB of text), and it is
// taken on the main thread at each save of a long note. So the copy's memory is asked to be
// backed by large pages before it is written, and filled paragraph by paragraph.
QString rawText(const QTextDocument& document) {
    constexpr qsizetype largeText = qsizetype{1} << 20;
    const qsizetype length = qsizetype(document.characterCount()) - 1;
    if (length < largeText) return document.toRawText();
    QString raw(length, Qt::Uninitialized);
    QChar* data = raw.data();
    constexpr uintptr_t hugePage = uintptr_t{2} << 20;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(data + length) & ~(hugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    qsizetype at = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString paragraph = block.text();
        if (at + paragraph.size() > length) return document.toRawText(); // not plain text
        std::memcpy(data + at, paragraph.constData(), size_t(paragraph.size()) * sizeof(QChar));
        at += paragraph.size();
        if (block.next().isValid()) data[at++] = QChar::ParagraphSeparator;
    }
    if (at != length) return document.toRawText();
    return raw;
}

// Editing begins when the editor gains the focus and ends when it loses it, except for the
// moments a context menu or another window borrows the focus and gives it back.
class EditingWatcher : public QObject {
public:
    EditingWatcher(QObject* parent, std::function<void(bool)> changed)
        : QObject(parent), changed_(std::move(changed)) {
        setObjectName(name());
    }
    static QString name() { return QStringLiteral("UITextViewEditingWatcher"); }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && !editing_) {
            editing_ = true;
            changed_(true);
        } else if (event->type() == QEvent::FocusOut && editing_) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
                return false;
            editing_ = false;
            changed_(false);
        }
        return false;
    }
    bool editing() const { return editing_; }

private:
    std::function<void(bool)> changed_;
    bool editing_ = false;
};

// Tab and Shift+Tab type into the text; Ctrl+Tab and Ctrl+Shift+Tab leave it for the next or
// previous control, as in the desktop's other text views.
class TabOut : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!(key->modifiers() & Qt::ControlModifier)) return false;
        if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) return false;
        const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        auto* from = static_cast<QWidget*>(watched);
        for (QWidget* w = step(from, forward); w && w != from; w = step(w, forward)) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible() &&
                w->window() == from->window() && !from->isAncestorOf(w)) {
                w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        }
        return true;
    }

private:
    static QWidget* step(QWidget* w, bool forward) {
        return forward ? w->nextInFocusChain() : w->previousInFocusChain();
    }
};

// The plain-text layout gives every paragraph the document's one alignment, so a Hebrew or
// Arabic line reads in the right order but starts at the left edge. Each paragraph takes its
// direction from its first strong letter, and a right-to-left one is aligned to the right.
// Alignment is read when a line is drawn or hit, not when it is broken, so it is set after the
// layout and before anything asks where the paragraph is.
class DirectionalTextLayout : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

    QRectF blockBoundingRect(const QTextBlock& block) const override {
        const QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
        alignToDirection(block);
        return rect;
    }

    // Set while a text's lines are gathered into paragraphs of several lines each.
    bool countSeparatedLines = false;

    // The lines of each paragraph from the first, as the text that filled the document counted
    // them, for the paragraphs not laid out yet.
    void setLineCounts(const std::vector<int>& lines) {
        QTextBlock block = document()->begin();
        for (auto count = lines.begin(); count != lines.end() && block.isValid();
             ++count, block = block.next())
            if (block.lineCount() == 1 && *count != 1) block.setLineCount(*count);
        emit documentSizeChanged(documentSize());
    }

    void documentChanged(int from, int removed, int added) override {
        QPlainTextDocumentLayout::documentChanged(from, removed, added);
        if (countSeparatedLines) countLines(from, added);
        // Only a change inside one paragraph is laid out again here; the paragraphs of a larger
        // change are laid out, and aligned, when they are first asked where they are. Visiting
        // them all here would give each of a long text's paragraphs a layout of its own at once.
        const QTextBlock block = document()->findBlock(from);
        if (block.isValid() && block == document()->findBlock(from + added))
            alignToDirection(block);
    }

private:
    // A paragraph not laid out yet counts as one line towards the height the scroll bar and the
    // content offset measure, which for a paragraph of many lines would put them far from the
    // lines they name. Until it is laid out it counts its line separators instead. A paragraph
    // laid out before keeps its count when the whole text is laid out again (a new font), so
    // only those that count one line are read. (Filling the document counts them as it goes:
    // this would read the whole text once more.)
    void countLines(int from, int added) {
        const QTextBlock first = document()->findBlock(from);
        const QTextBlock last = document()->findBlock(from + added);
        if (!first.isValid() || first == last) return;
        bool changed = false;
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            if (block.lineCount() == 1) {
                const int lines = int(block.text().count(QChar::LineSeparator)) + 1;
                if (block.lineCount() != lines) {
                    block.setLineCount(lines);
                    changed = true;
                }
            }
            if (block == last) break;
        }
        if (changed) emit documentSizeChanged(documentSize());
    }

    static void alignToDirection(const QTextBlock& block) {
        QTextLayout* layout = block.layout();
        if (!layout) return;
        QTextOption option = layout->textOption();
        const Qt::Alignment alignment = block.textDirection() == Qt::RightToLeft
                                            ? Qt::AlignRight | Qt::AlignAbsolute
                                            : Qt::AlignLeft | Qt::AlignAbsolute;
        if (option.alignment() == alignment) return;
        option.setAlignment(alignment);
        layout->setTextOption(option);
    }
};

// The editor of a text whose lines are gathered into paragraphs: what the user types or pastes is
// told from what the view put there, and a triple click selects one line, not its paragraph.
class TextEdit : public QPlainTextEdit {
public:
    UITextView* owner = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Undo and redo put back what was there, the view's own separators among it.
        const bool restores =
            event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo);
        const Inserting scope(owner, !restores);
        QPlainTextEdit::keyPressEvent(event);
    }
    void inputMethodEvent(QInputMethodEvent* event) override {
        const Inserting scope(owner, true);
        QPlainTextEdit::inputMethodEvent(event);
    }
    void insertFromMimeData(const QMimeData* source) override {
        const Inserting scope(owner, true);
        QPlainTextEdit::insertFromMimeData(source);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QPlainTextEdit::mouseDoubleClickEvent(event);
        sinceDoubleClick_.start();
        doubleClickAt_ = event->position().toPoint();
    }
    // Qt's own triple click selects the paragraph and scrolls to its end; it is left out here.
    void mousePressEvent(QMouseEvent* event) override {
        const bool triple = owner && owner->linesGrouped() && event->button() == Qt::LeftButton &&
                            sinceDoubleClick_.isValid() &&
                            sinceDoubleClick_.elapsed() < QApplication::doubleClickInterval() &&
                            (event->position().toPoint() - doubleClickAt_).manhattanLength() <
                                QApplication::startDragDistance();
        sinceDoubleClick_.invalidate();
        tripleClicked_.reset();
        if (!triple) {
            QPlainTextEdit::mousePressEvent(event);
            return;
        }
        event->accept();
        tripleClicked_ = lineAt(event->position().toPoint());
        selectLines(*tripleClicked_, *tripleClicked_);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!tripleClicked_) {
            QPlainTextEdit::mouseMoveEvent(event);
            return;
        }
        if (owner && (event->buttons() & Qt::LeftButton))
            selectLines(*tripleClicked_, lineAt(event->position().toPoint()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!tripleClicked_) {
            QPlainTextEdit::mouseReleaseEvent(event);
            return;
        }
        tripleClicked_.reset();
        // What is selected with the mouse is offered to the middle button, as Qt does.
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection() && textCursor().hasSelection())
            clipboard->setMimeData(createMimeDataFromSelection(), QClipboard::Selection);
    }

private:
    struct Inserting {
        Inserting(UITextView* view, bool inserting) : view(view) {
            if (view) view->setUserInserting(inserting);
        }
        ~Inserting() {
            if (view) view->setUserInserting(false);
        }
        UITextView* view;
    };

    std::pair<int, int> lineAt(QPoint point) const {
        return owner->lineAround(cursorForPosition(point).position());
    }
    // From the line first clicked to the line under the pointer, each with the break after it.
    void selectLines(std::pair<int, int> clicked, std::pair<int, int> current) {
        const int end = std::max(0, document()->characterCount() - 1);
        QTextCursor cursor = textCursor();
        if (current.first < clicked.first) {
            cursor.setPosition(std::min(clicked.second + 1, end));
            cursor.setPosition(current.first, QTextCursor::KeepAnchor);
        } else {
            cursor.setPosition(clicked.first);
            cursor.setPosition(std::min(current.second + 1, end), QTextCursor::KeepAnchor);
        }
        setTextCursor(cursor);
    }

    QElapsedTimer sinceDoubleClick_;
    QPoint doubleClickAt_;
    std::optional<std::pair<int, int>> tripleClicked_;
};

// What screen readers read of the editor. Qt's own interface for a plain-text editor reads a
// line separator as it is, which with the lines of a long text gathered into paragraphs would
// read most line breaks as separators, not line feeds. This one reads the text as the view gives
// it and is otherwise the same: caret, selection, the text around an offset, editing.
class TextEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit TextEditAccessible(TextEdit* edit)
        : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectableText = true;
        state.multiLine = true;
        if (edit()->isReadOnly())
            state.readOnly = true;
        else
            state.editable = true;
        return state;
    }
    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value) return edit()->toPlainText();
        return QAccessibleWidget::text(type);
    }

    // The text
    QString text(int startOffset, int endOffset) const override {
        if (edit()->owner) return edit()->owner->documentText(startOffset, endOffset);
        QTextCursor cursor = edit()->textCursor();
        cursor.setPosition(startOffset);
        cursor.setPosition(endOffset, QTextCursor::KeepAnchor);
        return cursor.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    }
    int characterCount() const override { return edit()->document()->characterCount() - 1; }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override {
        return textAround(offset, boundary, 0, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override {
        return textAround(offset, boundary, -1, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override {
        return textAround(offset, boundary, 1, startOffset, endOffset);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        // The offset -2 is the caret's, and -1 or the length the last character's.
        if (offset == -2) offset = cursorPosition();
        const int count = characterCount();
        if (offset == -1 || offset == count) offset = count - 1;
        if (offset < 0 || offset > count) {
            *startOffset = *endOffset = -1;
            return QString();
        }
        const QTextBlock block = edit()->document()->findBlock(offset);
        *startOffset = block.position();
        *endOffset = block.position() + block.length();
        QTextCharFormat format = block.charFormat();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (!it.fragment().contains(offset)) continue;
            format = it.fragment().charFormat();
            *startOffset = std::max(it.fragment().position(), *startOffset);
            *endOffset = std::min(it.fragment().position() + it.fragment().length(), *endOffset);
            break;
        }
        const QFont font = format.font();
        QString family = font.family();
        for (const QChar special : {u'\\', u':', u',', u'=', u';', u'"'})
            family.replace(special, QString(u'\\') + special);
        QString result;
        if (!family.isEmpty()) result += QStringLiteral("font-family:\"%1\";").arg(family);
        if (const int size = int(font.pointSize()))
            result += QStringLiteral("font-size:%1pt;").arg(size);
        result += QStringLiteral("font-style:%1;")
                      .arg(font.style() == QFont::StyleItalic    ? QStringLiteral("italic")
                           : font.style() == QFont::StyleOblique ? QStringLiteral("oblique")
                                                                 : QStringLiteral("normal"));
        result += QStringLiteral("font-weight:%1;")
                      .arg(font.weight() > QFont::Normal ? QStringLiteral("bold")
                                                         : QStringLiteral("normal"));
        result += QStringLiteral("text-position:baseline;");
        if (block.textDirection() == Qt::RightToLeft) result += QStringLiteral("writing-mode:rl;");
        return result;
    }
    QRect characterRect(int offset) const override {
        if (offset < 0 || offset >= characterCount()) return QRect();
        QTextCursor cursor(edit()->document());
        cursor.setPosition(offset);
        const QRect caret = edit()->cursorRect(cursor);
        const QFontMetrics metrics(edit()->document()->defaultFont());
        const QRect rect(caret.topLeft(), QSize(metrics.horizontalAdvance(text(offset, offset + 1)),
                                                caret.height()));
        return QRect(edit()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint inView = edit()->viewport()->mapFromGlobal(point);
        if (!edit()->viewport()->rect().contains(inView)) return -1;
        return edit()->cursorForPosition(inView).position();
    }
    void scrollToSubstring(int startIndex, int) override {
        QTextCursor cursor(edit()->document());
        cursor.setPosition(std::clamp(startIndex, 0, characterCount()));
        const QTextCursor kept = edit()->textCursor();
        edit()->setTextCursor(cursor);
        edit()->ensureCursorVisible();
        edit()->setTextCursor(kept);
    }

    // The caret and the selection
    int cursorPosition() const override { return edit()->textCursor().position(); }
    void setCursorPosition(int position) override { select(position, position); }
    int selectionCount() const override { return edit()->textCursor().hasSelection() ? 1 : 0; }
    void selection(int index, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        const QTextCursor cursor = edit()->textCursor();
        if (index != 0 || !cursor.hasSelection()) return;
        *startOffset = cursor.selectionStart();
        *endOffset = cursor.selectionEnd();
    }
    void addSelection(int startOffset, int endOffset) override { select(startOffset, endOffset); }
    void removeSelection(int index) override {
        if (index != 0) return;
        QTextCursor cursor = edit()->textCursor();
        cursor.clearSelection();
        edit()->setTextCursor(cursor);
    }
    void setSelection(int index, int startOffset, int endOffset) override {
        if (index == 0) select(startOffset, endOffset);
    }

    // Editing, as the user would
    void deleteText(int startOffset, int endOffset) override {
        range(startOffset, endOffset).removeSelectedText();
    }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        if (edit()->owner) edit()->owner->setUserInserting(true);
        range(startOffset, endOffset).insertText(text);
        if (edit()->owner) edit()->owner->setUserInserting(false);
    }

private:
    TextEdit* edit() const { return static_cast<TextEdit*>(widget()); }
    QTextCursor range(int from, int to) const {
        QTextCursor cursor = edit()->textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        return cursor;
    }
    void select(int from, int to) { edit()->setTextCursor(range(from, to)); }
    // The unit (character, word, sentence, line…) at, before (-1) or after (1) the offset.
    QString textAround(int offset, QAccessible::TextBoundaryType boundary, int step,
                       int* startOffset, int* endOffset) const {
        QTextCursor cursor = edit()->textCursor();
        cursor.setPosition(offset);
        auto bounds = QAccessible::qAccessibleTextBoundaryHelper(cursor, boundary);
        if (step != 0) {
            cursor.setPosition(step < 0 ? bounds.first - 1 : bounds.second);
            bounds = QAccessible::qAccessibleTextBoundaryHelper(cursor, boundary);
        }
        *startOffset = bounds.first;
        *endOffset = bounds.second;
        return text(bounds.first, bounds.second);
    }
};

QAccessibleInterface* textEditAccessibleFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QPlainTextEdit")) return nullptr;
    auto* edit = dynamic_cast<TextEdit*>(object);
    return edit ? new TextEditAccessible(edit) : nullptr;
}

DirectionalTextLayout* layoutOf(const QPlainTextEdit* editor) {
    return static_cast<DirectionalTextLayout*>(editor->document()->documentLayout());
}

EditingWatcher* watcherOf(const QPlainTextEdit* editor) {
    return static_cast<EditingWatcher*>(
        editor->findChild<QObject*>(EditingWatcher::name(), Qt::FindDirectChildrenOnly));
}

} // namespace

UITextView::UITextView() : UIView(new TextEdit) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(textEditAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    auto* edit = editor();
    static_cast<TextEdit*>(edit)->owner = this;
    auto* document = new QTextDocument(edit);
    document->setDocumentLayout(new DirectionalTextLayout(document));
    QTextOption option = document->defaultTextOption();
    option.setTextDirection(Qt::LayoutDirectionAuto);
    document->setDefaultTextOption(option);
    edit->setDocument(document);
    edit->setFrameShape(QFrame::NoFrame);
    edit->setTabChangesFocus(false);
    edit->installEventFilter(new TabOut(edit));
    edit->setAccessibleName(QStringLiteral("Text"));
    // The editor lives inside the view's widget, so a plain pointer to the view is safe here.
    // Before textChanged, so that a delegate reading the text sees the breaks where they now are.
    QObject::connect(
        edit->document(), &QTextDocument::contentsChange, edit,
        [this](int position, int removed, int added) { followBreaks(position, removed, added); });
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this] {
        if (settingText_) return;
        if (grouped_) keepDirectionsApart();
        if (auto d = delegate()) d->textViewDidChange(*this);
    });
    edit->installEventFilter(new EditingWatcher(edit, [this](bool begins) {
        auto d = delegate();
        if (!d) return;
        if (begins)
            d->textViewDidBeginEditing(*this);
        else
            d->textViewDidEndEditing(*this);
    }));
}

UITextView::~UITextView() {
    // The editor outlives this part of the object by a moment, and deleting a focused editor
    // sends it a focus-out: nothing may reach the delegate from here on.
    auto* edit = editor();
    if (!edit) return;
    static_cast<TextEdit*>(edit)->owner = nullptr;
    delete watcherOf(edit);
    QObject::disconnect(edit, &QPlainTextEdit::textChanged, edit, nullptr);
    QObject::disconnect(edit->document(), &QTextDocument::contentsChange, edit, nullptr);
}

QPlainTextEdit* UITextView::editor() const {
    return static_cast<QPlainTextEdit*>(widget());
}

NSString UITextView::text() const {
    // The raw text keeps non-breaking and line-separator characters that toPlainText() would
    // rewrite; the block breaks, and with the lines grouped the line separators, become line
    // feeds, or the break they were set as. The raw text is this call's own copy, so the line
    // feeds go into it in place: one copy of a long text, not two.
    QString raw = rawText(*editor()->document());
    const bool grouped = grouped_;
    const auto isBreak = [grouped](QChar c) {
        return c == QChar::ParagraphSeparator || (grouped && c == QChar::LineSeparator);
    };
    const auto lineFeeds = [&](QChar* from, QChar* to) {
        std::replace_if(from, to, isBreak, QChar(QLatin1Char('\n')));
    };
    const bool inPlace = std::all_of(keptBreaks_.begin(), keptBreaks_.end(),
                                     [](const auto& entry) { return entry.second.size() == 1; });
    if (inPlace) {
        QChar* data = raw.data();
        qsizetype from = 0;
        for (const auto& [position, lineBreak] : keptBreaks_) {
            if (position >= raw.size() || !isBreak(data[position])) continue;
            lineFeeds(data + from, data + position);
            data[position] = lineBreak[0];
            from = position + 1;
        }
        lineFeeds(data + from, data + raw.size());
        return raw;
    }
    QString text;
    text.reserve(raw.size() + qsizetype(keptBreaks_.size()));
    qsizetype from = 0;
    const auto appendLines = [&](qsizetype end) {
        const qsizetype start = text.size();
        text += QStringView(raw).mid(from, end - from);
        lineFeeds(text.data() + start, text.data() + text.size());
    };
    for (const auto& [position, lineBreak] : keptBreaks_) {
        if (position >= raw.size() || !isBreak(raw[position])) continue;
        appendLines(position);
        text += lineBreak;
        from = position + 1;
    }
    appendLines(raw.size());
    return text;
}

bool UITextView::hasText() const {
    return !editor()->document()->isEmpty();
}

qsizetype UITextView::textLength() const {
    // The document counts one character more than it holds: the break that ends its last block.
    qsizetype length = editor()->document()->characterCount() - 1;
    for (const auto& entry : keptBreaks_)
        length += entry.second.size() - 1;
    return length;
}

void UITextView::setText(const std::optional<NSString>& text) {
    const NSString none;
    const NSString& value = text ? *text : none;
    settingText_ = true;
    grouped_ = value.size() > linesGroupedFrom;
    layoutOf(editor())->countSeparatedLines = false;
    if (!grouped_) {
        editor()->setPlainText(value);
        settingText_ = false;
        rememberBreaks(value);
        return;
    }
    editor()->setPlainText(QString());
    insertGroupedLines(value);
    layoutOf(editor())->countSeparatedLines = true;
    settingText_ = false;
}

namespace {

// A paragraph of a long text holds at most this many lines, and takes no further line once it
// holds this many characters: typing lays out the paragraph it types into.
constexpr int linesPerParagraph = 64;
constexpr qsizetype paragraphCharacters = 4096;

bool endsLine(QChar c) {
    // What the document turns into a paragraph break.
    switch (c.unicode()) {
    case '\n':
    case '\r':
    case QChar::ParagraphSeparator:
    case 0xfdd0: // the beginning and end of a frame
    case 0xfdd1:
        return true;
    default:
        return false;
    }
}

// A line's direction, as the layout would take it from a paragraph of its own: its first strong
// letter's, left to right when it has none.
bool rightToLeft(QStringView line) {
    for (const QChar c : line) {
        if (c.unicode() < 0x80) {
            if (c.isLetter()) return false;
            continue;
        }
        switch (c.direction()) {
        case QChar::DirL:
            return false;
        case QChar::DirR:
        case QChar::DirAL:
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

void UITextView::insertGroupedLines(const NSString& text) {
    // The lines go in a piece at a time, in one edit that the undo stack does not keep: loading
    // is no step to undo, and a converted copy of the whole text would double the memory taken.
    QTextDocument* document = editor()->document();
    const bool undoable = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    keptBreaks_.clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    QString piece;
    constexpr qsizetype pieceSize = 1 << 16;
    piece.reserve(pieceSize + paragraphCharacters);
    qsizetype inserted = 0; // document positions before the piece
    int lines = 0;
    qsizetype characters = 0;
    bool paragraphRightToLeft = false;
    std::vector<int> paragraphLines;
    QStringView pendingBreak; // the break before the next line, as the text had it
    const QChar* data = text.constData();
    for (qsizetype start = 0;;) {
        qsizetype end = start;
        qsizetype separator = -1; // the line's first line separator
        for (; end < text.size() && !endsLine(data[end]); ++end)
            if (data[end] == QChar::LineSeparator && separator < 0) separator = end - start;
        const QStringView line(data + start, end - start);
        const bool lineRightToLeft = rightToLeft(line);
        if (lines > 0) {
            // A line of the other direction starts a paragraph, which takes its direction.
            const bool joins = lines < linesPerParagraph && characters < paragraphCharacters &&
                               lineRightToLeft == paragraphRightToLeft;
            if (pendingBreak != u"\n")
                keptBreaks_.emplace_back(int(inserted + piece.size()), pendingBreak.toString());
            piece += joins ? QChar(QChar::LineSeparator) : QChar(QChar::ParagraphSeparator);
            if (!joins) {
                paragraphLines.push_back(lines);
                lines = 0, characters = 0;
            }
        }
        if (lines == 0) paragraphRightToLeft = lineRightToLeft;
        ++lines;
        characters += line.size();
        for (qsizetype at = separator; at >= 0; at = line.indexOf(QChar::LineSeparator, at + 1)) {
            keptBreaks_.emplace_back(int(inserted + piece.size() + at),
                                     QString(QChar::LineSeparator));
            ++lines;
        }
        piece += line;
        if (end == text.size()) break;
        const qsizetype breakLength = QStringView(text).mid(end, 2) == u"\r\n" ? 2 : 1;
        pendingBreak = QStringView(data + end, breakLength);
        start = end + breakLength;
        if (piece.size() >= pieceSize) {
            cursor.insertText(piece);
            inserted += piece.size();
            piece.truncate(0);
        }
    }
    cursor.insertText(piece);
    cursor.endEditBlock();
    paragraphLines.push_back(lines);
    layoutOf(editor())->setLineCounts(paragraphLines);
    document->setUndoRedoEnabled(undoable);
    document->setModified(false);
    editor()->setTextCursor(QTextCursor(document));
}

void UITextView::rememberBreaks(const NSString& text) {
    keptBreaks_.clear();
    const QString raw = editor()->document()->toRawText();
    qsizetype i = 0;
    for (qsizetype position = 0; position < raw.size() && i < text.size(); ++position) {
        if (raw[position] != QChar::ParagraphSeparator) {
            if (raw[position] != text[i]) return; // the document changed more than the breaks
            ++i;
            continue;
        }
        const qsizetype length = QStringView(text).mid(i, 2) == u"\r\n" ? 2 : 1;
        if (text[i] != QLatin1Char('\n'))
            keptBreaks_.emplace_back(int(position), text.mid(i, length));
        i += length;
    }
}

bool UITextView::isKeptBreak(int position) const {
    const auto at = std::lower_bound(keptBreaks_.begin(), keptBreaks_.end(), position,
                                     [](const auto& entry, int p) { return entry.first < p; });
    return at != keptBreaks_.end() && at->first == position;
}

std::pair<int, int> UITextView::lineAround(int position) const {
    const QTextBlock block = editor()->document()->findBlock(position);
    const int blockStart = block.position();
    const QString text = block.text();
    if (!grouped_) return {blockStart, blockStart + int(text.size())};
    const auto joinAt = [&](int offset) {
        return text[offset] == QChar::LineSeparator && !isKeptBreak(blockStart + offset);
    };
    int start = std::clamp(position - blockStart, 0, int(text.size()));
    int end = start;
    while (start > 0 && !joinAt(start - 1))
        --start;
    while (end < text.size() && !joinAt(end))
        ++end;
    return {blockStart + start, blockStart + end};
}

// A line typed into a paragraph of gathered lines takes the paragraph's direction; one of the
// other direction gets a paragraph of its own, as it would have had when the text was set. The
// split goes with the user's edit into the undo stack; an undo or redo puts back what was there
// and is left as it is.
void UITextView::keepDirectionsApart() {
    if (!lastChangeTyped_) return;
    QTextDocument* document = editor()->document();
    const QTextBlock block = document->findBlock(lastChange_);
    if (!block.isValid()) return;
    const QString text = block.text();
    std::vector<int> splits; // the joins between lines of different directions
    bool previous = false;
    for (qsizetype start = 0, end = 0; start <= text.size(); start = end + 1) {
        end = start;
        while (end < text.size() &&
               !(text[end] == QChar::LineSeparator && !isKeptBreak(block.position() + int(end))))
            ++end;
        const bool rightToLeft = ::rightToLeft(QStringView(text).mid(start, end - start));
        if (start > 0 && rightToLeft != previous)
            splits.push_back(block.position() + int(start) - 1);
        previous = rightToLeft;
    }
    if (splits.empty()) return;
    settingText_ = true;
    QTextCursor cursor(document);
    cursor.joinPreviousEditBlock();
    for (auto join = splits.rbegin(); join != splits.rend(); ++join) {
        cursor.setPosition(*join);
        cursor.setPosition(*join + 1, QTextCursor::KeepAnchor);
        cursor.insertBlock();
    }
    cursor.endEditBlock();
    settingText_ = false;
}

NSString UITextView::documentText(int from, int to) const {
    QTextCursor range(editor()->document());
    range.setPosition(from);
    range.setPosition(to, QTextCursor::KeepAnchor);
    QString text = range.selectedText();
    const int start = range.selectionStart();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QChar::ParagraphSeparator ||
            (grouped_ && text[i] == QChar::LineSeparator && !isKeptBreak(start + int(i))))
            text[i] = QLatin1Char('\n');
    }
    return text;
}

void UITextView::followBreaks(int position, int removed, int added) {
    if (settingText_) return;
    lastChange_ = position;
    lastChangeTyped_ = userInserting_;
    // A break in the replaced range went with it; those after it move with the text.
    const int end = position + removed;
    if (!keptBreaks_.empty()) {
        std::erase_if(keptBreaks_, [&](const auto& entry) {
            return entry.first >= position && entry.first < end;
        });
        for (auto& entry : keptBreaks_)
            if (entry.first >= end) entry.first += added - removed;
    }
    if (!grouped_ || !userInserting_ || added <= 0) return;
    // A line separator the user types or pastes is the user's, not a line feed.
    QTextCursor range(editor()->document());
    range.setPosition(position);
    range.setPosition(position + added, QTextCursor::KeepAnchor);
    const QString inserted = range.selectedText();
    auto at = std::lower_bound(keptBreaks_.begin(), keptBreaks_.end(), position,
                               [](const auto& entry, int p) { return entry.first < p; });
    for (qsizetype i = inserted.indexOf(QChar::LineSeparator); i >= 0;
         i = inserted.indexOf(QChar::LineSeparator, i + 1))
        at = std::next(keptBreaks_.emplace(at, int(position + i), QString(QChar::LineSeparator)));
}

void UITextView::setFont(std::shared_ptr<UIFont> font) {
    font_ = std::move(font);
    settingText_ = true;
    editor()->setFont(font_ ? font_->qFont() : QFont());
    settingText_ = false;
}

void UITextView::setTextColor(std::shared_ptr<UIColor> color) {
    textColor_ = std::move(color);
    traitCollectionDidChange();
}

void UITextView::traitCollectionDidChange() {
    UIView::traitCollectionDidChange();
    QPalette palette = editor()->palette();
    const QColor colour = textColor_ ? textColor_->qColor()
                                     : editor()->style()->standardPalette().color(QPalette::Text);
    palette.setColor(QPalette::Active, QPalette::Text, colour);
    palette.setColor(QPalette::Inactive, QPalette::Text, colour);
    editor()->setPalette(palette);
}

void UITextView::setUserInteractionEnabled(bool enabled) {
    UIView::setUserInteractionEnabled(enabled);
    auto* edit = editor();
    edit->setReadOnly(!enabled);
    edit->setTextInteractionFlags(enabled ? Qt::TextEditorInteraction : Qt::NoTextInteraction);
    edit->setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    edit->setEnabled(enabled);
}

void UITextView::setContentOffset(CGPoint offset, bool) {
    // The plain-text editor scrolls by lines vertically.
    const int line = editor()->fontMetrics().lineSpacing();
    editor()->verticalScrollBar()->setValue(line > 0 ? int(offset.y) / line : 0);
    editor()->horizontalScrollBar()->setValue(int(offset.x));
}

CGPoint UITextView::contentOffset() const {
    const int line = editor()->fontMetrics().lineSpacing();
    return {double(editor()->horizontalScrollBar()->value()),
            double(editor()->verticalScrollBar()->value() * line)};
}

NSRange UITextView::selectedRange() const {
    const QTextCursor cursor = editor()->textCursor();
    return {NSUInteger(cursor.selectionStart()),
            NSUInteger(cursor.selectionEnd() - cursor.selectionStart())};
}

void UITextView::setSelectedRange(NSRange range) {
    QTextCursor cursor = editor()->textCursor();
    // The document counts one position more than its text: the end of its last paragraph.
    const NSUInteger end = NSUInteger(std::max(0, editor()->document()->characterCount() - 1));
    const NSUInteger from = std::min(range.location, end);
    cursor.setPosition(int(from));
    cursor.setPosition(int(std::min(from + range.length, end)), QTextCursor::KeepAnchor);
    editor()->setTextCursor(cursor);
}

void UITextView::setAccessibilityLabel(const NSString& label) {
    UIView::setAccessibilityLabel(label);
    editor()->setAccessibleName(label);
}

bool UITextView::becomeFirstResponder() {
    if (!isUserInteractionEnabled()) return false;
    editor()->setFocus(Qt::OtherFocusReason);
    return true;
}

bool UITextView::resignFirstResponder() {
    editor()->clearFocus();
    return true;
}

bool UITextView::isFirstResponder() const {
    const auto* watcher = watcherOf(editor());
    return watcher && watcher->editing();
}
