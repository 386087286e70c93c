// The list's rows: newest first, filtered live by the search bar, following the store's changes.
#include "AppFixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace {

class ListContentsTest : public AppFixture {
protected:
    UISearchBar& searchBar() { return *master()->searchBar; }
    // Types into the search field as the user does; each keystroke reaches the list.
    void type(const QString& text) { QTest::keyClicks(searchBar().lineEdit(), text); }
    void search(const QString& text) {
        searchBar().lineEdit()->clear();
        master()->searchBarCancelButtonClicked(searchBar());
        type(text);
    }
    NSString cellText(NSInteger row) {
        auto cell = table()->cellForRowAtIndexPath(NSIndexPath{0, row});
        return cell ? cell->textLabel()->text() : QStringLiteral("<no cell>");
    }
    using Titles = std::vector<NSString>;
};

TEST_F(ListContentsTest, ShowsNotesNewestFirstByTheirFirstLine) {
    EXPECT_TRUE(rowTitles().empty());
    addNote(QStringLiteral("older\nsecond line"), NSDate(testClock().now() - 100));
    addNote(QStringLiteral("newest"), NSDate(testClock().now()));
    addNote(QStringLiteral("middle"), NSDate(testClock().now() - 50));
    save();
    drainMainQueue();
    EXPECT_EQ(rowTitles(), (Titles{"newest", "middle", "older"}));
    EXPECT_TRUE(master()->tableViewCanEditRowAtIndexPath(*table(), NSIndexPath{0, 2}));
}

TEST_F(ListContentsTest, SearchFiltersLiveIgnoringCaseAndAccents) {
    addNotesNewestFirst({QStringLiteral("Café au lait"), QStringLiteral("cafe menu"),
                         QStringLiteral("tea"), QStringLiteral("THE CAFÉ")});
    addNote(std::nullopt);
    save();
    drainMainQueue();

    type(QStringLiteral("CAFE"));
    EXPECT_EQ(rowTitles(), (Titles{"Café au lait", "cafe menu", "THE CAFÉ"}));
    type(QStringLiteral("x"));
    EXPECT_TRUE(rowTitles().empty()) << "no body contains the text";
}

TEST_F(ListContentsTest, SearchTextIsMatchedAsTypedCharacters) {
    addNotesNewestFirst({QStringLiteral("a  b"), QStringLiteral("a b"),
                         QStringLiteral("say \"hi\""), QStringLiteral("100% sure"),
                         QStringLiteral("this OR that"), QStringLiteral("back\\slash")});
    const std::vector<std::pair<QString, Titles>> cases = {
        {QStringLiteral("  "), {"a  b"}},        {QStringLiteral("\"hi\""), {"say \"hi\""}},
        {QStringLiteral("%"), {"100% sure"}},    {QStringLiteral("OR"), {"this OR that"}},
        {QStringLiteral("\\"), {"back\\slash"}}, {QStringLiteral("a' OR '1'='1"), {}},
    };
    for (const auto& [text, titles] : cases) {
        search(text);
        EXPECT_EQ(rowTitles(), titles) << qPrintable(text);
    }
}

