#pragma once
#include "Helpers.h"

class MasterViewController;

// The note editor: one note's text, for reading and editing.
class DetailViewController : public UIViewController, public UITextViewDelegate {
public:
    DetailViewController() = default;
    ~DetailViewController() override;

    std::weak_ptr<UITextView> bodyTextView;
    std::shared_ptr<Note> note;
    std::shared_ptr<UIBarButtonItem> addButton();
    std::shared_ptr<UIBarButtonItem> doneButton();
    std::shared_ptr<UIBarButtonItem> shareButton();
    std::weak_ptr<NSLayoutConstraint> bottomConstraint;
    // The bar above the text that shows storeNotice(), its text and its close button; a scene
    // without them shows no notice.
    std::weak_ptr<UIView> noticeBar;
    std::weak_ptr<UILabel> noticeLabel;
    std::weak_ptr<UIButton> noticeCloseButton;

    void configureView();
    void clearNote();
    // Takes the note's text out of the editor, which then takes no edits, and puts it back (see
    // MasterViewController::setNotesWithheld).
    void setTextWithheld(bool withheld);
    void addTapped();
    void doneTapped();
    void shareTapped();
    void deleteTapped();
    void prevTapped();
    void ffwdTapped();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void textViewDidChange(UITextView& textView) override;
    void textViewDidEndEditing(UITextView& textView) override;
    void textViewDidBeginEditing(UITextView& textView) override;

    void adjustForKeyboard(const ZLKeyboardNotification& notification);

    // Shows the store's notice in the bar, or hides the bar when there is none. The text view
    // keeps the focus.
    void showStoreNotice();
    void noticeCloseTapped(id sender);

    // Editor commands
    void deleteCurrentNote();
    using NeighbourLookup =
        std::function<std::shared_ptr<Note>(const std::shared_ptr<Note>&, MasterViewController&)>;
    void showNeighbour(const NeighbourLookup& lookup);
    void pinched(id sender);
    void setNoteFontSize(CGFloat size);

    // A text longer than this is not copied into the note on every key: the note's body catches
    // up at the next save point, or when the editor shows something else (commitTypedText).
    // Whatever replaces the text view's text or document from outside the editor calls
    // commitTypedText first.
    static constexpr qsizetype bodyCopiedEachKeyLimit = 256 * 1024;
    // Writes the text typed since the body last caught up into the note it was typed into.
    void commitTypedText();

private:
    std::shared_ptr<UIBarButtonItem> addButton_, doneButton_, shareButton_;
    // The note whose body lags behind the text view: the text view holds what was typed into it.
    std::shared_ptr<Note> typedInto_;
    std::shared_ptr<void> noticeObservation_;
    // What the editor showed when its text was taken out.
    struct WithheldText {
        NSString text;
        CGPoint offset;
        bool editable = true;
    };
    std::optional<WithheldText> withheld_;
};

// The most recently loaded editor, kept alive after it leaves the screen.
extern std::shared_ptr<DetailViewController> currentDetail;
