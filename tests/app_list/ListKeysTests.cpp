// The list's keys as a desktop user meets them: letters typed in the list search every note,
// Return opens a note into its editor, and in one column the arrows browse the list.
#include "AppFixture.h"
#include "DetailViewController.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

namespace {

class ListKeysTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        notes = addNotesNewestFirst({QStringLiteral("hotel note 097"), QStringLiteral("apple pie"),
                                     QStringLiteral("Books to read"),
                                     QStringLiteral("Hotel note 007")});
        QApplication::setActiveWindow(window->widget());
    }
    QAbstractItemView* list() const { return table()->itemView(); }
    // Each key goes where the keyboard is at that moment, as a person's keys do.
    void typeAsUser(const QString& text) {
        for (const QChar c : text) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused) << "the keyboard went nowhere before " << qPrintable(QString(c));
            QTest::keyClick(focused, c.toLatin1());
            drainMainQueue();
        }
    }
    void key(Qt::Key k) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        QTest::keyClick(focused, k);
        drainMainQueue();
        QApplication::processEvents();
    }
    void resize(int width) {
        window->widget()->resize(width, 740);
        QApplication::processEvents();
        drainMainQueue();
    }
    QPlainTextEdit* shownText() const {
        return currentDetail ? currentDetail->bodyTextView.lock()->editor() : nullptr;
    }
    std::vector<std::shared_ptr<Note>> notes;
};

TEST_F(ListKeysTest, LettersTypedInTheListAllShowInTheSearchFieldAndSearchEveryNote) {
    table()->userSelectRow(NSIndexPath{0, 2});
    drainMainQueue();
    ASSERT_EQ(currentDetail->note, notes[2]);
    list()->setFocus();

    typeAsUser(QStringLiteral("hotel note 097"));
    EXPECT_EQ(master()->searchBar->text(), QStringLiteral("hotel note 097"));
    EXPECT_EQ(QApplication::focusWidget(), master()->searchBar->lineEdit());
    EXPECT_EQ(rowTitles(), std::vector<NSString>{QStringLiteral("hotel note 097")});
    EXPECT_EQ(currentDetail->note, notes[2]) << "typing opened nothing";
}

TEST_F(ListKeysTest, ReturnOnTheOpenRowPutsTheCaretAtTheEndOfItsNote) {
    table()->userSelectRow(NSIndexPath{0, 1});
    drainMainQueue();
    list()->setFocus();
    key(Qt::Key_Return);
    ASSERT_EQ(currentDetail->note, notes[1]);
    EXPECT_EQ(QApplication::focusWidget(), shownText());
    EXPECT_EQ(currentDetail->bodyTextView.lock()->selectedRange(),
              NSMakeRange(NSUInteger(QStringLiteral("apple pie").size()), 0));
}

TEST_F(ListKeysTest, InOneColumnTheShownColumnHasTheKeyboardAndTheArrowsBrowse) {
    resize(500);
    ASSERT_TRUE(splitView()->isCollapsed());
    auto column = objc_cast<UINavigationController>(splitView()->viewControllers().front());
    ASSERT_TRUE(column);
    // The empty editor of the start stands over the list: Back.
    column->popToRootViewControllerAnimated(false);
    drainMainQueue();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), list());
    list()->setCurrentIndex(list()->model()->index(0, 0));

    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(column->topViewController(), master()) << "the arrows open nothing";
    EXPECT_EQ(table()->indexPathForSelectedRow(), (NSIndexPath{0, 2}));

    key(Qt::Key_Return);
    ASSERT_NE(column->topViewController(), master()) << "Return opens the note";
    EXPECT_EQ(currentDetail->note, notes[2]);
    EXPECT_EQ(QApplication::focusWidget(), shownText());
    EXPECT_EQ(currentDetail->bodyTextView.lock()->selectedRange(),
              NSMakeRange(NSUInteger(QStringLiteral("Books to read").size()), 0));
    typeAsUser(QStringLiteral("zz"));
    EXPECT_EQ(notes[2]->body(), QStringLiteral("Books to readzz")) << "typed keys are kept";

    column->popViewControllerAnimated(false);
    drainMainQueue();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), list()) << "after Back the list has the keyboard";
    EXPECT_EQ(list()->currentIndex().row(), 0) << "on the note just left, now at the top";
    key(Qt::Key_Down);
    EXPECT_EQ(column->topViewController(), master());
    EXPECT_EQ(list()->currentIndex().row(), 1);
}

} // namespace
