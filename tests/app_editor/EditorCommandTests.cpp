// The editor's commands: the toolbar, deleting with a confirmation and moving on, stepping to
// the neighbouring notes, and resizing the text by pinching.
#include "EditorHarness.h"

#include <Foundation/NSUserDefaults.h>

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <cmath>
#include <limits>

namespace {

float storedFontSize() {
    return NSUserDefaults::standardUserDefaults().floatForKey("noteFontSize");
}

} // namespace

// Three notes in the list, newest first: "alpha", "beta", "gamma".
class EditorCommandTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        notes = addNotesNewestFirst({"alpha", "beta apple", "gamma apple"});
        ASSERT_EQ(rows(), notes);
    }

    // Taps the delete button and answers the confirmation, then lets the main queue run.
    void deleteAndAnswer(DetailViewController& editor, const NSString& answer) {
        editor.deleteTapped();
        auto alert = objc_cast<UIAlertController>(editor.presentedViewController());
        ASSERT_TRUE(alert);
        alert->tapActionWithTitle(answer);
        // The alert goes away first; its handler runs when it has.
        MainQueue::advance(UIViewController::animationDuration);
        drainMainQueue();
    }

    // Types a search text into the list's search bar, as the user filters the list.
    void search(const QString& text) {
        QTest::keyClicks(master()->searchBar->lineEdit(), text);
        drainMainQueue();
    }

    std::vector<std::shared_ptr<Note>> notes;
};

// MARK: - Toolbar

TEST_F(EditorCommandTest, ToolbarReadsPreviousDeleteShareNextSpreadByOneFlexibleSpace) {
    auto editor = openEditor(notes[1]);
    ASSERT_TRUE(editor);
    const auto& items = editor->toolbarItems();
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0]->title(), QString::fromUtf8("❮"));
    EXPECT_EQ(items[0]->style(), UIBarButtonItemStyle::Plain);
    EXPECT_EQ(items[2]->systemItem(), UIBarButtonSystemItem::Trash);
    EXPECT_EQ(items[4], editor->shareButton());
    EXPECT_EQ(items[4]->systemItem(), UIBarButtonSystemItem::Action);
    EXPECT_EQ(items[6]->title(), QString::fromUtf8("❯"));
    EXPECT_EQ(items[6]->style(), UIBarButtonItemStyle::Plain);
    EXPECT_TRUE(items[1]->isFlexibleSpace());
    EXPECT_EQ(items[3], items[1]);
    EXPECT_EQ(items[5], items[1]);

    items[6]->sendAction();
    EXPECT_EQ(editor->note, notes[2]);
    items[0]->sendAction();
    EXPECT_EQ(editor->note, notes[1]);
    items[2]->sendAction();
    EXPECT_TRUE(objc_cast<UIAlertController>(editor->presentedViewController()));
}

TEST_F(EditorCommandTest, BarsAreStyledToolbarInAccentColourWithoutHairline) {
    auto editor = openEditor(notes[0]);
    ASSERT_TRUE(editor);
    auto navigation = editor->navigationController();
    ASSERT_TRUE(navigation);
    EXPECT_FALSE(navigation->isToolbarHidden());
    auto toolbar = navigation->toolbar();
    ASSERT_TRUE(toolbar);
    EXPECT_FALSE(toolbar->isTranslucent());
    EXPECT_FALSE(toolbar->showsShadow());
    ASSERT_TRUE(toolbar->tintColor());
    EXPECT_EQ(toolbar->tintColor()->qColor(), accentColor()->qColor());
    // The navigation bar gets its accent line from the editor's layout passes.
    EXPECT_TRUE(navigation->navigationBar()->viewWithTag(123));
}

// MARK: - Delete

TEST_F(EditorCommandTest, DeleteWithoutNoteAsksNothing) {
    auto editor = openEditor(nullptr);
    ASSERT_TRUE(editor);
    editor->deleteTapped();
    EXPECT_FALSE(editor->presentedViewController());
}

