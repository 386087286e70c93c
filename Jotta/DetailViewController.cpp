#include "DetailViewController.h"

#include "MasterViewController.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/NSDateFormatter.h>
#include <Foundation/NSNotificationCenter.h>
#include <Foundation/NSUserDefaults.h>

#include <algorithm>
#include <cstdlib>

std::shared_ptr<DetailViewController> currentDetail;

namespace {

// The storyboard connects both outlets; an editor without them is a broken scene, not a state
// the user can reach, so it stops the program.
template <class T> std::shared_ptr<T> connected(const std::weak_ptr<T>& outlet) {
    auto object = outlet.lock();
    JOTTA_CHECK(object, QStringLiteral("The editor's scene leaves an outlet unconnected"));
    return object;
}

constexpr CGFloat pinchThreshold = 2.5;
constexpr CGFloat pinchStep = 1.0;
constexpr CGFloat keyboardGap = 3.0;
constexpr CGFloat hiddenKeyboardGap = 20.0;

} // namespace

// MARK: - Buttons, made on first use

std::shared_ptr<UIBarButtonItem> DetailViewController::addButton() {
    if (!addButton_) {
        addButton_ = UIBarButtonItem::initWithBarButtonSystemItem(
            UIBarButtonSystemItem::Add, selector(this, &DetailViewController::addTapped));
        // Not "New Note": a screen reader tells it from the list's button beside it.
        addButton_->setAccessibilityLabel(QStringLiteral("Add Note"));
    }
    return addButton_;
}

std::shared_ptr<UIBarButtonItem> DetailViewController::doneButton() {
    if (!doneButton_)
        doneButton_ = UIBarButtonItem::initWithBarButtonSystemItem(
            UIBarButtonSystemItem::Done, selector(this, &DetailViewController::doneTapped));
    return doneButton_;
}

std::shared_ptr<UIBarButtonItem> DetailViewController::shareButton() {
    if (!shareButton_)
        shareButton_ = UIBarButtonItem::initWithBarButtonSystemItem(
            UIBarButtonSystemItem::Action, selector(this, &DetailViewController::shareTapped));
    return shareButton_;
}

// MARK: - Loading

void DetailViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    navigationItem()->setRightBarButtonItem(addButton());

    auto flexibleSpace =
        UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::FlexibleSpace);
    auto previous =
        UIBarButtonItem::initWithTitle(QStringLiteral("❮"), UIBarButtonItemStyle::Plain,
                                       selector(this, &DetailViewController::prevTapped));
    auto trash = UIBarButtonItem::initWithBarButtonSystemItem(
        UIBarButtonSystemItem::Trash, selector(this, &DetailViewController::deleteTapped));
    auto next = UIBarButtonItem::initWithTitle(QStringLiteral("❯"), UIBarButtonItemStyle::Plain,
                                               selector(this, &DetailViewController::ffwdTapped));
    // Screen readers read what the buttons do, not their glyphs.
    previous->setAccessibilityLabel(QStringLiteral("Previous Note"));
    trash->setAccessibilityLabel(QStringLiteral("Delete Note"));
    next->setAccessibilityLabel(QStringLiteral("Next Note"));
    setToolbarItems(
        {previous, flexibleSpace, trash, flexibleSpace, shareButton(), flexibleSpace, next});

    // The listener owns this editor: the most recently loaded one keeps following the keyboard
    // after it leaves the screen, until the next editor takes over.
    sharedKeyboard().listener = [self =
                                     retainSelf(this)](const ZLKeyboardNotification& notification) {
        self->adjustForKeyboard(notification);
    };

    auto textView = connected(bodyTextView);
    textView->setAccessibilityLabel(QStringLiteral("Note Text"));
    textView->setDelegate(std::static_pointer_cast<UITextViewDelegate>(retainSelf(this)));
    textView->addGestureRecognizer(
        UIPinchGestureRecognizer::initWithTarget(selector(this, &DetailViewController::pinched)));

    textView->setFont(UIFont::systemFontOfSize(std::max(minNoteFontSize, storedNoteFontSize())));

    if (auto close = noticeCloseButton.lock())
        close->addTarget(selector(this, &DetailViewController::noticeCloseTapped));
    // A token of its own: the centre holds observers weakly, and the editor goes with it.
    noticeObservation_ = std::make_shared<int>(0);
    NSNotificationCenter::defaultCenter().addObserver(
        noticeObservation_,
        [weakSelf = std::weak_ptr(retainSelf(this))](const NSNotification&) {
            if (auto self = weakSelf.lock()) self->showStoreNotice();
        },
        storeNoticeDidChangeNotification);
    showStoreNotice();

    configureView();
    currentDetail = retainSelf(this);
}

