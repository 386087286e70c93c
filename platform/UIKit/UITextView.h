#pragma once
#include "UIFont.h"
#include "UIView.h"

class UITextView;
class QPlainTextEdit;

class UITextViewDelegate {
public:
    virtual ~UITextViewDelegate() = default;
    virtual void textViewDidBeginEditing(UITextView&) {}
    virtual void textViewDidEndEditing(UITextView&) {}
    virtual void textViewDidChange(UITextView&) {}
};

// Plain-text editing over a Qt plain-text editor. setText from code never reaches the
// delegate; each change by the user calls textViewDidChange. Gaining and losing the focus begin
// and end editing. Undo, redo, copy, paste and the usual editing keys are the editor's own.
class UITextView : public UIView {
public:
    UITextView();
    ~UITextView() override;
    void setDelegate(std::weak_ptr<UITextViewDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<UITextViewDelegate> delegate() const { return delegate_.lock(); }

    // A text longer than this is shown with its lines gathered into paragraphs of several lines
    // each (the document keeps bookkeeping and a layout per paragraph, which for a million short
    // lines costs seconds and hundreds of megabytes). It edits, reads and selects by line as a
    // shorter text does.
    static constexpr qsizetype linesGroupedFrom = 2'000'000;

    // The whole text, built from the document on each call: a copy as long as the text.
    NSString text() const;
    // Whether there is any text (hasText), and the length of text(), neither of which copies it.
    bool hasText() const;
    qsizetype textLength() const;
    void setText(const std::optional<NSString>& text); // none shows as empty
    std::shared_ptr<UIFont> font() const { return font_; }
    void setFont(std::shared_ptr<UIFont> font);
    std::shared_ptr<UIColor> textColor() const { return textColor_; }
    void setTextColor(std::shared_ptr<UIColor> color);
    // Off: no typing, no caret, and it looks disabled.
    void setUserInteractionEnabled(bool enabled) override;
    void setContentOffset(CGPoint offset, bool animated);
    CGPoint contentOffset() const;
    // The selection, or the caret when its length is 0; a range past the end ends at the end.
    NSRange selectedRange() const;
    void setSelectedRange(NSRange range);

    void setAccessibilityLabel(const NSString& label) override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const override;
    void traitCollectionDidChange() override;

    QPlainTextEdit* editor() const;

    // For the editor widget: whether the text's lines are gathered into paragraphs, the span of
    // the line around a document position (its start, and its end before the break), and that
    // what the user is about to type or paste is the user's own text.
    bool linesGrouped() const { return grouped_; }
    std::pair<int, int> lineAround(int position) const;
    // The document's characters from `from` to `to` as the text has them where it breaks lines
    // with line feeds: every paragraph break, and with the lines grouped every separator that
    // joins two lines, reads as a line feed; other characters as they are.
    NSString documentText(int from, int to) const;
    void setUserInserting(bool inserting) { userInserting_ = inserting; }

private:
    std::weak_ptr<UITextViewDelegate> delegate_;
    std::shared_ptr<UIFont> font_;
    std::shared_ptr<UIColor> textColor_;
    bool settingText_ = false;
    bool grouped_ = false;
    bool userInserting_ = false;
    // The document turns every CR, CR-LF and paragraph separator into a block break and hands
    // each back as a line feed. The breaks set from code that were not line feeds, by document
    // position, in order, so that text() gives back every character the user did not touch.
    // With the lines grouped, a line separator in the document is a line feed unless it is kept
    // here as what it was: one set from code, typed or pasted.
    std::vector<std::pair<int, NSString>> keptBreaks_;
    bool isKeptBreak(int position) const;
    void rememberBreaks(const NSString& text);
    void insertGroupedLines(const NSString& text);
    void followBreaks(int position, int removed, int added);
    int lastChange_ = -1;          // where the last change was
    bool lastChangeTyped_ = false; // and whether the user typed or pasted it
    void keepDirectionsApart();
};