TEST_F(EditorCommandTest, DeleteAsksFirstAndCancelChangesNothing) {
    auto editor = openEditor(notes[1]);
    ASSERT_TRUE(editor);
    editor->deleteTapped();
    auto alert = objc_cast<UIAlertController>(editor->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Delete Note?");
    EXPECT_EQ(alert->message(), std::optional<NSString>("This note will be permanently deleted!"));
    EXPECT_EQ(alert->preferredStyle(), UIAlertControllerStyle::Alert);
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title(), "Delete");
    EXPECT_EQ(alert->actions()[0]->style(), UIAlertActionStyle::Destructive);
    EXPECT_EQ(alert->actions()[1]->title(), "Cancel");
    EXPECT_EQ(alert->actions()[1]->style(), UIAlertActionStyle::Cancel);

    alert->tapActionWithTitle("Cancel");
    drainMainQueue();
    EXPECT_EQ(editor->note, notes[1]);
    EXPECT_EQ(textView(*editor)->text(), "beta apple");
    EXPECT_FALSE(notes[1]->isDeleted());
    EXPECT_FALSE(sharedContext->hasChanges());
    EXPECT_EQ(rows(), notes);
}

TEST_F(EditorCommandTest, ConfirmedDeleteWaitsForTheNextTurnAndTheStoreForTheIdleSave) {
    auto editor = openEditor(notes[1]);
    ASSERT_TRUE(editor);
    editor->deleteTapped();
    auto alert = objc_cast<UIAlertController>(editor->presentedViewController());
    ASSERT_TRUE(alert);
    auto confirm = alert->actions().at(0);
    ASSERT_TRUE(confirm->handler());
    confirm->handler()(confirm);
    EXPECT_EQ(editor->note, notes[1]);
    EXPECT_FALSE(notes[1]->isDeleted());

    drainMainQueue();
    EXPECT_TRUE(notes[1]->isDeleted());
    EXPECT_EQ(editor->note, notes[2]);
    EXPECT_EQ(rows(), (std::vector{notes[0], notes[2]}));
    EXPECT_TRUE(sharedContext->hasChanges()) << "the deletion waits for the next save point";
    EXPECT_EQ(storedBodies(),
              (std::vector<std::optional<NSString>>{"alpha", "beta apple", "gamma apple"}));

    MainQueue::advance(idleSaveDelay);
    EXPECT_FALSE(sharedContext->hasChanges());
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{"alpha", "gamma apple"}));
}

struct DeleteCase {
    const char* name;
    size_t deleted; // row of the deleted note
    size_t shown;   // row (before the delete) of the note shown after it
};
void PrintTo(const DeleteCase& c, std::ostream* os) {
    *os << c.name;
}

class EditorDeleteTest : public EditorCommandTest,
                         public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(EditorDeleteTest, MovesToTheNeighbourAfterDeleting) {
    auto editor = openEditor(notes[GetParam().deleted]);
    ASSERT_TRUE(editor);
    deleteAndAnswer(*editor, "Delete");
    EXPECT_TRUE(notes[GetParam().deleted]->isDeleted());
    EXPECT_EQ(editor->note, notes[GetParam().shown]);
    EXPECT_EQ(textView(*editor)->text(), notes[GetParam().shown]->body());
}

INSTANTIATE_TEST_SUITE_P(Rows, EditorDeleteTest,
                         ::testing::Values(DeleteCase{"Top", 0, 1}, DeleteCase{"Middle", 1, 2},
                                           DeleteCase{"Bottom", 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorCommandTest, DeletingTheOnlyNoteClearsTheEditor) {
    for (size_t row : {1u, 2u})
        sharedContext->deleteObject(notes[row]);
    save();
    drainMainQueue();
    ASSERT_EQ(rows(), std::vector{notes[0]});

    auto editor = openEditor(notes[0]);
    ASSERT_TRUE(editor);
    deleteAndAnswer(*editor, "Delete");
    EXPECT_FALSE(editor->note);
    EXPECT_EQ(textView(*editor)->text(), "");
    EXPECT_EQ(editor->title(), "");
    EXPECT_TRUE(textView(*editor)->isUserInteractionEnabled()) << "empty, as at start";
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{"alpha"}));
    MainQueue::advance(idleSaveDelay);
    EXPECT_TRUE(storedBodies().empty());
}

