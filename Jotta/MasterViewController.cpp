#include "MasterViewController.h"

#include "DetailViewController.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSUserDefaults.h>
#include <StoreKit/StoreKit.h>

#include <QLocale>
#include <QUrl>
#include <cmath>
#include <cstdio>

std::shared_ptr<MasterViewController> currentMaster;

namespace {

const NSString cellIdentifier = QStringLiteral("Cell");
const NSString showDetailSegue = QStringLiteral("showDetail");
const NSString reviewAskedKey = QStringLiteral("keyReviewAsked");
const NSString reviewInitDateKey = QStringLiteral("keyReviewInitDate");
// Five hours of use before the review request.
constexpr NSTimeInterval reviewWait = 18000.0;

// Seconds as a decimal number that always shows its fraction: 0.0, 12.5, 21600.0.
NSString intervalText(NSTimeInterval seconds) {
    NSString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    const bool plainInteger = !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'));
    if (plainInteger) text += QStringLiteral(".0");
    return text;
}

} // namespace

// MARK: - The screen

void MasterViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle(QStringLiteral("notes"));

    searchBar = UISearchBar::initWithFrame(CGRectMake(0, 0, view()->bounds().width(), 50));
    searchBar->setDelegate(retainSelf(this));
    searchBar->setSearchTextPositionAdjustment(UIOffset{6, 0});
    searchBar->setTintColor(accentColorDark());
    if (traitCollection().userInterfaceStyle() == UIUserInterfaceStyle::Dark)
        searchBar->setBackgroundColor(UIColor::systemBackgroundColor());

    auto table = tableView();
    table->setAccessibilityLabel(QStringLiteral("Notes"));
    table->setTableHeaderView(searchBar);
    table->setTableFooterView(UIView::initWithFrame(CGRectZero));

    auto add = UIBarButtonItem::initWithBarButtonSystemItem(
        UIBarButtonSystemItem::Add, selector(this, &MasterViewController::insertNewObject));
    auto settings =
        UIBarButtonItem::initWithTitle(QStringLiteral("\u2699\uFE0F"), UIBarButtonItemStyle::Plain,
                                       selector(this, &MasterViewController::settingsTapped));
    // Screen readers read what the controls do, not their glyphs or the image's asset name.
    add->setAccessibilityLabel(QStringLiteral("New Note"));
    settings->setAccessibilityLabel(QStringLiteral("Settings"));
    navigationItem()->setRightBarButtonItem(add);
    navigationItem()->setLeftBarButtonItem(settings);

    auto titleView = UIImageView::initWithImage(UIImage::imageNamed(QStringLiteral("TitleNav")));
    titleView->setAccessibilityLabel(QStringLiteral("Developer Page"));
    navigationItem()->setTitleView(titleView);
    titleView->addGestureRecognizer(
        UITapGestureRecognizer::initWithTarget(selector(this, &MasterViewController::titleTapped)));
    titleView->setUserInteractionEnabled(true);

    view()->setBackgroundColor(UIColor::systemBackgroundColor());
    currentMaster = retainSelf(this);
    table->setContentInset(UIEdgeInsets{0, 0, 100, 0});
}

void MasterViewController::viewWillAppear(bool animated) {
    auto split = splitViewController();
    JOTTA_CHECK(split, QStringLiteral("The note list is not inside a split view controller"));
    // Before the base class, which deselects according to this flag: only while one column shows.
    setClearsSelectionOnViewWillAppear(split->isCollapsed());
    tableView()->setSelectionFollowsFocus(!split->isCollapsed());
    UITableViewController::viewWillAppear(animated);

    auto& defaults = NSUserDefaults::standardUserDefaults();
    if (defaults.boolForKey(reviewAskedKey)) return;
    NSTimeInterval interval = 0;
    const auto initDate = defaults.objectForKey(reviewInitDateKey);
    if (initDate && std::holds_alternative<NSDate>(*initDate)) {
        interval = std::abs(std::get<NSDate>(*initDate).timeIntervalSinceNow());
    } else {
        defaults.setObjectForKey(NSDate::date(), reviewInitDateKey);
    }
    std::fputs(qPrintable(QStringLiteral("rate interval: %1\n").arg(intervalText(interval))),
               stdout);
    std::fflush(stdout);
    if (interval > reviewWait) {
        SKStoreReviewController::requestReview();
        defaults.setBoolForKey(true, reviewAskedKey);
    }
}

void MasterViewController::viewDidAppear(bool animated) {
    UITableViewController::viewDidAppear(animated);
    saveContext();
}

