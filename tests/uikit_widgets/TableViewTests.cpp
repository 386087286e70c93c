// The table as the user and the application meet it: cells only for rows on screen, selection,
// the three ways to delete a row, header and inset, and the table view controller.
#include "WidgetTestSupport.h"

#include <UIKit/UISearchBar.h>
#include <UIKit/UITableViewAdapter.h>

#include <QAccessible>
#include <QContextMenuEvent>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class TypedText : public UISearchBarDelegate {
public:
    std::vector<QString> changes;
    void searchBarTextDidChange(UISearchBar&, const NSString& text) override {
        changes.push_back(text);
    }
};

std::vector<QString> titles(int count) {
    std::vector<QString> rows;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        rows.push_back(QStringLiteral("Row %1").arg(i));
    return rows;
}

class TableFixture : public ::testing::Test {
protected:
    void SetUp() override {
        source = std::make_shared<StringsDataSource>();
        source->sections = {titles(20)};
        table = makeTable(source, &cellsMade);
        showActive(table->widget());
    }
    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(table->itemView()); }
    QPoint centreOf(int row) const {
        return view()->visualRect(view()->model()->index(row, 0)).center();
    }

    std::shared_ptr<StringsDataSource> source;
    std::shared_ptr<UITableView> table;
    int cellsMade = 0;
};

TEST(TableCells, HundredThousandRowsAskOnlyForTheRowsOnScreen) {
    auto source = std::make_shared<StringsDataSource>();
    source->sections = {titles(100000)};
    int cellsMade = 0;
    auto table = makeTable(source, &cellsMade);
    showActive(table->widget(), {320, 600});

    const int onScreen = 600 / UITableView::Adapter::rowHeight + 1;
    EXPECT_GT(source->cellRequests, 0);
    EXPECT_LE(source->cellRequests, onScreen + 1);
    EXPECT_EQ(table->indexPathsForVisibleRows().size(), size_t(onScreen));
    ASSERT_TRUE(table->cellForRowAtIndexPath(at(0, 0)));
    EXPECT_EQ(table->cellForRowAtIndexPath(at(0, 0))->textLabel()->text(), "Row 0");
    EXPECT_FALSE(table->cellForRowAtIndexPath(at(0, 99999))) << "a row off screen has no cell";

    // Reading an off-screen row through the model (accessibility, keyboard search) asks nothing.
    const int before = source->cellRequests;
    QAbstractItemModel* model = table->itemView()->model();
    EXPECT_FALSE(model->data(model->index(70000, 0), Qt::DisplayRole).isValid());
    EXPECT_EQ(source->cellRequests, before);

    table->itemView()->verticalScrollBar()->setValue(50000 * UITableView::Adapter::rowHeight);
    table->widget()->grab();
    EXPECT_LE(source->cellRequests, 2 * (onScreen + 1));
    EXPECT_FALSE(table->cellForRowAtIndexPath(at(0, 0))) << "row 0 left the screen";
    ASSERT_TRUE(table->cellForRowAtIndexPath(at(0, 50001)));
    EXPECT_EQ(table->cellForRowAtIndexPath(at(0, 50001))->textLabel()->text(), "Row 50001");
    EXPECT_LE(cellsMade, onScreen + 1 + int(UITableView::Adapter::poolLimit))
        << "cells come back from the reuse pool";
}

TEST(TableCells, HiddenTableHasNoCellsOnScreen) {
    auto source = std::make_shared<StringsDataSource>();
    source->sections = {titles(5)};
    auto table = makeTable(source);
    EXPECT_FALSE(table->cellForRowAtIndexPath(at(0, 0)));
    EXPECT_EQ(source->cellRequests, 0);
}

TEST_F(TableFixture, DataSourceIsAskedOnlyOnceTheRowsAreNeeded) {
    auto lazy = std::make_shared<StringsDataSource>();
    lazy->sections = {titles(3)};
    auto fresh = std::make_shared<UITableView>();
    fresh->setDataSource(lazy);
    EXPECT_EQ(lazy->cellRequests, 0);
    EXPECT_EQ(fresh->itemView()->model()->rowCount(), 3);
}