TEST_F(EditorCommandTest, WithoutListTheDeleteClearsTheEditor) {
    auto editor = openEditor(notes[0]);
    ASSERT_TRUE(editor);
    currentMaster.reset();
    deleteAndAnswer(*editor, "Delete");
    EXPECT_TRUE(notes[0]->isDeleted());
    EXPECT_FALSE(editor->note);
    EXPECT_EQ(textView(*editor)->text(), "");
}

TEST_F(EditorCommandTest, WithASearchTextNeighboursComeFromTheMatchingRows) {
    search("apple");
    ASSERT_EQ(rows(), (std::vector{notes[1], notes[2]}));

    auto editor = openEditor(notes[1]);
    ASSERT_TRUE(editor);
    editor->prevTapped(); // "alpha" is above it in the whole list, but filtered out
    EXPECT_EQ(editor->note, notes[1]);

    deleteAndAnswer(*editor, "Delete");
    EXPECT_EQ(editor->note, notes[2]);
}

TEST_F(EditorCommandTest, DeletingANoteOutsideTheSearchClearsTheEditor) {
    search("apple");
    auto editor = openEditor(notes[0]); // "alpha" does not match
    ASSERT_TRUE(editor);
    deleteAndAnswer(*editor, "Delete");
    EXPECT_TRUE(notes[0]->isDeleted());
    EXPECT_FALSE(editor->note);
    EXPECT_EQ(textView(*editor)->text(), "");
}

TEST_F(EditorCommandTest, ClearingAfterADeleteGoesThroughTheLatestEditor) {
    search("alpha");
    auto earlier = openEditor(notes[0]);
    ASSERT_TRUE(earlier);
    auto latest = openEditor(notes[2]);
    ASSERT_TRUE(latest);

    earlier->deleteCurrentNote();
    EXPECT_TRUE(notes[0]->isDeleted());
    EXPECT_FALSE(earlier->note);
    EXPECT_FALSE(latest->note);
    EXPECT_EQ(textView(*latest)->text(), "");
}

// MARK: - Previous and next

TEST_F(EditorCommandTest, StepsThroughTheListAndStopsAtItsEnds) {
    auto editor = openEditor(notes[0]);
    ASSERT_TRUE(editor);
    editor->prevTapped();
    EXPECT_EQ(editor->note, notes[0]);

    editor->ffwdTapped();
    EXPECT_EQ(editor->note, notes[1]);
    EXPECT_EQ(textView(*editor)->text(), "beta apple");
    editor->ffwdTapped();
    EXPECT_EQ(editor->note, notes[2]);
    editor->ffwdTapped();
    EXPECT_EQ(editor->note, notes[2]);
    EXPECT_EQ(textView(*editor)->text(), "gamma apple");

    editor->prevTapped();
    EXPECT_EQ(editor->note, notes[1]);
    EXPECT_FALSE(sharedContext->hasChanges());
}

// MARK: - The highlighted row

// What moves the editor to another note, and which of the three notes it then shows (-1: none).
struct ShownNoteCase {
    const char* name;
    int opened;
    std::function<void(EditorCommandTest&, DetailViewController&)> act;
    int shown; // -1: a note that did not exist before; -2: none
};

void PrintTo(const ShownNoteCase& c, std::ostream* os) {
    *os << c.name;
}

class HighlightTest : public EditorCommandTest,
                      public ::testing::WithParamInterface<ShownNoteCase> {
public:
    void deleteShown(DetailViewController& editor) {
        deleteAndAnswer(editor, QStringLiteral("Delete"));
    }
    void keyInTheList(Qt::Key key) { QTest::keyClick(master()->tableView()->itemView(), key); }
};