TEST_F(ListContentsTest, ClearingTheSearchTextListsEveryNoteAndKeepsTheCancelButton) {
    addNotesNewestFirst({QStringLiteral("apple"), QStringLiteral("banana")});
    searchBar().becomeFirstResponder();
    master()->searchBarTextDidBeginEditing(searchBar());
    EXPECT_TRUE(searchBar().showsCancelButton());
    type(QStringLiteral("b"));
    EXPECT_EQ(rowTitles(), (Titles{"banana"}));

    QTest::keyClick(searchBar().lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(rowTitles(), (Titles{"apple", "banana"}));
    EXPECT_TRUE(searchBar().showsCancelButton());
    EXPECT_TRUE(searchBar().isFirstResponder());
}

TEST_F(ListContentsTest, CancelClearsTheSearchAndListsEveryNote) {
    addNotesNewestFirst({QStringLiteral("apple"), QStringLiteral("banana")});
    searchBar().becomeFirstResponder();
    master()->searchBarTextDidBeginEditing(searchBar());
    type(QStringLiteral("app"));

    master()->searchBarCancelButtonClicked(searchBar());

    EXPECT_EQ(searchBar().text(), QStringLiteral(""));
    EXPECT_FALSE(searchBar().showsCancelButton());
    EXPECT_FALSE(searchBar().isFirstResponder());
    EXPECT_EQ(rowTitles(), (Titles{"apple", "banana"}));
}

TEST_F(ListContentsTest, SearchKeyKeepsAFilterButCancelsAnEmptySearch) {
    addNotesNewestFirst({QStringLiteral("apple"), QStringLiteral("banana")});
    searchBar().becomeFirstResponder();
    master()->searchBarTextDidBeginEditing(searchBar());
    type(QStringLiteral("ban"));

    master()->searchBarSearchButtonClicked(searchBar());
    EXPECT_FALSE(searchBar().isFirstResponder());
    EXPECT_TRUE(searchBar().showsCancelButton());
    EXPECT_EQ(rowTitles(), (Titles{"banana"}));

    searchBar().becomeFirstResponder();
    searchBar().lineEdit()->clear();
    master()->searchBarSearchButtonClicked(searchBar());
    EXPECT_FALSE(searchBar().isFirstResponder());
    EXPECT_FALSE(searchBar().showsCancelButton());
    EXPECT_EQ(searchBar().text(), QStringLiteral(""));
    EXPECT_EQ(rowTitles(), (Titles{"apple", "banana"}));
}

// The keys themselves: after Return or Escape in the field the list holds the keyboard, so the
// arrows and letters typed next are not dropped.
TEST_F(ListContentsTest, ReturnAndEscapeInTheFieldLeaveTheKeyboardWithTheList) {
    addNotesNewestFirst({QStringLiteral("apple"), QStringLiteral("banana")});
    QApplication::setActiveWindow(window->widget());
    QWidget* list = table()->itemView();
    struct Case {
        const char* name;
        Qt::Key key;
        NSString textAfter;
        bool cancelShown;
        Titles rows;
    } cases[] = {
        {"Return keeps the filter", Qt::Key_Return, "ban", true, {"banana"}},
        {"Enter keeps the filter", Qt::Key_Enter, "ban", true, {"banana"}},
        {"Escape cancels", Qt::Key_Escape, "", false, {"apple", "banana"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        search(QString());
        searchBar().becomeFirstResponder();
        QApplication::processEvents();
        type(QStringLiteral("ban"));
        QTest::keyClick(searchBar().lineEdit(), c.key);
        EXPECT_EQ(QApplication::focusWidget(), list);
        EXPECT_EQ(searchBar().text(), c.textAfter);
        EXPECT_EQ(searchBar().showsCancelButton(), c.cancelShown);
        EXPECT_EQ(rowTitles(), c.rows);
    }
}

TEST_F(ListContentsTest, ANewNoteComesInAtTheTopWithAnEmptyTitle) {
    addNotesNewestFirst({QStringLiteral("first"), QStringLiteral("second")});
    testClock().advance(1);
    createNote();
    drainMainQueue();
    EXPECT_EQ(rowTitles(), (Titles{"", "first", "second"}));
}

TEST_F(ListContentsTest, AnEditedNoteMovesToTheTopShowingItsNewFirstLine) {
    auto notes =
        addNotesNewestFirst({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    testClock().advance(1);
    notes[2]->setBody(QStringLiteral("C edited\nmore"));
    notes[2]->setModified(NSDate::date());
    drainMainQueue();
    EXPECT_EQ(rowTitles(), (Titles{"C edited", "A", "B"}));
    EXPECT_EQ(cellText(0), QStringLiteral("C edited"));
}

TEST_F(ListContentsTest, ANoteEditedOffScreenStillMovesToTheTop) {
    std::vector<NSString> bodies;
    for (int i = 0; i < 200; ++i)
        bodies.push_back(QStringLiteral("note %1").arg(i));
    auto notes = addNotesNewestFirst(bodies);
    ASSERT_FALSE(table()->cellForRowAtIndexPath(NSIndexPath{0, 199}))
        << "the oldest row must be off screen";
    const NSString shownFirst = cellText(0);

    testClock().advance(1);
    notes[199]->setBody(QStringLiteral("the oldest, edited"));
    notes[199]->setModified(NSDate::date());
    drainMainQueue();

    const auto titles = rowTitles();
    ASSERT_EQ(titles.size(), 200u);
    EXPECT_EQ(titles[0], QStringLiteral("the oldest, edited"));
    EXPECT_EQ(titles[1], shownFirst);
}

TEST_F(ListContentsTest, AnUpdatedNoteOnScreenChangesItsCellAtOnce) {
    auto notes = addNotesNewestFirst({QStringLiteral("A"), QStringLiteral("B")});
    notes[1]->setBody(QStringLiteral("B changed"));
    drainMainQueue();
    EXPECT_EQ(cellText(1), QStringLiteral("B changed"));
    EXPECT_EQ(rowTitles(), (Titles{"A", "B changed"}));
}

TEST_F(ListContentsTest, WhileSearchingNotesLeaveAndEnterAsTheirTextChanges) {
    auto notes = addNotesNewestFirst(
        {QStringLiteral("apple pie"), QStringLiteral("banana"), QStringLiteral("apple juice")});
    type(QStringLiteral("apple"));
    ASSERT_EQ(rowTitles(), (Titles{"apple pie", "apple juice"}));

    notes[0]->setBody(QStringLiteral("cherry pie"));
    notes[1]->setBody(QStringLiteral("banana apple"));
    drainMainQueue();
    EXPECT_EQ(rowTitles(), (Titles{"banana apple", "apple juice"}));
}

TEST_F(ListContentsTest, DeletingTheOnlyNoteEmptiesTheList) {
    auto notes = addNotesNewestFirst({QStringLiteral("only")});
    sharedContext->deleteObject(notes[0]);
    drainMainQueue();
    EXPECT_TRUE(rowTitles().empty());
    EXPECT_EQ(master()->numberOfSectionsInTableView(*table()), 0);
}

} // namespace
