#pragma once
// The table's adapter into Qt's model/view. Private to UIKit and its tests: the application
// speaks to UITableView only.
#include "UITableView.h"
#include <Foundation/NSDate.h>
#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QPoint>
#include <QPointer>
#include <map>
#include <optional>
#include <vector>

// One batch of changes as the table was told them: deletes and the old index of a move refer
// to the rows before the batch, inserts and the new index of a move to the rows after it.
struct UITableViewBatch {
    NSIndexSet deletedSections = {}, insertedSections = {};
    std::vector<NSIndexPath> deletedRows = {}, insertedRows = {};
    std::vector<std::pair<NSIndexPath, NSIndexPath>> movedRows = {};
    bool isEmpty() const;
};

// Whether the path names a row among sections of these row counts.
bool validTablePath(const std::vector<NSInteger>& counts, const NSIndexPath& path);

// The flat rows after the batch, each given as the flat row it had before the batch, or -1 for
// an inserted row. Sections are flattened in order. Empty when the batch does not lead from the
// old row counts to the new ones (the data source and the batch disagree).
std::optional<std::vector<int>> resolveTableBatch(const std::vector<NSInteger>& oldCounts,
                                                  const std::vector<NSInteger>& newCounts,
                                                  const UITableViewBatch& batch);

// A row move as Qt counts it: the destination is the insertion point counted before the row is
// taken out, so a destination of `from` or `from + 1` moves nothing.
struct QtRowMove {
    int from, destination;
    // The move that puts the row at `from` right after the row at `previous` (-1: at the top).
    static QtRowMove after(int from, int previous) { return {from, previous + 1}; }
    bool movesNothing() const { return destination == from || destination == from + 1; }
    // Where the row is once moved.
    int landing() const { return destination > from ? destination - 1 : destination; }
};

// What a model must do to turn its flat rows into the target order; the one place where the
// platform's batch becomes Qt's row signals.
class TableRowSignals {
public:
    // Each call runs `change` (which updates the rows) between Qt's begin and end signals.
    using Change = std::function<void()>;
    virtual ~TableRowSignals() = default;
    virtual void removeRows(int first, int last, const Change& change) = 0;
    // Qt's destination: see QtRowMove.
    virtual void moveRow(int from, int destination, const Change& change) = 0;
    virtual void insertRows(int first, int last, const Change& change) = 0;
    // A row that was moved onto its own place: no row signal, but its contents changed.
    virtual void rowChanged(int /*row*/) {}
};
// Emits removals, then moves (keeping a longest run of rows in place), then insertions. `current`
// starts as 0..oldCount-1 and follows every step, so a model can answer while the steps run.
void translateTableBatch(int oldCount, const std::vector<int>& target, std::vector<int>& current,
                         TableRowSignals& out);

// The same signals for a batch of a few row changes and no section changes, worked out from the
// changes alone so that its cost does not grow with the rows (one edited row moving to the top of
// a long list). The steps change nothing of their own: a model follows them in its overrides.
// False, with nothing emitted, for any other batch, and for one that does not lead from the old
// row counts to the new ones.
bool translateSmallTableBatch(const std::vector<NSInteger>& oldCounts,
                              const std::vector<NSInteger>& newCounts,
                              const UITableViewBatch& batch, TableRowSignals& out);

class QAbstractItemDelegate;
class QAccessibleInterface;
class TableListView;

// One model row per table row, sections flattened in order. A cell exists only for a row on
// screen (asked of the data source when the row first shows) and goes back to a small pool when
// the row leaves the screen.
struct UITableView::Adapter : public QAbstractListModel, private TableRowSignals {
    explicit Adapter(UITableView& table);
    ~Adapter() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Flat rows and index paths in the table's current rows (before the batch while one is open).
    std::optional<int> flatRow(const NSIndexPath& path) const;
    std::optional<NSIndexPath> indexPath(int flatRow) const;

    // The cell on screen for a flat row; with `make` it is asked of the data source when the row
    // shows but has no cell yet (never while a batch is open).
    std::shared_ptr<UITableViewCell> cellAt(int flatRow, bool make) const;
    // Flat rows inside the viewport of the shown view (empty range when it is not shown).
    std::pair<int, int> visibleRows() const;
    std::vector<std::shared_ptr<UITableViewCell>> cellsOnScreen() const;

    void reload();
    void beginUpdates();
    void endUpdates();
    UITableViewBatch& batch() { return batch_; }
    bool inBatch() const { return batchDepth_ > 0; }