void MasterViewController::viewDidLayoutSubviews() {
    UITableViewController::viewDidLayoutSubviews();
    applyBarStyling(*this);
    // Beside the editor a row reached with the arrows opens at once; alone in one column the
    // arrows browse the list, and Return opens the row.
    auto split = splitViewController();
    tableView()->setSelectionFollowsFocus(!split || !split->isCollapsed());
}

void MasterViewController::titleTapped() {
    const QUrl address(NSBundle::mainBundle()
                           .objectForInfoDictionaryKey(QStringLiteral("JottaDeveloperPageURL"))
                           .toString(),
                       QUrl::StrictMode);
    JOTTA_CHECK(address.isValid() && !address.isRelative(),
                QStringLiteral("The developer page address is not an absolute address"));
    UIApplication::sharedApplication().openURL(address, {}, {});
}

void MasterViewController::insertNewObject(id) {
    auto note = createNote();
    performSegueWithIdentifier(showDetailSegue, note);
}

void MasterViewController::settingsTapped(id) {
    auto storyboard = UIStoryboard::storyboardWithName(QStringLiteral("Settings"));
    auto settings = storyboard ? storyboard->instantiateInitialViewController() : nullptr;
    JOTTA_CHECK(settings,
                QStringLiteral("The storyboard \"Settings\" has no initial view controller"));
    const bool pad = UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiom::Pad;
    settings->setModalPresentationStyle(pad ? UIModalPresentationStyle::FormSheet
                                            : UIModalPresentationStyle::FullScreen);
    presentViewController(settings, /*animated=*/true, {});
}

// MARK: - The rows

std::shared_ptr<NSFetchedResultsController> MasterViewController::fetchedResultsController() {
    if (_fetchedResultsController) return _fetchedResultsController;

    auto fetchRequest = NSFetchRequest::initWithEntityName(QStringLiteral("Note"));
    fetchRequest->setFetchBatchSize(20);
    fetchRequest->setSortDescriptors(
        {NSSortDescriptor::initWithKeyAscending(QStringLiteral("modified"), false)});

    JOTTA_CHECK(searchBar, QStringLiteral("The note list is read before its view has loaded"));
    // The text is the predicate's argument, never part of its format: quotes, percent signs and
    // predicate words are searched for as typed.
    if (const auto text = nonEmptyText(*searchBar))
        fetchRequest->setPredicate(
            NSPredicate::predicateWithFormat(QStringLiteral("body CONTAINS[cd] %@"), {*text}));

    JOTTA_CHECK(managedObjectContext, QStringLiteral("The note list has no context"));
    auto controller = NSFetchedResultsController::initWithFetchRequest(
        fetchRequest, managedObjectContext, {}, {});
    controller->setDelegate(retainSelf(this));
    _fetchedResultsController = controller;

    std::shared_ptr<NSError> error;
    if (!_fetchedResultsController->performFetch(&error)) {
        const NSError fallback(NSCoreDataErrorDomain, NSPersistentStoreOperationError);
        fatalError(unresolvedErrorMessage(error ? *error : fallback));
    }
    return _fetchedResultsController;
}

NSInteger MasterViewController::numberOfSectionsInTableView(UITableView&) {
    if (notesWithheld_) return 0;
    const auto sections = fetchedResultsController()->sections();
    return sections ? NSInteger(sections->size()) : 0;
}

NSInteger MasterViewController::tableViewNumberOfRowsInSection(UITableView&, NSInteger section) {
    if (notesWithheld_) return 0;
    const auto sections = fetchedResultsController()->sections();
    if (!sections || section < 0 || section >= NSInteger(sections->size())) return 0;
    return NSInteger((*sections)[size_t(section)]->numberOfObjects());
}

std::shared_ptr<UITableViewCell>
MasterViewController::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                     const NSIndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifierForIndexPath(cellIdentifier, indexPath);
    cellsHandedOut_.try_emplace(cell.get(), cell);
    auto note = objc_cast<Note>(fetchedResultsController()->objectAtIndexPath(indexPath));
    if (note) configureCell(*cell, *note);
    return cell;
}

bool MasterViewController::tableViewCanEditRowAtIndexPath(UITableView&, const NSIndexPath&) {
    return true;
}

void MasterViewController::tableViewPerformPrimaryActionForRowAtIndexPath(
    UITableView&, const NSIndexPath& indexPath) {
    const auto note = objc_cast<Note>(fetchedResultsController()->objectAtIndexPath(indexPath));
    if (!note || !currentDetail || currentDetail->note != note) return;
    auto textView = currentDetail->bodyTextView.lock();
    if (!textView || !textView->becomeFirstResponder()) return;
    textView->setSelectedRange(NSMakeRange(NSUInteger(textView->text().length()), 0));
}

