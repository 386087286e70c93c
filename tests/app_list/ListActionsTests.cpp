// Opening a note in the editor, the swipe delete, and the neighbour queries.
#include "AppFixture.h"

#include "DetailViewController.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <functional>

namespace {

class ListActionsTest : public AppFixture {
protected:
    void swipeDelete(NSInteger row) {
        master()->tableViewCommitEditingStyleForRowAtIndexPath(
            *table(), UITableViewCellEditingStyle::Delete, NSIndexPath{0, row});
    }
    std::shared_ptr<UIAlertController> shownAlert() const {
        return objc_cast<UIAlertController>(master()->presentedViewController());
    }
    size_t storedCount() const { return storedBodies().size(); }
    std::shared_ptr<DetailViewController> editorShowing(const std::shared_ptr<Note>& note) {
        EXPECT_TRUE(currentDetail);
        currentDetail->note = note;
        currentDetail->configureView();
        return currentDetail;
    }
    std::shared_ptr<UIStoryboardSegue>
    showDetailSegue(const NSString& identifier = QStringLiteral("showDetail")) {
        auto destination = master()->storyboard()->instantiateViewControllerWithIdentifier(
            QStringLiteral("DetailNavigation"));
        return std::make_shared<UIStoryboardSegue>(identifier, master(), destination,
                                                   UIStoryboard::SegueKind::ShowDetail);
    }
    static std::shared_ptr<DetailViewController> editorOf(const UIStoryboardSegue& segue) {
        auto navigation = objc_cast<UINavigationController>(segue.destinationViewController());
        return navigation ? objc_cast<DetailViewController>(navigation->topViewController())
                          : nullptr;
    }
};

// MARK: - Swipe delete

TEST_F(ListActionsTest, AnEmptyNoteGoesAtOnceClearsItsEditorAndIsSaved) {
    auto notes = addNotesNewestFirst({QStringLiteral(""), QStringLiteral("keep")});
    auto editor = editorShowing(notes[0]);
    auto pending =
        addNote(QStringLiteral("typed, not yet saved"), NSDate(testClock().now() - 3600));

    swipeDelete(0);

    EXPECT_FALSE(shownAlert());
    EXPECT_EQ(editor->note, nullptr);
    EXPECT_FALSE(sharedContext->hasChanges()) << "the delete saves every pending change";
    EXPECT_EQ(storedCount(), 2u);
    drainMainQueue();
    EXPECT_EQ(rowTitles(), (std::vector<NSString>{"keep", "typed, not yet saved"}));
}

struct ConfirmCase {
    const char* name;
    std::optional<NSString> body;
    NSString message;
};

TEST_F(ListActionsTest, AnyOtherNoteAsksFirstWithItsTitle) {
    const std::vector<ConfirmCase> cases = {
        {"absent body", std::nullopt, ""},
        {"begins with a line feed", QStringLiteral("\nlater text"), ""},
        {"a single blank", QStringLiteral(" "), " "},
        {"two lines", QStringLiteral("Shopping\nmilk"), "Shopping"},
    };
    for (const auto& c : cases) {
        addNote(c.body, NSDate(testClock().now() + 10));
        save();
        drainMainQueue();
        swipeDelete(0);
        auto alert = shownAlert();
        ASSERT_TRUE(alert) << c.name;
        EXPECT_EQ(alert->title(), QStringLiteral("Delete Note?")) << c.name;
        EXPECT_EQ(alert->message(), c.message) << c.name;
        EXPECT_EQ(alert->preferredStyle(), UIAlertControllerStyle::Alert);
        ASSERT_EQ(alert->actions().size(), 2u);
        EXPECT_EQ(alert->actions()[0]->title(), QStringLiteral("Delete"));
        EXPECT_EQ(alert->actions()[0]->style(), UIAlertActionStyle::Destructive);
        EXPECT_EQ(alert->actions()[1]->title(), QStringLiteral("Cancel"));
        EXPECT_EQ(alert->actions()[1]->style(), UIAlertActionStyle::Cancel);
        alert->tapActionWithTitle(QStringLiteral("Delete"));
        MainQueue::advance(1);
        testClock().advance(20);
    }
    EXPECT_EQ(storedCount(), 0u);
}

TEST_F(ListActionsTest, CancelChangesNothing) {
    auto notes = addNotesNewestFirst({QStringLiteral("keep me")});
    auto editor = editorShowing(notes[0]);
    swipeDelete(0);
    shownAlert()->tapActionWithTitle(QStringLiteral("Cancel"));
    MainQueue::advance(1);
    EXPECT_FALSE(notes[0]->isDeleted());
    EXPECT_EQ(editor->note, notes[0]);
    EXPECT_EQ(storedCount(), 1u);
    EXPECT_EQ(rowTitles(), (std::vector<NSString>{"keep me"}));
}

TEST_F(ListActionsTest, DeleteRemovesTheNoteOnTheNextTurnAndClearsOnlyItsOwnEditor) {
    auto notes = addNotesNewestFirst({QStringLiteral("first"), QStringLiteral("second")});
    auto editor = editorShowing(notes[0]);

    swipeDelete(1);
    shownAlert()->tapActionWithTitle(QStringLiteral("Delete"));
    EXPECT_FALSE(notes[1]->isDeleted()) << "not inside the tap";
    MainQueue::advance(1);
    EXPECT_EQ(editor->note, notes[0]) << "an editor showing another note keeps it";
    EXPECT_EQ(storedCount(), 1u);

    swipeDelete(0);
    shownAlert()->tapActionWithTitle(QStringLiteral("Delete"));
    MainQueue::advance(1);
    EXPECT_EQ(editor->note, nullptr);
    EXPECT_EQ(storedCount(), 0u);
    EXPECT_TRUE(rowTitles().empty());
}

TEST_F(ListActionsTest, WhileSearchingTheSwipedRowIsTheMatchingNote) {
    auto notes = addNotesNewestFirst(
        {QStringLiteral("apple"), QStringLiteral("banana"), QStringLiteral("")});
    QTest::keyClicks(master()->searchBar->lineEdit(), QStringLiteral("ban"));
    swipeDelete(0);
    shownAlert()->tapActionWithTitle(QStringLiteral("Delete"));
    MainQueue::advance(1);
    EXPECT_TRUE(notes[1]->isDeleted() || !notes[1]->managedObjectContext());
    EXPECT_FALSE(notes[0]->isDeleted());
}

TEST_F(ListActionsTest, OtherEditingStylesAreIgnored) {
    addNotesNewestFirst({QStringLiteral("")});
    master()->tableViewCommitEditingStyleForRowAtIndexPath(
        *table(), UITableViewCellEditingStyle::Insert, NSIndexPath{0, 0});
    EXPECT_EQ(storedCount(), 1u);
}

// MARK: - Opening

TEST_F(ListActionsTest, ANoteSenderGoesToTheEditorWhateverRowIsSelected) {
    auto notes = addNotesNewestFirst({QStringLiteral("A"), QStringLiteral("B")});
    table()->selectRowAtIndexPath(NSIndexPath{0, 1}, false);
    auto segue = showDetailSegue();
    master()->prepareForSegue(segue, notes[0]);
    auto editor = editorOf(*segue);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->note, notes[0]);
    EXPECT_EQ(editor->navigationItem()->leftBarButtonItem(), splitView()->displayModeButtonItem());
    EXPECT_TRUE(editor->navigationItem()->leftItemsSupplementBackButton());
    EXPECT_FALSE(editor->isViewLoaded()) << "the note is there before the editor loads";
}