// The list highlights the row of the note the editor shows, or none, and the Delete key asks
// about that note only.
TEST_P(HighlightTest, TheHighlightedRowIsTheNoteShownAndTheDeleteKeyActsOnIt) {
    const ShownNoteCase& c = GetParam();
    auto editor = openEditor(c.opened >= 0 ? notes[size_t(c.opened)] : nullptr);
    ASSERT_TRUE(editor);
    c.act(*this, *editor);
    drainMainQueue();
    // A row chosen in the list opens in an editor of its own.
    editor = currentDetail;
    ASSERT_TRUE(editor);
    if (c.shown >= 0) {
        EXPECT_EQ(editor->note, notes[size_t(c.shown)]);
    } else if (c.shown == -1) {
        EXPECT_TRUE(editor->note) << "a new note";
    } else {
        EXPECT_FALSE(editor->note);
    }

    auto table = master()->tableView();
    const auto highlighted = table->indexPathForSelectedRow();
    if (!editor->note) {
        EXPECT_FALSE(highlighted) << "no note shown, no row highlighted";
    } else {
        ASSERT_TRUE(highlighted);
        EXPECT_EQ(rows().at(size_t(highlighted->row)), editor->note);
    }

    QTest::keyClick(table->itemView(), Qt::Key_Delete);
    auto alert = objc_cast<UIAlertController>(master()->presentedViewController());
    if (!editor->note || editor->note->body()->isEmpty()) {
        EXPECT_FALSE(alert);
        return;
    }
    ASSERT_TRUE(alert) << "the Delete key asks first";
    EXPECT_EQ(alert->message(), editor->note->noteTitle());
    alert->tapActionWithTitle(QStringLiteral("Cancel"));
    MainQueue::advance(UIViewController::animationDuration);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, HighlightTest,
    ::testing::Values(
        ShownNoteCase{"Opened", 1, [](EditorCommandTest&, DetailViewController&) {}, 1},
        ShownNoteCase{"Next", 0,
                      [](EditorCommandTest&, DetailViewController& e) { e.ffwdTapped(); }, 1},
        ShownNoteCase{"Previous", 2,
                      [](EditorCommandTest&, DetailViewController& e) { e.prevTapped(); }, 1},
        ShownNoteCase{"TwiceNext", 0,
                      [](EditorCommandTest&, DetailViewController& e) {
                          e.ffwdTapped();
                          e.ffwdTapped();
                      },
                      2},
        ShownNoteCase{"DeletedMovesToTheNext", 0,
                      [](EditorCommandTest& t, DetailViewController& e) {
                          static_cast<HighlightTest&>(t).deleteShown(e);
                      },
                      1},
        ShownNoteCase{"DeletedLastMovesToThePrevious", 2,
                      [](EditorCommandTest& t, DetailViewController& e) {
                          static_cast<HighlightTest&>(t).deleteShown(e);
                      },
                      1},
        ShownNoteCase{"DownKeyInTheList", 0,
                      [](EditorCommandTest& t, DetailViewController&) {
                          static_cast<HighlightTest&>(t).keyInTheList(Qt::Key_Down);
                      },
                      1},
        ShownNoteCase{"UpKeyInTheList", 2,
                      [](EditorCommandTest& t, DetailViewController&) {
                          static_cast<HighlightTest&>(t).keyInTheList(Qt::Key_Up);
                      },
                      1},
        ShownNoteCase{"Added", 1,
                      [](EditorCommandTest&, DetailViewController& e) { e.addTapped(); }, -1},
        ShownNoteCase{"Cleared", 1,
                      [](EditorCommandTest&, DetailViewController& e) { e.clearNote(); }, -2}),
    [](const auto& info) { return std::string(info.param.name); });

// MARK: - Pinch

struct PinchCase {
    const char* name;
    float startSize;
    CGFloat velocity;
    CGFloat expectedSize;
};
void PrintTo(const PinchCase& c, std::ostream* os) {
    *os << c.startSize << " pt, velocity " << c.velocity << " -> " << c.expectedSize << " pt";
}

class EditorPinchTest : public EditorTest, public ::testing::WithParamInterface<PinchCase> {};