void MasterViewController::configureCell(UITableViewCell& cell, const Note& note) {
    auto label = cell.textLabel();
    JOTTA_CHECK(label, QStringLiteral("The cell \"Cell\" has no text label"));
    label->setText(note.noteTitle());
    cell.setBackgroundColor(UIColor::systemBackgroundColor());
}

// MARK: - Search

void MasterViewController::searchBarTextDidBeginEditing(UISearchBar& bar) {
    bar.setShowsCancelButton(true, false);
}

void MasterViewController::searchBarTextDidChange(UISearchBar&, const NSString&) {
    _fetchedResultsController.reset();
    tableView()->reloadData();
    highlightShownNote();
}

void MasterViewController::searchBarCancelButtonClicked(UISearchBar& bar) {
    bar.setShowsCancelButton(false);
    bar.setText(QStringLiteral(""));
    bar.resignFirstResponder();
    _fetchedResultsController.reset();
    tableView()->reloadData();
    highlightShownNote();
}

void MasterViewController::searchBarSearchButtonClicked(UISearchBar& bar) {
    if (nonEmptyText(bar)) {
        bar.resignFirstResponder();
        return;
    }
    searchBarCancelButtonClicked(bar);
}

// MARK: - Withholding the notes

void MasterViewController::setNotesWithheld(bool withheld) {
    if (notesWithheld_ == withheld) return;
    notesWithheld_ = withheld;
    if (withheld) {
        for (auto it = cellsHandedOut_.begin(); it != cellsHandedOut_.end();) {
            if (auto cell = it->second.lock()) {
                if (auto label = cell->textLabel()) label->setText(NSString());
                ++it;
            } else {
                it = cellsHandedOut_.erase(it);
            }
        }
    }
    // The table asks again: no rows while withheld, the notes as they are now afterwards.
    if (isViewLoaded()) tableView()->reloadData();
    if (currentDetail) currentDetail->setTextWithheld(withheld);
    // The question stays open behind the lock, without the note's title.
    if (auto alert = deleteQuestion_.alert.lock()) {
        const auto note = deleteQuestion_.note.lock();
        alert->setMessage(withheld || !note ? NSString() : note->noteTitle());
    }
    if (!withheld && isViewLoaded()) highlightShownNote();
}

// MARK: - Following the store

// While the notes are withheld the table has no rows to change; it is reloaded afterwards.
void MasterViewController::controllerWillChangeContent(NSFetchedResultsController&) {
    if (notesWithheld_) return;
    tableView()->beginUpdates();
}

void MasterViewController::controllerDidChangeSectionAtIndexForChangeType(
    NSFetchedResultsController&, std::shared_ptr<NSFetchedResultsSectionInfo>,
    NSUInteger sectionIndex, NSFetchedResultsChangeType type) {
    if (notesWithheld_) return;
    switch (type) {
    case NSFetchedResultsChangeType::Insert:
        tableView()->insertSectionsWithRowAnimation({sectionIndex}, UITableViewRowAnimation::Fade);
        return;
    case NSFetchedResultsChangeType::Delete:
        tableView()->deleteSectionsWithRowAnimation({sectionIndex}, UITableViewRowAnimation::Fade);
        return;
    case NSFetchedResultsChangeType::Move:
    case NSFetchedResultsChangeType::Update:
        return;
    }
}

void MasterViewController::controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(
    NSFetchedResultsController&, id anObject, std::optional<NSIndexPath> indexPath,
    NSFetchedResultsChangeType type, std::optional<NSIndexPath> newIndexPath) {
    if (notesWithheld_) return;
    auto table = tableView();
    const auto note = objc_cast<Note>(anObject);
    switch (type) {
    case NSFetchedResultsChangeType::Insert:
        if (newIndexPath)
            table->insertRowsAtIndexPathsWithRowAnimation({*newIndexPath},
                                                          UITableViewRowAnimation::Fade);
        return;
    case NSFetchedResultsChangeType::Delete:
        if (indexPath)
            table->deleteRowsAtIndexPathsWithRowAnimation({*indexPath},
                                                          UITableViewRowAnimation::Fade);
        return;
    case NSFetchedResultsChangeType::Move:
        if (!indexPath || !newIndexPath || !note) return;
        if (auto cell = table->cellForRowAtIndexPath(*indexPath)) configureCell(*cell, *note);
        // Also when the row has no cell on screen: the rows on screen shift with the move, and a
        // table not told of it would go on showing them in the old order.
        table->moveRowAtIndexPathToIndexPath(*indexPath, *newIndexPath);
        return;
    case NSFetchedResultsChangeType::Update:
        if (!indexPath || !note) return;
        if (auto cell = table->cellForRowAtIndexPath(*indexPath)) configureCell(*cell, *note);
        return;
    }
}