TEST_F(TableFixture, CellOnScreenKeepsItsContentThroughAMoveAndDuringTheBatch) {
    auto cell = table->cellForRowAtIndexPath(at(0, 3));
    ASSERT_TRUE(cell);
    const int asked = source->cellRequests;

    table->beginUpdates();
    auto& rows = source->sections[0];
    std::rotate(rows.begin(), rows.begin() + 3, rows.begin() + 4); // "Row 3" to the top
    // Inside the batch the index paths are the old ones, and no cell is asked for.
    EXPECT_EQ(table->cellForRowAtIndexPath(at(0, 3)), cell);
    cell->textLabel()->setText(QStringLiteral("Row 3 edited"));
    table->moveRowAtIndexPathToIndexPath(at(0, 3), at(0, 0));
    EXPECT_EQ(source->cellRequests, asked);
    table->endUpdates();

    EXPECT_EQ(table->cellForRowAtIndexPath(at(0, 0)), cell);
    EXPECT_EQ(table->itemView()->model()->index(0, 0).data().toString(), "Row 3 edited");
    EXPECT_EQ(table->cellForRowAtIndexPath(at(0, 1))->textLabel()->text(), "Row 0");
}

TEST_F(TableFixture, ClickSelectsTheRowRunsTheSegueThenTellsTheDelegate) {
    std::vector<QString> order;
    table->selectionSegue = [&](const NSIndexPath& path,
                                const std::shared_ptr<UITableViewCell>& cell) {
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->textLabel()->text(), "Row 2");
        EXPECT_EQ(table->indexPathForSelectedRow(), path) << "the segue reads the selected row";
        EXPECT_TRUE(source->selected.empty()) << "the segue comes before the delegate";
        order.push_back(QStringLiteral("segue"));
    };
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centreOf(2));

    EXPECT_EQ(order, std::vector<QString>{"segue"});
    EXPECT_EQ(source->selected, std::vector<NSIndexPath>{at(0, 2)});
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 2));
    EXPECT_TRUE(table->cellForRowAtIndexPath(at(0, 2))->isSelected());
}

TEST_F(TableFixture, SelectionFromCodeDoesNotReachTheDelegate) {
    table->selectRowAtIndexPath(at(0, 4), false);
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 4));
    EXPECT_TRUE(source->selected.empty());

    table->deselectRowAtIndexPath(at(0, 4), false);
    EXPECT_FALSE(table->indexPathForSelectedRow());

    table->selectRowAtIndexPath(at(0, 1), false);
    table->cellForRowAtIndexPath(at(0, 1))->setSelected(false, true);
    EXPECT_FALSE(table->indexPathForSelectedRow())
        << "a cell deselected by the application is deselected on screen";
}

enum class DeleteGesture { Swipe, DeleteKey, ContextMenu };

void PrintTo(DeleteGesture g, std::ostream* os) {
    switch (g) {
    case DeleteGesture::Swipe:
        *os << "swipe";
        return;
    case DeleteGesture::DeleteKey:
        *os << "Delete key";
        return;
    case DeleteGesture::ContextMenu:
        *os << "context menu";
        return;
    }
}

class TableDelete : public TableFixture,
                    public ::testing::WithParamInterface<std::tuple<DeleteGesture, bool>> {
protected:
    void perform(DeleteGesture gesture, int row) {
        switch (gesture) {
        case DeleteGesture::Swipe: {
            static QPointingDevice* screen = QTest::createTouchDevice();
            const QPoint start = centreOf(row);
            QTest::touchEvent(view()->viewport(), screen).press(0, start);
            QTest::touchEvent(view()->viewport(), screen).move(0, start - QPoint(60, 2));
            QTest::touchEvent(view()->viewport(), screen).release(0, start - QPoint(120, 4));
            break;
        }
        case DeleteGesture::DeleteKey:
            table->selectRowAtIndexPath(at(0, row), false);
            QTest::keyClick(view(), Qt::Key_Delete);
            break;
        case DeleteGesture::ContextMenu: {
            QContextMenuEvent event(QContextMenuEvent::Mouse, centreOf(row),
                                    view()->viewport()->mapToGlobal(centreOf(row)));
            QApplication::sendEvent(view()->viewport(), &event);
            auto* menu = view()->findChild<QMenu*>();
            if (!menu) return;
            ASSERT_EQ(menu->actions().size(), 1);
            EXPECT_EQ(menu->actions().first()->text(), "Delete");
            menu->actions().first()->trigger();
            menu->close();
            break;
        }
        }
    }
};