// MARK: - The store's notice

void DetailViewController::showStoreNotice() {
    auto bar = noticeBar.lock();
    auto label = noticeLabel.lock();
    if (!bar || !label) return;
    const NSString text = storeNotice();
    label->setText(text);
    bar->setHidden(text.isEmpty());
}

void DetailViewController::noticeCloseTapped(id) {
    dismissStoreNotice();
}

// MARK: - Showing and clearing

namespace {

// Every note the application makes has a creation date; one without gets no title.
NSString titleFor(const Note& note) {
    const auto created = note.created();
    if (!created) return NSString();
    NSDateFormatter formatter;
    formatter.setDateStyle(NSDateFormatterStyle::ShortStyle);
    formatter.setTimeStyle(NSDateFormatterStyle::ShortStyle);
    return formatter.stringFromDate(*created);
}

} // namespace

void DetailViewController::configureView() {
    auto textView = connected(bodyTextView);
    // Behind the lock the note changes only in what is put back at unlock.
    if (withheld_) {
        *withheld_ = {note ? note->body().value_or(NSString()) : NSString(), CGPoint{0, 0}, true};
        setTitle(note ? titleFor(*note) : NSString());
        view()->setBackgroundColor(UIColor::systemBackgroundColor());
        return;
    }
    if (note) {
        textView->setText(note->body());
        textView->setContentOffset(CGPoint{0, 0}, /*animated=*/false);
        setTitle(titleFor(*note));
    } else {
        setTitle(NSString());
        textView->setText(NSString());
    }

    view()->setBackgroundColor(UIColor::systemBackgroundColor());
    textView->setUserInteractionEnabled(true);
    textView->setTextColor(UIColor::labelColor());
    if (currentMaster) currentMaster->highlightNote(note);
}

// The editor of a deleted note is the empty editor of the start, not a greyed panel: what is
// typed there starts a new note, as it does at start.
void DetailViewController::clearNote() {
    note = nullptr;
    configureView();
}

void DetailViewController::setTextWithheld(bool withheld) {
    if (!isViewLoaded() || withheld == withheld_.has_value()) return;
    auto textView = connected(bodyTextView);
    if (withheld) {
        withheld_ = WithheldText{textView->text(), textView->contentOffset(),
                                 textView->isUserInteractionEnabled()};
        textView->setText(NSString());
        textView->setUserInteractionEnabled(false);
        return;
    }
    const WithheldText shown = std::move(*withheld_);
    withheld_.reset();
    textView->setText(shown.text);
    textView->setUserInteractionEnabled(shown.editable);
    textView->setContentOffset(shown.offset, /*animated=*/false);
}

// MARK: - Keyboard

void DetailViewController::adjustForKeyboard(const ZLKeyboardNotification& notification) {
    connected(bottomConstraint)
        ->setConstant(notification.isShown ? notification.frame.height() + keyboardGap
                                           : hiddenKeyboardGap);
}

// MARK: - Coming on screen

void DetailViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    auto navigation = navigationController();
    if (!navigation) return;
    navigation->setToolbarHidden(false, /*animated=*/false);

    auto toolbar = navigation->toolbar();
    if (!toolbar) return;
    toolbar->setTranslucent(false);
    toolbar->setBarTintColor(UIColor::systemBackgroundColor());
    toolbar->setTintColor(accentColor());
    toolbar->setShadowImage(std::make_shared<UIImage>(QImage()), UIBarPosition::Any);
}

void DetailViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    // Back in its column after the window was narrow: the list had lost the highlight.
    if (currentMaster) currentMaster->highlightNote(note);
    auto textView = connected(bodyTextView);
    if (textView->text().isEmpty()) textView->becomeFirstResponder();
}

void DetailViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
}

void DetailViewController::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    applyBarStyling(*this);
}

// MARK: - Editing

void DetailViewController::textViewDidChange(UITextView&) {
    // Whatever reaches the emptied editor behind the lock is no edit of the note.
    if (withheld_) return;
    // Typing with no note open starts one, as the add button does, around what was typed: the
    // editor takes the keyboard at launch, before any note is open.
    const NSString text = connected(bodyTextView)->text();
    if (!note) {
        if (text.isEmpty()) return;
        note = createNote();
        setTitle(titleFor(*note));
    }
    note->setBody(text);
    note->setModified(NSDate::date());
}

