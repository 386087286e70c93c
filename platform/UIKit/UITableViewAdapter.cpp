#include "UITableViewAdapter.h"

#include <Foundation/Check.h>

#include <QDebug>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>
#include <climits>
#include <map>
#include <numeric>

// MARK: - The adapter

UITableView::Adapter::Adapter(UITableView& table)
    : table_(table), view_(new TableListView(table, table.widget())) {
    view_->setModel(this);
    QObject::connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { syncCellSelection(); });
}

UITableView::Adapter::~Adapter() {
    // The view refers to its table; it must not outlive it.
    delete view_.data();
}

int UITableView::Adapter::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    if (translating_) return int(translating_->size());
    ensureLoaded();
    return total_;
}

Qt::ItemFlags UITableView::Adapter::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QVariant UITableView::Adapter::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.parent().isValid() || index.row() >= rowCount()) return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    std::shared_ptr<UITableViewCell> cell;
    if (shifting_) {
        if (auto it = cells_.find(index.row()); it != cells_.end()) cell = it->second;
    } else if (translating_) {
        const int old = (*translating_)[size_t(index.row())];
        if (auto it = translatingCells_->find(old); old >= 0 && it != translatingCells_->end())
            cell = it->second;
    } else {
        cell = cellAt(index.row(), /*make=*/true);
    }
    if (!cell || !cell->textLabel()) return {};
    return cell->textLabel()->text();
}

void UITableView::Adapter::ensureLoaded() const {
    if (loaded_) return;
    loaded_ = true;
    counts_ = countsFromDataSource();
    long total = std::accumulate(counts_.begin(), counts_.end(), 0L);
    total_ = int(std::min<long>(total, INT_MAX));
}

std::vector<NSInteger> UITableView::Adapter::countsFromDataSource() const {
    auto ds = table_.dataSource();
    if (!ds) return {};
    std::vector<NSInteger> counts(
        size_t(std::max<NSInteger>(ds->numberOfSectionsInTableView(table_), 0)));
    for (size_t s = 0; s < counts.size(); ++s)
        counts[s] =
            std::max<NSInteger>(ds->tableViewNumberOfRowsInSection(table_, NSInteger(s)), 0);
    return counts;
}

std::optional<int> UITableView::Adapter::flatRow(const NSIndexPath& path) const {
    ensureLoaded();
    if (!validTablePath(counts_, path)) return std::nullopt;
    long flat = path.row;
    for (NSInteger s = 0; s < path.section; ++s)
        flat += counts_[size_t(s)];
    return int(flat);
}

std::optional<NSIndexPath> UITableView::Adapter::indexPath(int flatRow) const {
    ensureLoaded();
    if (flatRow < 0) return std::nullopt;
    long rest = flatRow;
    for (size_t s = 0; s < counts_.size(); ++s) {
        if (rest < counts_[s]) return NSIndexPath{NSInteger(s), NSInteger(rest)};
        rest -= counts_[s];
    }
    return std::nullopt;
}

std::pair<int, int> UITableView::Adapter::visibleRows() const {
    if (!view_ || !view_->isVisible()) return {0, -1};
    ensureLoaded();
    return rowsMeeting(view_->verticalScrollBar()->value(), view_->viewport()->height(), total_);
}

std::pair<int, int> UITableView::Adapter::rowsMeeting(int top, int height, int count) {
    if (height <= 0 || count == 0) return {0, -1};
    return {std::min(top / rowHeight, count - 1),
            std::min((top + height - 1) / rowHeight, count - 1)};
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::Adapter::cellsOnScreen() const {
    const auto [first, last] = visibleRows();
    std::vector<std::shared_ptr<UITableViewCell>> cells;
    for (int row = first; row <= last; ++row)
        if (auto cell = cellAt(row, /*make=*/false)) cells.push_back(cell);
    return cells;
}

std::shared_ptr<UITableViewCell> UITableView::Adapter::cellAt(int flatRow, bool make) const {
    const auto [first, last] = visibleRows();
    if (flatRow < first || flatRow > last) return nullptr;
    if (auto it = cells_.find(flatRow); it != cells_.end()) return it->second;
    // While a batch is open the data source already answers for the rows after it.
    if (!make || batchDepth_ > 0 || translating_ || shifting_) return nullptr;
    auto ds = table_.dataSource();
    const auto path = indexPath(flatRow);
    if (!ds || !path) return nullptr;
    poolCellsOffScreen();
    auto cell = ds->tableViewCellForRowAtIndexPath(table_, *path);
    if (!cell) return nullptr;
    auto& pooled = pool_[cell->reuseIdentifier()];
    pooled.erase(std::remove(pooled.begin(), pooled.end(), cell), pooled.end());
    cell->table = std::static_pointer_cast<UITableView>(table_.shared_from_this());
    cells_[flatRow] = cell;
    const bool selected = selectedFlatRow() == flatRow;
    if (cell->isSelected() != selected) {
        auto* self = const_cast<Adapter*>(this);
        self->syncingSelection_ = true;
        cell->setSelected(selected, false);
        self->syncingSelection_ = false;
    }
    return cell;
}

void UITableView::Adapter::poolCellsOffScreen() const {
    const auto [first, last] = visibleRows();
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (it->first >= first && it->first <= last) {
            ++it;
            continue;
        }
        const auto& cell = it->second;
        auto& pooled = pool_[cell->reuseIdentifier()];
        if (factories_.count(cell->reuseIdentifier()) && pooled.size() < poolLimit)
            pooled.push_back(cell);
        it = cells_.erase(it);
    }
}