std::string gestureCaseName(const ::testing::TestParamInfo<std::tuple<DeleteGesture, bool>>& info) {
    const char* names[] = {"Swipe", "DeleteKey", "ContextMenu"};
    return std::string(names[int(std::get<0>(info.param))]) +
           (std::get<1>(info.param) ? "_Editable" : "_ReadOnly");
}

TEST_P(TableDelete, EditableRowCommitsTheDeleteStyle) {
    const auto [gesture, editable] = GetParam();
    source->editable = editable;
    perform(gesture, 5);
    if (editable)
        EXPECT_EQ(source->committedDeletes, std::vector<NSIndexPath>{at(0, 5)});
    else
        EXPECT_TRUE(source->committedDeletes.empty());
    EXPECT_TRUE(source->selected.empty()) << "deleting is not selecting";
}

INSTANTIATE_TEST_SUITE_P(Gestures, TableDelete,
                         ::testing::Combine(::testing::Values(DeleteGesture::Swipe,
                                                              DeleteGesture::DeleteKey,
                                                              DeleteGesture::ContextMenu),
                                            ::testing::Bool()),
                         gestureCaseName);

TEST_F(TableFixture, TapOnTouchScreenSelects) {
    QPointingDevice* screen = QTest::createTouchDevice();
    QTest::touchEvent(view()->viewport(), screen).press(0, centreOf(1));
    QTest::touchEvent(view()->viewport(), screen).release(0, centreOf(1));
    EXPECT_EQ(source->selected, std::vector<NSIndexPath>{at(0, 1)});
}

TEST_F(TableFixture, RowsAreNamedByTheirTextForScreenReaders) {
    QAbstractItemModel* model = view()->model();
    EXPECT_EQ(model->index(3, 0).data(Qt::AccessibleTextRole).toString(), "Row 3");

    // A screen reader sees a list of the rows on screen, each named and marked when selected.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    const int onScreen = view()->viewport()->height() / UITableView::Adapter::rowHeight + 1;
    ASSERT_EQ(list->childCount(), onScreen);
    QAccessibleInterface* row = list->child(3);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->text(QAccessible::Name), "Row 3");
    EXPECT_EQ(list->indexOfChild(row), 3);
    EXPECT_FALSE(row->state().selected);
    table->selectRowAtIndexPath(at(0, 3), false);
    EXPECT_TRUE(list->child(3)->state().selected);
    EXPECT_EQ(list->childAt(row->rect().center().x(), row->rect().center().y()), row);

    // After a change the rows are named as they now are.
    source->sections[0].insert(source->sections[0].begin(), QStringLiteral("New"));
    table->insertRowsAtIndexPathsWithRowAnimation({at(0, 0)}, UITableViewRowAnimation::Automatic);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), "New");
    EXPECT_EQ(list->child(4)->text(QAccessible::Name), "Row 3");
    EXPECT_FALSE(list->child(onScreen));
}

TEST_F(TableFixture, KeysMoveTheHighlightAndKeepItOnScreen) {
    source->sections = {titles(200)};
    table->reloadData();
    view()->setFocus();
    const int page = view()->viewport()->height() / UITableView::Adapter::rowHeight;
    struct Step {
        Qt::Key key;
        int row;
    };
    const Step steps[] = {{Qt::Key_Down, 0},  {Qt::Key_Down, 1},   {Qt::Key_PageDown, 1 + page},
                          {Qt::Key_End, 199}, {Qt::Key_Down, 199}, {Qt::Key_Up, 198},
                          {Qt::Key_Home, 0},  {Qt::Key_Up, 0}};
    for (const Step& step : steps) {
        QTest::keyClick(view(), step.key);
        EXPECT_EQ(table->indexPathForSelectedRow(), at(0, step.row)) << "after key " << step.key;
        const QRect shown = view()->visualRect(view()->model()->index(step.row, 0));
        EXPECT_TRUE(view()->viewport()->rect().contains(shown)) << "row " << step.row;
    }
    // A key that leaves the highlight where it was (Down on the last row) chooses nothing again.
    const std::vector<NSIndexPath> chosen = {at(0, 0),   at(0, 1),   at(0, 1 + page),
                                             at(0, 199), at(0, 198), at(0, 0)};
    EXPECT_EQ(source->selected, chosen) << "each row reached is chosen as a click chooses it";
}

