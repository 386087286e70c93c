// What screen readers and keyboard users meet: every control named for what it does, the texts
// on screen as written, and every button reached with Tab.
#include "AppFixture.h"
#include "DetailViewController.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <map>
#include <set>

namespace {

class AccessibilityTest : public AppFixture {
protected:
    void openNote() {
        addNotesNewestFirst({QStringLiteral("Groceries"), QStringLiteral("Books")});
        table()->userSelectRow(NSIndexPath{0, 0});
        drainMainQueue();
        QApplication::processEvents();
    }
    std::vector<QAbstractButton*> shownButtons() const {
        std::vector<QAbstractButton*> shown;
        for (auto* button : window->widget()->findChildren<QAbstractButton*>())
            if (button->isVisible()) shown.push_back(button);
        return shown;
    }
};

TEST_F(AccessibilityTest, EachControlIsNamedForWhatItDoesWhileItShowsItsOwnText) {
    openNote();
    std::map<QString, QString> shownAs; // accessible name: the text on the button
    for (auto* button : shownButtons()) {
        const QString name = button->accessibleName();
        EXPECT_FALSE(shownAs.count(name)) << "two buttons are called " << qPrintable(name);
        EXPECT_TRUE(name.contains(QRegularExpression(QStringLiteral("\\p{L}{2}"))))
            << "a name in words, not \"" << qPrintable(name) << '"';
        shownAs[name] = button->text();
    }
    const std::map<QString, QString> expected = {
        {"Settings", "\u2699\uFE0F"},
        {"New Note", "+"},
        {"Show or Hide Sidebar", "Sidebar"},
        {"Add Note", "+"},
        {"Previous Note", "❮"},
        {"Delete Note", "Delete"},
        {"Share", "Share"},
        {"Next Note", "❯"},
    };
    for (const auto& [name, text] : expected)
        EXPECT_EQ(shownAs[name], text) << qPrintable(name);

    EXPECT_EQ(currentDetail->bodyTextView.lock()->editor()->accessibleName(), "Note Text");
    EXPECT_EQ(master()->navigationItem()->titleView()->widget()->accessibleName(),
              "Developer Page");
}

TEST_F(AccessibilityTest, TabReachesEveryButtonAndCtrlTabLeavesTheText) {
    openNote();
    QApplication::setActiveWindow(window->widget());
    table()->itemView()->setFocus();
    std::set<QString> reached;
    for (int step = 0; step < 40; ++step) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused) << "the keyboard went nowhere after " << step << " steps";
        reached.insert(focused->accessibleName());
        // Tab types into the note; Ctrl+Tab leaves it.
        const bool inText = qobject_cast<QPlainTextEdit*>(focused);
        QTest::keyClick(focused, Qt::Key_Tab, inText ? Qt::ControlModifier : Qt::NoModifier);
        drainMainQueue();
        QApplication::processEvents();
    }
    for (auto* button : shownButtons())
        EXPECT_TRUE(reached.count(button->accessibleName()))
            << qPrintable(button->accessibleName()) << " is never reached";
    EXPECT_TRUE(reached.count(QStringLiteral("Note Text")));
    EXPECT_EQ(currentDetail->note->body(), QStringLiteral("Groceries")) << "no Tab typed";
}

} // namespace
