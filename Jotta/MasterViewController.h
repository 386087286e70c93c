#pragma once
#include "Helpers.h"

#include <map>

class PasscodeViewController;

// The note list: the stored notes, newest change first, filtered by the search bar.
class MasterViewController : public UITableViewController,
                             public UISearchBarDelegate,
                             public NSFetchedResultsControllerDelegate {
public:
    MasterViewController() = default;

    std::shared_ptr<NSManagedObjectContext> managedObjectContext;
    std::shared_ptr<UISearchBar> searchBar;

    // The screen
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void titleTapped();
    void insertNewObject(id sender);
    void settingsTapped(id sender);

    // The lock
    std::optional<NSDate> lastLockedDate;
    std::shared_ptr<PasscodeViewController> locker;
    void lockIfNeeded();
    // While a lock screen is up the list and the editor hold no note text and take no edits, so
    // that no client of the window (a screen reader holding an object from before the lock, or
    // one that tries object ids) reaches a note.
    void setNotesWithheld(bool withheld);
    bool notesWithheld() const { return notesWithheld_; }

    // The rows
    std::shared_ptr<NSFetchedResultsController> fetchedResultsController();
    std::shared_ptr<NSFetchedResultsController> _fetchedResultsController;
    void controllerWillChangeContent(NSFetchedResultsController& controller) override;
    void controllerDidChangeSectionAtIndexForChangeType(
        NSFetchedResultsController& controller,
        std::shared_ptr<NSFetchedResultsSectionInfo> sectionInfo, NSUInteger sectionIndex,
        NSFetchedResultsChangeType type) override;
    void controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(
        NSFetchedResultsController& controller, id anObject, std::optional<NSIndexPath> indexPath,
        NSFetchedResultsChangeType type, std::optional<NSIndexPath> newIndexPath) override;
    void controllerDidChangeContent(NSFetchedResultsController& controller) override;

    NSInteger numberOfSectionsInTableView(UITableView& tableView) override;
    NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell>
    tableViewCellForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    bool tableViewCanEditRowAtIndexPath(UITableView& tableView,
                                        const NSIndexPath& indexPath) override;
    // Return on the open note's row: its editor takes the keyboard, the caret at the end.
    void tableViewPerformPrimaryActionForRowAtIndexPath(UITableView& tableView,
                                                        const NSIndexPath& indexPath) override;

    void searchBarTextDidBeginEditing(UISearchBar& searchBar) override;
    void searchBarTextDidChange(UISearchBar& searchBar, const NSString& searchText) override;
    void searchBarCancelButtonClicked(UISearchBar& searchBar) override;
    void searchBarSearchButtonClicked(UISearchBar& searchBar) override;

    // Opening, deleting, neighbours
    void prepareForSegue(std::shared_ptr<UIStoryboardSegue> segue, id sender) override;
    void tableViewCommitEditingStyleForRowAtIndexPath(UITableView& tableView,
                                                      UITableViewCellEditingStyle editingStyle,
                                                      const NSIndexPath& indexPath) override;
    void deleteNote(const std::shared_ptr<Note>& note);
    std::shared_ptr<Note> noteAfter(const std::shared_ptr<Note>& note);
    std::shared_ptr<Note> noteBefore(const std::shared_ptr<Note>& note);
    // Highlights the note's row, or none: the highlighted row is the note the editor shows, so
    // that the Delete key acts on the note on screen.
    void highlightNote(const std::shared_ptr<Note>& note);

private:
    void highlightShownNote();
    void configureCell(UITableViewCell& cell, const Note& note);
    bool lockDueByTime() const;
    void finishLockDecision(const PasscodeReading& reading, NSDate decidedAt,
                            const std::weak_ptr<PasscodeViewController>& cover);
    void presentLock(const std::shared_ptr<PasscodeViewController>& lockScreen);
    void endLock();
    // passcode: the one read for this lock; none when the store could not be read then.
    void checkEnteredPasscode(const std::shared_ptr<PasscodeViewController>& lockScreen,
                              const std::optional<NSString>& passcode);
    void answerEnteredCode(const std::shared_ptr<PasscodeViewController>& lockScreen,
                           const std::optional<NSString>& passcode);

    bool notesWithheld_ = false;
    // Wrong codes on the lock in this run, and from the store's record of earlier runs.
    GuessRecord guesses_;
    // Every cell handed to the table, by address: the table keeps some for reuse off screen,
    // with the title they last showed.
    std::map<const UITableViewCell*, std::weak_ptr<UITableViewCell>> cellsHandedOut_;
    // The alert that asks whether to delete a note, which names the note, while it is up.
    struct DeleteQuestion {
        std::weak_ptr<UIAlertController> alert;
        std::weak_ptr<Note> note;
    };
    DeleteQuestion deleteQuestion_;
};

// The note list, once its view has loaded.
extern std::shared_ptr<MasterViewController> currentMaster;