TEST_F(TableFixture, TypingInTheListHighlightsTheRowOnScreenThatStartsSo) {
    view()->setFocus();
    QTest::keyClicks(view(), QStringLiteral("row 1"));
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 1));
    QTest::keyClicks(view(), QStringLiteral("2"));
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 12)) << "quick letters add up";
    QTest::keyClicks(view(), QStringLiteral("x"));
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 12)) << "no row starts so: nothing moves";
    // After a pause longer than the platform's key interval, a letter starts a new search, from
    // the row after the highlighted one.
    testClock().advance(QApplication::keyboardInputInterval() / 1000.0 + 0.01);
    QTest::keyClicks(view(), QStringLiteral("r"));
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 13));
    QTest::keyClicks(view(), QStringLiteral("ow 3"));
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 3));
    const std::vector<NSIndexPath> chosen = {at(0, 1), at(0, 12), at(0, 13), at(0, 3)};
    EXPECT_EQ(source->selected, chosen) << "each row reached is chosen, once";
}

// In one column the list is browsed: the keys move the highlight and Return opens the row.
// Beside the open row's note, Return on it asks for what it stands for and opens nothing again.
struct ReturnCase {
    const char* name;
    bool selectionFollowsFocus;
    std::vector<NSIndexPath> chosenByKeys, chosenAfterReturn;
};

void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.name;
}

class TableReturn : public TableFixture, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(TableReturn, TheKeysMoveTheHighlightAndReturnOpensAndActs) {
    const auto& c = GetParam();
    table->setSelectionFollowsFocus(c.selectionFollowsFocus);
    view()->setFocus();
    view()->setCurrentIndex(view()->model()->index(0, 0));
    source->selected.clear();
    for (auto key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up})
        QTest::keyClick(view(), key);
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 2)) << "the highlight moved";
    EXPECT_EQ(source->selected, c.chosenByKeys);

    QTest::keyClick(view(), Qt::Key_Return);
    EXPECT_EQ(source->selected, c.chosenAfterReturn);
    EXPECT_EQ(source->primaryActions, std::vector<NSIndexPath>{at(0, 2)});
    QTest::keyClick(view(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(source->primaryActions, (std::vector<NSIndexPath>{at(0, 2), at(0, 2)}));
}

INSTANTIATE_TEST_SUITE_P(Columns, TableReturn,
                         ::testing::Values(ReturnCase{"OneColumn", false, {}, {at(0, 2)}},
                                           ReturnCase{"BesideTheEditor",
                                                      true,
                                                      {at(0, 1), at(0, 2), at(0, 3), at(0, 2)},
                                                      {at(0, 1), at(0, 2), at(0, 3), at(0, 2)}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableFixture, ARightClickLeavesTheHighlightAndItsMenuActsOnTheRowClicked) {
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centreOf(2));
    ASSERT_EQ(table->indexPathForSelectedRow(), at(0, 2));
    QTest::mouseClick(view()->viewport(), Qt::RightButton, {}, centreOf(6));
    QContextMenuEvent event(QContextMenuEvent::Mouse, centreOf(6),
                            view()->viewport()->mapToGlobal(centreOf(6)));
    QApplication::sendEvent(view()->viewport(), &event);
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 2)) << "with the menu up";
    auto* menu = view()->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    menu->actions().first()->trigger();
    menu->close();
    EXPECT_EQ(source->committedDeletes, std::vector<NSIndexPath>{at(0, 6)});
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 2));
    EXPECT_EQ(source->selected, std::vector<NSIndexPath>{at(0, 2)}) << "only the left click chose";
}

