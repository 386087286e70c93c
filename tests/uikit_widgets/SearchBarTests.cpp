// The search bar tells its delegate about the user's own edits only.
#include "WidgetTestSupport.h"

#include <UIKit/UISearchBar.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

class RecordingSearchDelegate : public UISearchBarDelegate {
public:
    std::vector<QString> changes;
    int began = 0, cancelled = 0, searched = 0;
    void searchBarTextDidBeginEditing(UISearchBar&) override { ++began; }
    void searchBarTextDidChange(UISearchBar&, const NSString& text) override {
        changes.push_back(text);
    }
    void searchBarCancelButtonClicked(UISearchBar&) override { ++cancelled; }
    void searchBarSearchButtonClicked(UISearchBar&) override { ++searched; }
};

class SearchBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        bar = UISearchBar::initWithFrame(CGRectMake(0, 0, 320, 44));
        delegate = std::make_shared<RecordingSearchDelegate>();
        bar->setDelegate(delegate);
        showActive(bar->widget(), {320, 44});
    }
    QPushButton* cancelButton() const { return bar->widget()->findChild<QPushButton*>(); }

    std::shared_ptr<UISearchBar> bar;
    std::shared_ptr<RecordingSearchDelegate> delegate;
};

TEST_F(SearchBarTest, DelegateHearsTypingButNotTextSetByCode) {
    EXPECT_FALSE(bar->text()) << "no text until set or typed";
    EXPECT_EQ(bar->lineEdit()->placeholderText(), "Search");
    EXPECT_EQ(bar->lineEdit()->accessibleName(), "Search");

    QTest::keyClicks(bar->lineEdit(), QStringLiteral("ab"));
    EXPECT_EQ(delegate->changes, (std::vector<QString>{"a", "ab"}));
    EXPECT_EQ(bar->text(), "ab");

    bar->setText(QStringLiteral(""));
    bar->setText(QStringLiteral("from code"));
    EXPECT_EQ(delegate->changes.size(), 2u);
    EXPECT_EQ(bar->text(), "from code");

    bar->setText(std::nullopt);
    EXPECT_FALSE(bar->text());
    bar->setText(QStringLiteral(""));
    EXPECT_EQ(bar->text(), "") << "set and empty is not absent";

    QTest::keyClick(bar->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(delegate->changes.size(), 2u) << "nothing to delete, nothing changed";
}

TEST_F(SearchBarTest, FocusBeginsEditingAndResigningTakesItAway) {
    EXPECT_TRUE(bar->becomeFirstResponder());
    QApplication::processEvents();
    EXPECT_EQ(delegate->began, 1);
    EXPECT_TRUE(bar->isFirstResponder());

    EXPECT_TRUE(bar->resignFirstResponder());
    EXPECT_FALSE(bar->isFirstResponder());
}

TEST_F(SearchBarTest, ReturnIsTheSearchKey) {
    QTest::keyClicks(bar->lineEdit(), QStringLiteral("x"));
    QTest::keyClick(bar->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(delegate->searched, 1);
}

// The bar as a list's header: the keys typed after the search must reach the list, never a
// window with no focused control.
TEST(SearchBarOverAList, ResigningHandsTheKeyboardToTheListAndEscapeIsCancel) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* list = new QListWidget(&window);
    list->addItems({QStringLiteral("a"), QStringLiteral("b")});
    auto bar = UISearchBar::initWithFrame(CGRectMake(0, 0, 320, 44));
    auto delegate = std::make_shared<RecordingSearchDelegate>();
    bar->setDelegate(delegate);
    column->addWidget(bar->widget());
    column->addWidget(list);
    showActive(&window);

    bar->becomeFirstResponder();
    QTest::keyClicks(bar->lineEdit(), QStringLiteral("a"));
    bar->resignFirstResponder();
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(bar->text(), "a") << "giving up the keyboard keeps the text";

    list->setFocus();
    bar->resignFirstResponder();
    EXPECT_EQ(QApplication::focusWidget(), list) << "a bar without the keyboard moves nothing";

    bar->becomeFirstResponder();
    int shortcutFired = 0;
    auto* escapeShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(escapeShortcut, &QShortcut::activated, [&] { ++shortcutFired; });
    QTest::keyClick(bar->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(delegate->cancelled, 1) << "Escape in the field is its Cancel button";
    EXPECT_EQ(shortcutFired, 0);
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_EQ(delegate->cancelled, 1) << "only while the field has the keyboard";
}

TEST_F(SearchBarTest, CancelButtonShowsOnRequestAndReportsItsClick) {
    ASSERT_TRUE(cancelButton());
    EXPECT_FALSE(cancelButton()->isVisible());
    bar->setShowsCancelButton(true, false);
    EXPECT_TRUE(bar->showsCancelButton());
    EXPECT_TRUE(cancelButton()->isVisible());
    EXPECT_EQ(cancelButton()->text(), "Cancel");

    QTest::mouseClick(cancelButton(), Qt::LeftButton);
    EXPECT_EQ(delegate->cancelled, 1);

    bar->setShowsCancelButton(false);
    EXPECT_FALSE(cancelButton()->isVisible());
}

TEST_F(SearchBarTest, PositionAdjustmentIsALeftTextMargin) {
    bar->setSearchTextPositionAdjustment({10, 0});
    EXPECT_EQ(bar->lineEdit()->textMargins().left(), 10);
}

} // namespace