TEST_F(ListActionsTest, ACellSenderOpensTheSelectedRowOrNothing) {
    auto notes = addNotesNewestFirst({QStringLiteral("A"), QStringLiteral("B")});
    table()->selectRowAtIndexPath(NSIndexPath{0, 1}, false);
    auto segue = showDetailSegue();
    master()->prepareForSegue(segue, table()->cellForRowAtIndexPath(NSIndexPath{0, 1}));
    EXPECT_EQ(editorOf(*segue)->note, notes[1]);

    table()->deselectRowAtIndexPath(NSIndexPath{0, 1}, false);
    auto unselected = showDetailSegue();
    master()->prepareForSegue(unselected, table()->cellForRowAtIndexPath(NSIndexPath{0, 0}));
    EXPECT_EQ(editorOf(*unselected)->note, nullptr);
    EXPECT_EQ(editorOf(*unselected)->navigationItem()->leftBarButtonItem(), nullptr);
    EXPECT_FALSE(editorOf(*unselected)->navigationItem()->leftItemsSupplementBackButton());
}

TEST_F(ListActionsTest, OtherSeguesAreLeftAlone) {
    auto notes = addNotesNewestFirst({QStringLiteral("A")});
    auto segue = showDetailSegue(QStringLiteral("showSomethingElse"));
    master()->prepareForSegue(segue, notes[0]);
    EXPECT_EQ(editorOf(*segue)->note, nullptr);
    EXPECT_EQ(editorOf(*segue)->navigationItem()->leftBarButtonItem(), nullptr);
}