// A list headed by a search field searches every row with all that is typed, where type-ahead
// would look only at the rows on screen and drop the letters.
TEST_F(TableFixture, KeysTypedInAListHeadedByASearchBarGoOnInItsField) {
    auto bar = UISearchBar::initWithFrame(CGRectMake(0, 0, 320, 44));
    auto heard = std::make_shared<TypedText>();
    bar->setDelegate(heard);
    table->setTableHeaderView(bar);
    QApplication::processEvents();
    table->selectRowAtIndexPath(at(0, 3), false);
    view()->setFocus();

    QTest::keyClicks(view(), QStringLiteral("Add"));
    EXPECT_EQ(bar->text(), "Add");
    EXPECT_EQ(heard->changes, (std::vector<QString>{"A", "Ad", "Add"})) << "each letter heard";
    EXPECT_EQ(QApplication::focusWidget(), bar->lineEdit());
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 3)) << "nothing highlighted or opened";
    EXPECT_TRUE(source->selected.empty());

    struct NotText {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const NotText& key : {NotText{Qt::Key_Space, {}}, NotText{Qt::Key_A, Qt::ControlModifier},
                               NotText{Qt::Key_Down, {}}}) {
        view()->setFocus();
        QTest::keyClick(view(), key.key, key.modifiers);
        EXPECT_EQ(bar->text(), "Add") << "key " << key.key;
        EXPECT_EQ(QApplication::focusWidget(), view()) << "key " << key.key;
    }
}

// Where a row's title has ink, across the middle of the row (clear of the separator line).
std::pair<int, int> inkSpan(const QImage& shot, const QRect& row) {
    int first = shot.width(), last = -1;
    for (int y = row.top() + row.height() / 4; y < row.bottom() - row.height() / 4; ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) < 128) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

TEST(TableCells, ATitleInARightToLeftScriptStartsAtTheRightEdge) {
    auto source = std::make_shared<StringsDataSource>();
    source->sections = {{QStringLiteral("שלום עולם"), QStringLiteral("hello world"),
                         QStringLiteral("مرحبا hello"), QStringLiteral("hello שלום")}};
    auto table = makeTable(source);
    showActive(table->widget(), {320, 300});
    QAbstractItemView* view = table->itemView();
    view->clearFocus();
    const QImage shot = view->viewport()->grab().toImage();
    const int width = view->viewport()->width();
    const auto rowRect = [&](int row) { return view->visualRect(view->model()->index(row, 0)); };
    for (int row : {0, 2}) {
        const auto [first, last] = inkSpan(shot, rowRect(row));
        EXPECT_GT(last, width - 40) << "row " << row << " ends at the right edge";
        EXPECT_GT(first, width / 3) << "row " << row;
    }
    for (int row : {1, 3}) {
        const auto [first, last] = inkSpan(shot, rowRect(row));
        EXPECT_LT(first, 40) << "row " << row << " starts at the left edge";
        EXPECT_LT(last, width - 40) << "row " << row;
    }
}

TEST_F(TableFixture, TheRowTheKeysActOnIsMarkedWhileTheListHasTheKeyboard) {
    table->selectRowAtIndexPath(at(0, 1), false);
    const QRect row = view()->visualRect(view()->model()->index(4, 0));
    const QPoint edge(row.left() + 1, row.center().y());
    view()->selectionModel()->setCurrentIndex(view()->model()->index(4, 0),
                                              QItemSelectionModel::NoUpdate);
    view()->clearFocus();
    const QRgb unfocused = view()->viewport()->grab().toImage().pixel(edge);
    view()->setFocus();
    QApplication::processEvents();
    const QRgb focused = view()->viewport()->grab().toImage().pixel(edge);
    EXPECT_NE(focused, unfocused) << "a focused list looks focused";
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 1)) << "marking is not selecting";
}

// What a view asks of its model: the rows it looks at.
class CountingModel : public QIdentityProxyModel {
public:
    mutable long indexCalls = 0, dataCalls = 0;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        ++indexCalls;
        return QIdentityProxyModel::index(row, column, parent);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        ++dataCalls;
        return QIdentityProxyModel::data(index, role);
    }
};

TEST(TableCells, AChangeToAMillionRowsAsksOnlyForTheRowsOnScreen) {
    auto source = std::make_shared<StringsDataSource>();
    source->sections = {titles(1000000)};
    auto table = makeTable(source);
    showActive(table->widget(), {320, 600});
    auto* view = static_cast<TableListView*>(table->itemView());
    CountingModel counting;
    counting.setSourceModel(view->model());
    view->setModel(&counting);
    view->viewport()->repaint();
    const auto [first, last] = view->rowsOnScreen();
    const long onScreen = last - first + 1;
    ASSERT_GT(onScreen, 5);
    ASSERT_LT(onScreen, 20);

    // The newest row comes to the top, as a note does when it is edited: a list that laid out
    // every row again would ask for each of the million.
    for (int i = 0; i < 15; ++i) {
        counting.indexCalls = counting.dataCalls = 0;
        const int requests = source->cellRequests;
        auto& rows = source->sections[0];
        std::rotate(rows.begin(), rows.begin() + 500000, rows.begin() + 500001);
        table->moveRowAtIndexPathToIndexPath(at(0, 500000), at(0, 0));
        QCoreApplication::processEvents();
        view->viewport()->repaint();
        EXPECT_LE(counting.indexCalls, 4 * onScreen) << "change " << i;
        EXPECT_LE(counting.dataCalls, 4 * onScreen) << "change " << i;
        EXPECT_LE(source->cellRequests - requests, 1) << "only the row that came on screen";
    }
    EXPECT_EQ(table->cellForRowAtIndexPath(at(0, 0))->textLabel()->text(), "Row 499986");
    view->setModel(counting.sourceModel());
}