TEST_P(EditorPinchTest, OnePointPerFastEnoughMessageWithinTheBounds) {
    NSUserDefaults::standardUserDefaults().setFloatForKey(GetParam().startSize, "noteFontSize");
    auto editor = openEditor(addNote("text"));
    ASSERT_TRUE(editor);
    auto recognizer = pinch(*editor);
    ASSERT_TRUE(recognizer);

    recognizer->sendPinch(GetParam().velocity);
    EXPECT_DOUBLE_EQ(textView(*editor)->font()->pointSize(), GetParam().expectedSize);
    EXPECT_FLOAT_EQ(storedFontSize(), static_cast<float>(GetParam().expectedSize));
}

INSTANTIATE_TEST_SUITE_P(Velocities, EditorPinchTest,
                         ::testing::Values(PinchCase{"AtThresholdOut", 20, 2.5, 20},
                                           PinchCase{"AtThresholdIn", 20, -2.5, 20},
                                           PinchCase{"SlowOut", 20, 1.0, 20},
                                           PinchCase{"NotANumber", 20, std::nan(""), 20},
                                           PinchCase{"FastOut", 20, 2.6, 21},
                                           PinchCase{"FastIn", 20, -2.6, 19},
                                           PinchCase{"OutAtLargest", 150, 3.0, 150},
                                           PinchCase{"InAtSmallest", 16, -3.0, 16},
                                           PinchCase{"InFromBelowSmallest", 10, -3.0, 16},
                                           PinchCase{"OutFromAboveLargest", 200, 3.0, 150},
                                           PinchCase{"InFromAboveLargest", 200, -3.0, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, PinchAtABoundStillStoresTheSize) {
    for (auto [bound, velocity] : {std::pair{150.0f, 3.0}, std::pair{16.0f, -3.0}}) {
        NSUserDefaults::standardUserDefaults().setFloatForKey(bound, "noteFontSize");
        auto editor = openEditor(addNote("text"));
        ASSERT_TRUE(editor);
        NSUserDefaults::standardUserDefaults().removeObjectForKey("noteFontSize");
        pinch(*editor)->sendPinch(velocity);
        EXPECT_DOUBLE_EQ(textView(*editor)->font()->pointSize(), bound);
        EXPECT_EQ(NSUserDefaults::standardUserDefaults().objectForKey("noteFontSize"),
                  std::optional<NSPropertyValue>(bound));
    }
}

TEST_F(EditorTest, TenFastMessagesGrowTheTextByTenPoints) {
    auto editor = openEditor(addNote("text"));
    ASSERT_TRUE(editor);
    ASSERT_DOUBLE_EQ(textView(*editor)->font()->pointSize(), 16.0);
    auto recognizer = pinch(*editor);
    ASSERT_TRUE(recognizer);

    recognizer->sendPinch(4.0, UIGestureRecognizerState::Began);
    for (int i = 0; i < 8; ++i)
        recognizer->sendPinch(4.0, UIGestureRecognizerState::Changed);
    recognizer->sendPinch(4.0, UIGestureRecognizerState::Ended);
    EXPECT_DOUBLE_EQ(textView(*editor)->font()->pointSize(), 26.0);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().objectForKey("noteFontSize"),
              std::optional<NSPropertyValue>(26.0f));
}

TEST_F(EditorTest, CtrlPlusAndMinusResizeTheTextAndTheNextEditorKeepsIt) {
    auto editor = openEditor(addNote("text"));
    ASSERT_TRUE(editor);
    QWidget* widget = textView(*editor)->editor();

    QTest::keyClick(widget, Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(widget, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(textView(*editor)->font()->pointSize(), 18.0);
    QTest::keyClick(widget, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(textView(*editor)->font()->pointSize(), 17.0);
    EXPECT_EQ(textView(*editor)->text(), "text"); // the keys zoom, they do not type

    auto next = openEditor(addNote("other"));
    ASSERT_TRUE(next);
    EXPECT_DOUBLE_EQ(textView(*next)->font()->pointSize(), 17.0);
}