void MasterViewController::controllerDidChangeContent(NSFetchedResultsController&) {
    if (notesWithheld_) return;
    tableView()->endUpdates();
    // A note just added, or a neighbour moved to, has its row only now.
    highlightShownNote();
}

// MARK: - Opening, deleting, neighbours

void MasterViewController::prepareForSegue(std::shared_ptr<UIStoryboardSegue> segue, id sender) {
    if (segue->identifier() != showDetailSegue) return;

    auto note = objc_cast<Note>(sender);
    if (!note) {
        const auto selected = tableView()->indexPathForSelectedRow();
        if (!selected) return;
        note = objc_cast<Note>(fetchedResultsController()->objectAtIndexPath(*selected));
    }

    auto navigation = objc_cast<UINavigationController>(segue->destinationViewController());
    auto detail =
        navigation ? objc_cast<DetailViewController>(navigation->topViewController()) : nullptr;
    JOTTA_CHECK(detail,
                QStringLiteral("The segue \"showDetail\" does not lead to the note editor"));

    detail->note = note;
    auto split = splitViewController();
    detail->navigationItem()->setLeftBarButtonItem(split ? split->displayModeButtonItem()
                                                         : nullptr);
    detail->navigationItem()->setLeftItemsSupplementBackButton(true);
}

void MasterViewController::tableViewCommitEditingStyleForRowAtIndexPath(
    UITableView&, UITableViewCellEditingStyle editingStyle, const NSIndexPath& indexPath) {
    if (editingStyle != UITableViewCellEditingStyle::Delete) return;
    auto note = objc_cast<Note>(fetchedResultsController()->objectAtIndexPath(indexPath));
    if (!note) return;
    const auto body = note->body();
    if (body && body->isEmpty()) {
        deleteNote(note);
        return;
    }

    auto alert = UIAlertController::alertControllerWithTitle(
        QStringLiteral("Delete Note?"), note->noteTitle(), UIAlertControllerStyle::Alert);
    auto self = retainSelf(this);
    alert->addAction(UIAlertAction::actionWithTitle(
        QStringLiteral("Delete"), UIAlertActionStyle::Destructive,
        [self, note](std::shared_ptr<UIAlertAction>) {
            DispatchQueue::main().async([self, note] { self->deleteNote(note); });
        }));
    alert->addAction(
        UIAlertAction::actionWithTitle(QStringLiteral("Cancel"), UIAlertActionStyle::Cancel));
    deleteQuestion_ = {alert, note};
    presentViewController(alert, /*animated=*/true, {});
}

void MasterViewController::deleteNote(const std::shared_ptr<Note>& note) {
    if (currentDetail && currentDetail->note && currentDetail->note->isEqual(note.get()))
        currentDetail->clearNote();
    JOTTA_CHECK(sharedContext, QStringLiteral("sharedContext is used before the launch set it"));
    sharedContext->deleteObject(note);
    saveContext();
}

std::shared_ptr<Note> MasterViewController::noteAfter(const std::shared_ptr<Note>& note) {
    auto controller = fetchedResultsController();
    const auto indexPath = controller->indexPathForObject(note);
    if (!indexPath) return nullptr;
    // The count comes from the section: listing the results would make an object per row.
    const auto sections = controller->sections();
    if (!sections || sections->empty()) return nullptr;
    const NSInteger row = indexPath->row;
    const NSInteger count = NSInteger((*sections)[0]->numberOfObjects());
    if (row < count - 1)
        return objc_cast<Note>(controller->objectAtIndexPath(NSIndexPath{0, row + 1}));
    return nullptr;
}

void MasterViewController::highlightNote(const std::shared_ptr<Note>& note) {
    if (notesWithheld_) return;
    auto table = tableView();
    table->selectRowAtIndexPath(note ? fetchedResultsController()->indexPathForObject(note)
                                     : std::nullopt,
                                /*animated=*/false);
}

void MasterViewController::highlightShownNote() {
    highlightNote(currentDetail && currentDetail->isOnScreen() ? currentDetail->note : nullptr);
}

std::shared_ptr<Note> MasterViewController::noteBefore(const std::shared_ptr<Note>& note) {
    auto controller = fetchedResultsController();
    const auto indexPath = controller->indexPathForObject(note);
    if (!indexPath) return nullptr;
    const NSInteger row = indexPath->row;
    if (row >= 1) return objc_cast<Note>(controller->objectAtIndexPath(NSIndexPath{0, row - 1}));
    return nullptr;
}