TEST(TableCells, TypingInAMillionRowsLooksOnlyAtTheRowsOnScreen) {
    auto source = std::make_shared<StringsDataSource>();
    source->sections = {titles(1000000)};
    auto table = makeTable(source);
    showActive(table->widget(), {320, 600});
    auto* view = table->itemView();
    const int requests = source->cellRequests;
    view->setFocus();
    // Qt's own search would ask every row for its text, and so make a cell for each.
    QTest::keyClicks(view, QStringLiteral("row 4"));
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 4));
    EXPECT_EQ(source->cellRequests, requests) << "the rows on screen have their cells already";
}

TEST_F(TableFixture, HeaderSitsAboveTheRowsAndTheInsetAddsScrollRoom) {
    auto header = std::make_shared<UIView>();
    header->widget()->setFixedHeight(40);
    table->setTableHeaderView(header);
    QApplication::processEvents();
    EXPECT_EQ(header->widget()->parentWidget(), table->widget());
    EXPECT_LE(header->widget()->geometry().bottom(), view()->geometry().top());

    const int before = view()->verticalScrollBar()->maximum();
    table->setContentInset({0, 0, 300, 0});
    EXPECT_EQ(view()->verticalScrollBar()->maximum(), before + 300);
}

// Counts what reaches a list, its viewport and its scroll bar. A list that keeps posting work to
// itself never lets the event loop return, so past a budget the guard swallows the list's events
// for the rest of its life: the test reports the spin and goes on.
class LoopGuard : public QObject {
public:
    explicit LoopGuard(QAbstractScrollArea* list) : QObject(list) {
        for (QObject* watched :
             {static_cast<QObject*>(list), static_cast<QObject*>(list->viewport()),
              static_cast<QObject*>(list->verticalScrollBar())})
            watched->installEventFilter(this);
    }
    // Turns the event loop until a turn delivers nothing to the list.
    bool settles() {
        for (int turn = 0; turn < 20 && !tripped_; ++turn) {
            delivered_ = 0;
            QApplication::processEvents();
            if (delivered_ == 0) return !tripped_;
        }
        return false;
    }
    bool eventFilter(QObject*, QEvent*) override {
        if (++delivered_ > 5000) tripped_ = true;
        return tripped_;
    }

private:
    int delivered_ = 0;
    bool tripped_ = false;
};

struct WindowHeight {
    const char* name;
    int height;
};

void PrintTo(const WindowHeight& window, std::ostream* os) {
    *os << window.name << " (" << window.height << " px)";
}

// The note list's bottom inset under every row count at short, default and tall window heights:
// whatever the count, the list settles, and its scroll bar shows exactly when rows and inset
// overflow. Forty rows cross the band where the inset alone makes the rows overflow at each height.
class TableSettles : public ::testing::TestWithParam<WindowHeight> {
protected:
    static constexpr int kInset = 100;
    static constexpr int kMostRows = 40;

    struct ShownList {
        std::shared_ptr<StringsDataSource> source = std::make_shared<StringsDataSource>();
        std::shared_ptr<UITableView> table;
        LoopGuard* guard = nullptr;
        QAbstractScrollArea* list() const {
            return static_cast<QAbstractScrollArea*>(table->itemView());
        }
    };

    ShownList show(int rows) const {
        ShownList shown;
        shown.source->sections = {titles(rows)};
        shown.table = makeTable(shown.source);
        shown.table->setContentInset({0, 0, kInset, 0});
        shown.guard = new LoopGuard(shown.list());
        shown.table->widget()->resize(400, GetParam().height);
        shown.table->widget()->show();
        return shown;
    }