    void registerFactory(const NSString& identifier,
                         std::function<std::shared_ptr<UITableViewCell>()> make);
    std::shared_ptr<UITableViewCell> dequeue(const NSString& identifier);

    void selectFlatRow(std::optional<int> flatRow);
    void deselectFlatRow(int flatRow);
    std::optional<int> selectedFlatRow() const;
    // A cell's own setSelected, carried to the table's selection.
    void cellSelectionChanged(UITableViewCell& cell, bool selected);
    void repaintCell(const UITableViewCell& cell);

    TableListView* view() const { return view_; }
    static constexpr int rowHeight = 44;
    // The first and last of `count` rows that meet a viewport `height` high scrolled to `top`;
    // empty (first > last) when none do.
    static std::pair<int, int> rowsMeeting(int top, int height, int count);
    // Pooled cells kept per reuse identifier.
    static constexpr size_t poolLimit = 8;

private:
    // TableRowSignals:
    void removeRows(int first, int last, const Change& change) override;
    void moveRow(int from, int destination, const Change& change) override;
    void insertRows(int first, int last, const Change& change) override;
    void rowChanged(int row) override;
    // Re-keys the cells on screen after a step of a small batch; rows mapped to nothing lose
    // theirs.
    void shiftCells(const std::function<std::optional<int>(int)>& newRow);

    void ensureLoaded() const;
    std::vector<NSInteger> countsFromDataSource() const;
    void poolCellsOffScreen() const;
    void syncCellSelection();

    UITableView& table_;
    QPointer<TableListView> view_;
    mutable bool loaded_ = false;
    mutable std::vector<NSInteger> counts_;
    mutable int total_ = 0;
    mutable std::map<int, std::shared_ptr<UITableViewCell>> cells_;
    mutable std::map<NSString, std::vector<std::shared_ptr<UITableViewCell>>> pool_;
    std::map<NSString, std::function<std::shared_ptr<UITableViewCell>()>> factories_;
    int batchDepth_ = 0;
    UITableViewBatch batch_;
    // While a batch is being carried into Qt: the rows as Qt sees them, each its old flat row
    // (or -1 for an inserted row), and the cells by old flat row.
    const std::vector<int>* translating_ = nullptr;
    const std::map<int, std::shared_ptr<UITableViewCell>>* translatingCells_ = nullptr;
    // While a small batch is being carried into Qt: cells_ and total_ follow each step.
    bool shifting_ = false;
    bool syncingSelection_ = false;
};

// The Qt view of a table: uniform rows, extra scroll room for the bottom content inset, and the
// user's gestures (tap, swipe, Delete key, context menu). Every row has the same height, so where
// a row is follows from its number: nothing here walks the rows, and a change to a list of a
// million rows costs what the rows on screen cost (Qt's own list lays out every row again).
class TableListView : public QAbstractItemView {
public:
    TableListView(UITableView& table, QWidget* parent);
    // Scroll room below the last row.
    void setBottomInset(int inset);
    void setModel(QAbstractItemModel* model) override;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Rows from first to last (inclusive) that meet the viewport; empty when first > last.
    std::pair<int, int> rowsOnScreen() const;
    // Typing in the list moves the highlight to the next row on screen whose text starts with
    // what was typed (letters typed in quick succession add up). Only rows on screen have their
    // text; Qt's own search would ask every row of a million for it.
    void keyboardSearch(const QString& search) override;

protected:
    void updateGeometries() override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    int rows() const;
    QRect rowRect(int row) const;
    std::optional<NSIndexPath> pathAt(const QPoint& viewportPos) const;
    // Sends a printable key to the search bar that heads the table, which takes the keyboard;
    // false when the key is not one to search with or the table has no search bar.
    bool typeIntoSearchBar(QKeyEvent* event);
    UITableView& table_;
    int bottomInset_ = 0;
    QString typed_;
    std::optional<NSTimeInterval> typedAt_; // uptime of the last letter typed
    QPointF touchStart_;
    int touchStartScroll_ = 0;
    bool touchScrolling_ = false;
};

// Paints each row from its cell: background, text label, detail label, accessory, selection.
QAbstractItemDelegate* makeTableCellPainter(const UITableView::Adapter& adapter, QObject* parent);
// Accessibility clients see a TableListView as a list of the rows on screen; for
// QAccessible::installFactory.
QAccessibleInterface* tableListAccessibleFactory(const QString& key, QObject* object);