void UITableView::Adapter::reload() {
    beginResetModel();
    cells_.clear();
    batch_ = {};
    batchDepth_ = 0;
    loaded_ = false;
    counts_.clear();
    total_ = 0;
    endResetModel();
}

void UITableView::Adapter::beginUpdates() {
    ++batchDepth_;
}

void UITableView::Adapter::endUpdates() {
    if (batchDepth_ == 0 || --batchDepth_ > 0) return;
    const UITableViewBatch batch = std::exchange(batch_, {});
    if (batch.isEmpty()) {
        if (view_) view_->viewport()->update();
        return;
    }
    // Rows never shown: the data source already answers for the rows after the batch.
    if (!loaded_) return reload();
    const auto newCounts = countsFromDataSource();
    shifting_ = true;
    const bool small = translateSmallTableBatch(counts_, newCounts, batch, *this);
    shifting_ = false;
    if (small) {
        counts_ = newCounts;
        if (view_) view_->viewport()->update();
        return;
    }
    const auto target = resolveTableBatch(counts_, newCounts, batch);
    if (!target) {
        qWarning("UITableView::endUpdates: the rows after the batch do not match the data source; "
                 "reloading");
        return reload();
    }
    const auto oldCells = std::exchange(cells_, {});
    std::vector<int> current;
    translating_ = &current;
    translatingCells_ = &oldCells;
    translateTableBatch(total_, *target, current, *this);
    translating_ = nullptr;
    translatingCells_ = nullptr;
    counts_ = newCounts;
    total_ = int(target->size());
    for (size_t row = 0; row < current.size(); ++row)
        if (auto it = oldCells.find(current[row]); current[row] >= 0 && it != oldCells.end())
            cells_[int(row)] = it->second;
    if (view_) view_->viewport()->update();
}

void UITableView::Adapter::removeRows(int first, int last, const Change& change) {
    beginRemoveRows({}, first, last);
    change();
    if (shifting_) {
        const int count = last - first + 1;
        total_ -= count;
        shiftCells([&](int row) -> std::optional<int> {
            if (row < first) return row;
            if (row > last) return row - count;
            return std::nullopt;
        });
    }
    endRemoveRows();
}

void UITableView::Adapter::moveRow(int from, int destination, const Change& change) {
    if (!beginMoveRows({}, from, from, {}, destination)) return;
    change();
    if (shifting_) {
        const int placed = QtRowMove{from, destination}.landing();
        shiftCells([&](int row) {
            if (row == from) return placed;
            const int taken = row > from ? row - 1 : row;
            return taken >= placed ? taken + 1 : taken;
        });
    }
    endMoveRows();
}

void UITableView::Adapter::insertRows(int first, int last, const Change& change) {
    beginInsertRows({}, first, last);
    change();
    if (shifting_) {
        const int count = last - first + 1;
        total_ += count;
        shiftCells([&](int row) { return row >= first ? row + count : row; });
    }
    endInsertRows();
}

void UITableView::Adapter::rowChanged(int row) {
    const auto at = index(row);
    emit dataChanged(at, at);
}

void UITableView::Adapter::shiftCells(const std::function<std::optional<int>(int)>& newRow) {
    std::map<int, std::shared_ptr<UITableViewCell>> shifted;
    for (auto& [row, cell] : cells_)
        if (const auto to = newRow(row)) shifted.emplace(*to, std::move(cell));
    cells_ = std::move(shifted);
}

void UITableView::Adapter::registerFactory(const NSString& identifier,
                                           std::function<std::shared_ptr<UITableViewCell>()> make) {
    factories_[identifier] = std::move(make);
}

std::shared_ptr<UITableViewCell> UITableView::Adapter::dequeue(const NSString& identifier) {
    if (auto& pooled = pool_[identifier]; !pooled.empty()) {
        auto cell = pooled.back();
        pooled.pop_back();
        return cell;
    }
    if (auto it = factories_.find(identifier); it != factories_.end() && it->second)
        return it->second();
    qWarning() << "UITableView::dequeueReusableCell: no cell registered for" << identifier;
    return std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
}

std::optional<int> UITableView::Adapter::selectedFlatRow() const {
    if (!view_ || !view_->selectionModel()) return std::nullopt;
    const auto rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return rows.first().row();
}

void UITableView::Adapter::selectFlatRow(std::optional<int> flatRow) {
    if (!view_) return;
    if (!flatRow || *flatRow < 0 || *flatRow >= rowCount()) {
        view_->selectionModel()->clearSelection();
        return;
    }
    view_->selectionModel()->setCurrentIndex(index(*flatRow), QItemSelectionModel::ClearAndSelect);
}

void UITableView::Adapter::deselectFlatRow(int flatRow) {
    if (!view_ || flatRow < 0 || flatRow >= rowCount()) return;
    view_->selectionModel()->select(index(flatRow), QItemSelectionModel::Deselect);
}

void UITableView::Adapter::syncCellSelection() {
    if (syncingSelection_) return;
    syncingSelection_ = true;
    const auto selected = selectedFlatRow();
    for (auto& [row, cell] : cells_)
        if (cell->isSelected() != (selected == row)) cell->setSelected(selected == row, false);
    syncingSelection_ = false;
}

void UITableView::Adapter::cellSelectionChanged(UITableViewCell& cell, bool selected) {
    if (syncingSelection_) return;
    for (const auto& [row, shown] : cells_) {
        if (shown.get() != &cell) continue;
        if (selected)
            selectFlatRow(row);
        else
            deselectFlatRow(row);
        return;
    }
}

void UITableView::Adapter::repaintCell(const UITableViewCell& cell) {
    if (!view_) return;
    for (const auto& [row, shown] : cells_)
        if (shown.get() == &cell) view_->update(index(row));
}