    static void expectScrollRoomFor(const ShownList& shown, int rows) {
        const int overflow =
            rows * UITableView::Adapter::rowHeight + kInset - shown.list()->viewport()->height();
        EXPECT_EQ(shown.list()->verticalScrollBar()->isVisible(), overflow > 0);
        EXPECT_EQ(shown.list()->verticalScrollBar()->maximum(), std::max(overflow, 0));
    }
};

TEST_P(TableSettles, WhenShown) {
    for (int rows = 0; rows <= kMostRows; ++rows) {
        SCOPED_TRACE(testing::Message() << rows << " rows");
        const auto shown = show(rows);
        ASSERT_TRUE(shown.guard->settles()) << "the list kept the event loop busy";
        expectScrollRoomFor(shown, rows);
    }
}

TEST_P(TableSettles, AfterARowIsInsertedAtTheTop) {
    for (int rows = 1; rows <= kMostRows; ++rows) {
        SCOPED_TRACE(testing::Message() << rows << " rows");
        const auto shown = show(rows - 1);
        ASSERT_TRUE(shown.guard->settles());
        auto& titlesShown = shown.source->sections[0];
        titlesShown.insert(titlesShown.begin(), QStringLiteral("New"));
        shown.table->insertRowsAtIndexPathsWithRowAnimation({at(0, 0)},
                                                            UITableViewRowAnimation::Automatic);
        ASSERT_TRUE(shown.guard->settles()) << "the list kept the event loop busy";
        expectScrollRoomFor(shown, rows);
    }
}

TEST_P(TableSettles, AfterASearchLeavesAnyNumberOfRows) {
    for (int rows = 0; rows <= kMostRows; ++rows) {
        SCOPED_TRACE(testing::Message() << rows << " rows");
        const auto shown = show(kMostRows);
        ASSERT_TRUE(shown.guard->settles());
        shown.source->sections = {titles(rows)};
        shown.table->reloadData();
        ASSERT_TRUE(shown.guard->settles()) << "the list kept the event loop busy";
        expectScrollRoomFor(shown, rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Heights, TableSettles,
                         ::testing::Values(WindowHeight{"Short", 320}, WindowHeight{"Default", 740},
                                           WindowHeight{"Tall", 1200}),
                         [](const auto& info) { return std::string(info.param.name); });

class SettingsLikeController : public UITableViewController {
public:
    std::vector<NSIndexPath> selected;
    void tableViewDidSelectRowAtIndexPath(UITableView&, const NSIndexPath& path) override {
        selected.push_back(path);
    }
};

TEST(TableViewController, StaticCellsWithDetailAndCheckmark) {
    auto controller = std::make_shared<SettingsLikeController>();
    auto passcode = std::make_shared<UITableViewCell>(UITableViewCellStyle::Value1);
    passcode->textLabel()->setText(QStringLiteral("Passcode"));
    auto biometrics = std::make_shared<UITableViewCell>();
    controller->setStaticCells({{passcode, biometrics}});
    auto table = controller->tableView();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->dataSource(), std::static_pointer_cast<UITableViewDataSource>(controller));
    showActive(controller->view()->widget());

    ASSERT_EQ(table->cellForRowAtIndexPath(at(0, 0)), passcode);
    ASSERT_TRUE(passcode->detailTextLabel());
    passcode->detailTextLabel()->setText(QStringLiteral("Off"));
    biometrics->setAccessoryType(UITableViewCellAccessoryType::Checkmark);
    EXPECT_FALSE(table->cellForRowAtIndexPath(at(0, 2)));
    EXPECT_FALSE(table->cellForRowAtIndexPath(at(1, 0)));

    QTest::mouseClick(
        table->itemView()->viewport(), Qt::LeftButton, {},
        table->itemView()->visualRect(table->itemView()->model()->index(1, 0)).center());
    EXPECT_EQ(controller->selected, std::vector<NSIndexPath>{at(0, 1)});
    EXPECT_EQ(table->indexPathForSelectedRow(), at(0, 1))
        << "the row stays selected until someone deselects it";

    controller->viewWillAppear(false);
    EXPECT_FALSE(table->indexPathForSelectedRow()) << "clearsSelectionOnViewWillAppear";
}

} // namespace