void DetailViewController::textViewDidEndEditing(UITextView&) {
    navigationItem()->setRightBarButtonItem(addButton());
}

void DetailViewController::textViewDidBeginEditing(UITextView&) {
    navigationItem()->setRightBarButtonItem(doneButton());
}

// MARK: - Actions

void DetailViewController::addTapped() {
    note = createNote();
    configureView();
    connected(bodyTextView)->becomeFirstResponder();
}

void DetailViewController::doneTapped() {
    saveContext();
    connected(bodyTextView)->resignFirstResponder();
}

void DetailViewController::shareTapped() {
    const NSString text = connected(bodyTextView)->text();
    if (text.isEmpty()) return;

    auto sheet = UIActivityViewController::initWithActivityItems({text}, nullptr);
    if (auto popover = sheet->popoverPresentationController())
        popover->setBarButtonItem(shareButton());
    presentViewController(sheet, /*animated=*/true, nullptr);
}

// MARK: - Editor commands

void DetailViewController::deleteTapped() {
    if (!note) return;

    auto alert = UIAlertController::alertControllerWithTitle(
        QStringLiteral("Delete Note?"), QStringLiteral("This note will be permanently deleted!"),
        UIAlertControllerStyle::Alert);
    // The delete waits for the next turn of the main queue, so the alert has finished with the
    // tap before the screen changes under it.
    alert->addAction(UIAlertAction::actionWithTitle(
        QStringLiteral("Delete"), UIAlertActionStyle::Destructive,
        [self = retainSelf(this)](std::shared_ptr<UIAlertAction>) {
            DispatchQueue::main().async([self] { self->deleteCurrentNote(); });
        }));
    alert->addAction(
        UIAlertAction::actionWithTitle(QStringLiteral("Cancel"), UIAlertActionStyle::Cancel));
    presentViewController(alert, /*animated=*/true, nullptr);
}

void DetailViewController::deleteCurrentNote() {
    const auto old = note;
    if (!old) return;

    // The neighbour is looked up while the old note still has its row in the list.
    std::shared_ptr<Note> neighbour;
    if (currentMaster) neighbour = currentMaster->noteAfter(old);
    if (currentMaster && !neighbour) neighbour = currentMaster->noteBefore(old);
    note = neighbour;
    sharedContext->deleteObject(old);
    if (note)
        configureView();
    else if (currentDetail)
        currentDetail->clearNote();
    // Not saved here: the deletion waits for the next save point, as the editor's other changes
    // do, and the idle save takes it to the disk a moment later.
}

void DetailViewController::prevTapped() {
    showNeighbour([](const std::shared_ptr<Note>& from, MasterViewController& list) {
        return list.noteBefore(from);
    });
}

void DetailViewController::ffwdTapped() {
    showNeighbour([](const std::shared_ptr<Note>& from, MasterViewController& list) {
        return list.noteAfter(from);
    });
}

void DetailViewController::showNeighbour(const NeighbourLookup& lookup) {
    if (!note || !currentMaster) return;

    auto neighbour = lookup(note, *currentMaster);
    if (!neighbour) return;
    note = neighbour;
    configureView();
}

void DetailViewController::pinched(id sender) {
    auto recognizer = objc_cast<UIPinchGestureRecognizer>(sender);
    if (!recognizer) return;
    auto font = connected(bodyTextView)->font();
    if (!font) return;
    const CGFloat size = font->pointSize();

    // Slow pinches are ignored so the text does not creep while the fingers rest. The negated
    // test also turns away a velocity that is not a number.
    const CGFloat velocity = recognizer->velocity();
    if (!(velocity < -pinchThreshold || velocity > pinchThreshold)) return;

    CGFloat newSize = velocity < 0 ? size - pinchStep : size + pinchStep;
    if (newSize < minNoteFontSize)
        newSize = minNoteFontSize;
    else if (newSize > maxNoteFontSize)
        newSize = maxNoteFontSize;
    setNoteFontSize(newSize);
}

void DetailViewController::setNoteFontSize(CGFloat size) {
    auto textView = connected(bodyTextView);
    auto font = textView->font();
    if (!font) return;

    auto resized = font->fontWithSize(size);
    NSUserDefaults::standardUserDefaults().setFloatForKey(static_cast<float>(size),
                                                          noteFontSizeKey);
    textView->setFont(resized);
}