TEST_F(ListActionsTest, SelectingARowOpensItsNoteInTheEditor) {
    auto notes = addNotesNewestFirst({QStringLiteral("A"), QStringLiteral("B")});
    table()->userSelectRow(NSIndexPath{0, 1});
    drainMainQueue();
    auto navigation = objc_cast<UINavigationController>(splitView()->viewControllers().at(1));
    ASSERT_TRUE(navigation);
    auto editor = objc_cast<DetailViewController>(navigation->topViewController());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->note, notes[1]);
}

// MARK: - Neighbours

TEST_F(ListActionsTest, NeighboursFollowTheListOrder) {
    auto notes =
        addNotesNewestFirst({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    const auto& a = notes[0];
    const auto& b = notes[1];
    const auto& c = notes[2];
    const std::vector<
        std::tuple<std::shared_ptr<Note>, std::shared_ptr<Note>, std::shared_ptr<Note>>>
        cases = {
            {a, b, nullptr},
            {b, c, a},
            {c, nullptr, b},
        };
    for (const auto& [note, after, before] : cases) {
        EXPECT_EQ(master()->noteAfter(note), after) << qPrintable(*note->body());
        EXPECT_EQ(master()->noteBefore(note), before) << qPrintable(*note->body());
    }
}

TEST_F(ListActionsTest, NeighboursOfALoneOrFilteredOutNoteAreNone) {
    auto notes = addNotesNewestFirst({QStringLiteral("alone")});
    EXPECT_EQ(master()->noteAfter(notes[0]), nullptr);
    EXPECT_EQ(master()->noteBefore(notes[0]), nullptr);

    auto more = addNotesNewestFirst(
        {QStringLiteral("apple"), QStringLiteral("banana"), QStringLiteral("apricot")});
    QTest::keyClicks(master()->searchBar->lineEdit(), QStringLiteral("ap"));
    EXPECT_EQ(master()->noteAfter(more[1]), nullptr);
    EXPECT_EQ(master()->noteBefore(more[1]), nullptr);
    EXPECT_EQ(master()->noteAfter(more[0]), more[2]) << "skips the note the search hides";
    EXPECT_EQ(master()->noteBefore(more[2]), more[0]);
}

} // namespace

namespace {

// Every QObject alive in the application: the widgets' trees and the application's own children.
size_t liveObjects() {
    std::function<size_t(const QObject*)> count = [&](const QObject* object) -> size_t {
        size_t n = 1;
        for (const QObject* child : object->children())
            n += count(child);
        return n;
    };
    size_t total = count(qApp);
    for (const QWidget* top : QApplication::topLevelWidgets())
        total += count(top);
    return total;
}

// A long session of adding, typing, Done, deleting with the confirmation and searching leaves
// no widget or object behind: each cycle ends with what it started with.
TEST_F(ListActionsTest, RepeatedCyclesLeaveNoWidgetOrObjectBehind) {
    auto cycle = [this] {
        master()->insertNewObject(nullptr);
        MainQueue::drain();
        ASSERT_TRUE(currentDetail && currentDetail->note);
        currentDetail->note->setBody(QStringLiteral("a note to throw away"));
        currentDetail->doneTapped();
        MainQueue::drain();
        swipeDelete(0);
        ASSERT_TRUE(shownAlert());
        shownAlert()->tapActionWithTitle(QStringLiteral("Delete"));
        MainQueue::advance(1);
        QTest::keyClicks(master()->searchBar->lineEdit(), QStringLiteral("thr"));
        master()->searchBar->lineEdit()->clear();
        master()->searchBarCancelButtonClicked(*master()->searchBar);
        MainQueue::drain();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // The first cycle makes what lives for the whole run (the editor, the alert's style caches).
    cycle();
    const size_t widgets = QApplication::allWidgets().size();
    const size_t objects = liveObjects();
    for (int i = 0; i < 20; ++i)
        cycle();
    EXPECT_EQ(QApplication::allWidgets().size(), widgets);
    EXPECT_EQ(liveObjects(), objects);
    EXPECT_EQ(storedCount(), 0u);
    EXPECT_TRUE(rowTitles().empty());
}

} // namespace
