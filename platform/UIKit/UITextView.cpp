#include "UITextView.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace {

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

    void documentChanged(int from, int removed, int added) override {
        QPlainTextDocumentLayout::documentChanged(from, removed, added);
        // Only a change inside one paragraph is laid out again here; the paragraphs of a larger
        // change are laid out, and aligned, when they are first asked where they are. Visiting
        // them all here would give each of a long text's paragraphs a layout of its own at once.
        const QTextBlock block = document()->findBlock(from);
        if (block.isValid() && block == document()->findBlock(from + added))
            alignToDirection(block);
    }

private:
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

EditingWatcher* watcherOf(const QPlainTextEdit* editor) {
    return static_cast<EditingWatcher*>(
        editor->findChild<QObject*>(EditingWatcher::name(), Qt::FindDirectChildrenOnly));
}

} // namespace

UITextView::UITextView() : UIView(new QPlainTextEdit) {
    auto* edit = editor();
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
    delete watcherOf(edit);
    QObject::disconnect(edit, &QPlainTextEdit::textChanged, edit, nullptr);
    QObject::disconnect(edit->document(), &QTextDocument::contentsChange, edit, nullptr);
}

QPlainTextEdit* UITextView::editor() const {
    return static_cast<QPlainTextEdit*>(widget());
}

NSString UITextView::text() const {
    // The raw text keeps non-breaking and line-separator characters that toPlainText() would
    // rewrite; the block breaks become line feeds, or the break they were set as. The raw text is
    // this call's own copy, so the line feeds go into it in place: one copy of a long text, not
    // two.
    QString raw = editor()->document()->toRawText();
    if (keptBreaks_.empty()) {
        raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        return raw;
    }
    QString text;
    text.reserve(raw.size() + qsizetype(keptBreaks_.size()));
    qsizetype from = 0;
    const auto appendLines = [&](qsizetype end) {
        const qsizetype start = text.size();
        text += QStringView(raw).mid(from, end - from);
        std::replace(text.begin() + start, text.end(), QChar(QChar::ParagraphSeparator),
                     QChar(QLatin1Char('\n')));
    };
    for (const auto& [position, lineBreak] : keptBreaks_) {
        if (position >= raw.size() || raw[position] != QChar::ParagraphSeparator) continue;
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
    settingText_ = true;
    editor()->setPlainText(text.value_or(QString()));
    settingText_ = false;
    rememberBreaks(text.value_or(QString()));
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

void UITextView::followBreaks(int position, int removed, int added) {
    if (settingText_ || keptBreaks_.empty()) return;
    // A break in the replaced range went with it; those after it move with the text.
    const int end = position + removed;
    std::erase_if(keptBreaks_,
                  [&](const auto& entry) { return entry.first >= position && entry.first < end; });
    for (auto& entry : keptBreaks_)
        if (entry.first >= end) entry.first += added - removed;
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
