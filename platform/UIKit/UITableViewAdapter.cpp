#include "UITableViewAdapter.h"

#include <Foundation/Check.h>

#include <QDebug>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>
#include <climits>
#include <map>
#include <numeric>
#include <set>

bool UITableViewBatch::isEmpty() const {
    return deletedSections.empty() && insertedSections.empty() && deletedRows.empty() &&
           insertedRows.empty() && movedRows.empty();
}

namespace {

constexpr int kUnfilled = -2;
constexpr int kInserted = -1;
// Beyond this many row changes a batch goes through the general translation.
constexpr size_t kSmallBatchLimit = 16;

bool validPath(const std::vector<NSInteger>& counts, const NSIndexPath& p) {
    return p.section >= 0 && p.section < NSInteger(counts.size()) && p.row >= 0 &&
           p.row < counts[p.section];
}

// Puts the row at `from` right after the row at `previous` (-1: at the top), unless it already
// sits there; `follow` then runs between Qt's signals with the move. False when nothing moved.
bool moveRowAfter(TableRowSignals& out, int from, int previous,
                  const std::function<void(const QtRowMove&)>& follow) {
    const QtRowMove move = QtRowMove::after(from, previous);
    if (move.movesNothing()) return false;
    out.moveRow(move.from, move.destination, [&] { follow(move); });
    return true;
}

// Positions (in `seq`) of one longest strictly increasing subsequence.
std::vector<char> longestIncreasingRun(const std::vector<int>& seq) {
    std::vector<int> tails, tailIndex, previous(seq.size(), -1);
    for (size_t i = 0; i < seq.size(); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), seq[i]);
        const size_t length = size_t(at - tails.begin());
        if (length > 0) previous[i] = tailIndex[length - 1];
        if (at == tails.end()) {
            tails.push_back(seq[i]);
            tailIndex.push_back(int(i));
        } else {
            *at = seq[i];
            tailIndex[length] = int(i);
        }
    }
    std::vector<char> inRun(seq.size(), 0);
    for (int i = tailIndex.empty() ? -1 : tailIndex.back(); i >= 0; i = previous[size_t(i)])
        inRun[size_t(i)] = 1;
    return inRun;
}

} // namespace

std::optional<std::vector<int>> resolveTableBatch(const std::vector<NSInteger>& oldCounts,
                                                  const std::vector<NSInteger>& newCounts,
                                                  const UITableViewBatch& batch) {
    const size_t oldSections = oldCounts.size(), newSections = newCounts.size();
    for (auto s : batch.deletedSections)
        if (s >= oldSections) return std::nullopt;
    for (auto s : batch.insertedSections)
        if (s >= newSections) return std::nullopt;
    if (oldSections - batch.deletedSections.size() != newSections - batch.insertedSections.size())
        return std::nullopt;

    std::vector<int> oldStart(oldSections + 1, 0);
    for (size_t s = 0; s < oldSections; ++s)
        oldStart[s + 1] = oldStart[s] + int(oldCounts[s]);
    const auto oldFlat = [&](const NSIndexPath& p) {
        return oldStart[size_t(p.section)] + int(p.row);
    };

    // The sections that stay, in order, pair up with the new sections that were not inserted.
    std::vector<long> oldOfNew(newSections, -1);
    for (size_t os = 0, ns = 0; os < oldSections; ++os) {
        if (batch.deletedSections.count(os)) continue;
        while (batch.insertedSections.count(ns))
            ++ns;
        oldOfNew[ns++] = long(os);
    }

    std::vector<char> leaves(static_cast<size_t>(oldStart[oldSections]),
                             0); // deleted or moved away
    for (auto s : batch.deletedSections)
        std::fill(leaves.begin() + oldStart[s], leaves.begin() + oldStart[s + 1], 1);
    for (const auto& p : batch.deletedRows) {
        if (!validPath(oldCounts, p)) return std::nullopt;
        leaves[size_t(oldFlat(p))] = 1;
    }

    std::vector<std::vector<int>> places(newSections);
    for (size_t ns = 0; ns < newSections; ++ns)
        places[ns].assign(size_t(std::max<NSInteger>(newCounts[ns], 0)), kUnfilled);
    const auto claim = [&](const NSIndexPath& p, int value) {
        if (!validPath(newCounts, p)) return false;
        int& slot = places[size_t(p.section)][size_t(p.row)];
        if (slot != kUnfilled) return false;
        slot = value;
        return true;
    };
    for (const auto& p : batch.insertedRows)
        if (!claim(p, kInserted)) return std::nullopt;
    for (const auto& [from, to] : batch.movedRows) {
        if (!validPath(oldCounts, from)) return std::nullopt;
        const int flat = oldFlat(from);
        if (leaves[size_t(flat)]) return std::nullopt;
        leaves[size_t(flat)] = 1;
        if (!claim(to, flat)) return std::nullopt;
    }

    std::vector<int> target;
    for (size_t ns = 0; ns < newSections; ++ns) {
        int next = oldOfNew[ns] < 0 ? 0 : oldStart[size_t(oldOfNew[ns])];
        const int end = oldOfNew[ns] < 0 ? 0 : oldStart[size_t(oldOfNew[ns]) + 1];
        for (int& slot : places[ns]) {
            if (slot != kUnfilled) continue;
            if (oldOfNew[ns] < 0) { // the rows of an inserted section come with it
                slot = kInserted;
                continue;
            }
            while (next < end && leaves[size_t(next)])
                ++next;
            if (next == end) return std::nullopt;
            slot = next++;
        }
        while (next < end && leaves[size_t(next)])
            ++next;
        if (next != end) return std::nullopt;
        target.insert(target.end(), places[ns].begin(), places[ns].end());
    }
    return target;
}

void translateTableBatch(int oldCount, const std::vector<int>& target, std::vector<int>& current,
                         TableRowSignals& out) {
    current.resize(size_t(oldCount));
    std::iota(current.begin(), current.end(), 0);

    std::vector<int> rank(size_t(oldCount), -1);
    std::vector<int> byRank;
    for (int old : target) {
        if (old < 0) continue;
        rank[size_t(old)] = int(byRank.size());
        byRank.push_back(old);
    }

    // Removals, from the bottom up so that the rows above keep their indices.
    for (int last = oldCount - 1; last >= 0;) {
        if (rank[size_t(last)] >= 0) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && rank[size_t(first - 1)] < 0)
            --first;
        out.removeRows(first, last,
                       [&] { current.erase(current.begin() + first, current.begin() + last + 1); });
        last = first - 1;
    }

    // Moves: a longest run of rows already in order stays; every other row goes right after its
    // predecessor in the target.
    std::vector<int> ranks(current.size());
    std::transform(current.begin(), current.end(), ranks.begin(),
                   [&](int old) { return rank[size_t(old)]; });
    if (!std::is_sorted(ranks.begin(), ranks.end())) {
        const auto inRun = longestIncreasingRun(ranks);
        std::vector<char> stays(byRank.size(), 0);
        for (size_t i = 0; i < ranks.size(); ++i)
            stays[size_t(ranks[i])] = inRun[i];
        const auto indexOf = [&](int old) {
            return int(std::find(current.begin(), current.end(), old) - current.begin());
        };
        for (size_t r = 0; r < byRank.size(); ++r) {
            if (stays[r]) continue;
            moveRowAfter(out, indexOf(byRank[r]), r == 0 ? -1 : indexOf(byRank[r - 1]),
                         [&](const QtRowMove& move) {
                             const int moving = current[size_t(move.from)];
                             current.erase(current.begin() + move.from);
                             current.insert(current.begin() + move.landing(), moving);
                         });
        }
    }

    // Insertions, top down: everything above an inserted run is already in its final place.
    for (size_t first = 0; first < target.size();) {
        if (target[first] >= 0) {
            ++first;
            continue;
        }
        size_t last = first;
        while (last + 1 < target.size() && target[last + 1] < 0)
            ++last;
        out.insertRows(int(first), int(last), [&] {
            current.insert(current.begin() + long(first), last - first + 1, kInserted);
        });
        first = last + 1;
    }
    JOTTA_CHECK(current == target && "rows do not match the batch's target");
}

bool translateSmallTableBatch(const std::vector<NSInteger>& oldCounts,
                              const std::vector<NSInteger>& newCounts,
                              const UITableViewBatch& batch, TableRowSignals& out) {
    if (!batch.deletedSections.empty() || !batch.insertedSections.empty() ||
        oldCounts.size() != newCounts.size())
        return false;
    if (batch.deletedRows.size() + batch.insertedRows.size() + batch.movedRows.size() >
        kSmallBatchLimit)
        return false;

    const auto starts = [](const std::vector<NSInteger>& counts) {
        std::vector<long> start(counts.size() + 1, 0);
        for (size_t s = 0; s < counts.size(); ++s)
            start[s + 1] = start[s] + counts[s];
        return start;
    };
    const auto oldStart = starts(oldCounts), newStart = starts(newCounts);
    if (oldStart.back() > INT_MAX || newStart.back() > INT_MAX) return false;

    // Old flat rows that go (deleted or moved away), and what each changed new flat row receives:
    // the old flat row moved there, or kInserted.
    std::vector<NSInteger> counts = oldCounts;
    std::set<int> leaving;
    std::vector<int> deleted;
    std::map<int, int> arriving;
    for (const auto& p : batch.deletedRows) {
        if (!validPath(oldCounts, p)) return false;
        const int flat = int(oldStart[size_t(p.section)] + p.row);
        if (!leaving.insert(flat).second) return false;
        deleted.push_back(flat);
        --counts[size_t(p.section)];
    }
    for (const auto& [from, to] : batch.movedRows) {
        if (!validPath(oldCounts, from) || !validPath(newCounts, to)) return false;
        const int flat = int(oldStart[size_t(from.section)] + from.row);
        if (!leaving.insert(flat).second) return false;
        if (!arriving.emplace(int(newStart[size_t(to.section)] + to.row), flat).second)
            return false;
        --counts[size_t(from.section)];
        ++counts[size_t(to.section)];
    }
    for (const auto& p : batch.insertedRows) {
        if (!validPath(newCounts, p)) return false;
        if (!arriving.emplace(int(newStart[size_t(p.section)] + p.row), kInserted).second)
            return false;
        ++counts[size_t(p.section)];
    }
    // Every section must end with its new count, so that the rows that stay fill the rest in order.
    if (counts != newCounts) return false;

    // Removals, from the bottom up so that the rows above keep their indices.
    std::sort(deleted.rbegin(), deleted.rend());
    for (size_t i = 0; i < deleted.size();) {
        const int last = deleted[i];
        int first = last;
        while (++i < deleted.size() && deleted[i] == first - 1)
            --first;
        out.removeRows(first, last, [] {});
    }

    // Between removals and insertions the rows are those that stay, in their order, with the moved
    // rows among them at known places.
    struct Moving {
        int position, old;
    };
    std::vector<Moving> moving;
    for (const auto& [to, old] : arriving) {
        if (old == kInserted) continue;
        const auto below = std::lower_bound(deleted.begin(), deleted.end(), old,
                                            std::greater<>()); // deleted is descending
        moving.push_back({old - int(deleted.end() - below), old});
    }
    const auto byPosition = [&] {
        std::sort(moving.begin(), moving.end(),
                  [](const Moving& a, const Moving& b) { return a.position < b.position; });
    };
    byPosition();
    const auto positionOfMoving = [&](int old) {
        return std::find_if(moving.begin(), moving.end(),
                            [&](const Moving& m) { return m.old == old; })
            ->position;
    };
    const auto positionOfStaying = [&](int nth) {
        int before = 0;
        for (const auto& m : moving) {
            if (m.position > nth + before) break;
            ++before;
        }
        return nth + before;
    };

    // Moves, in the order of their new rows: each goes right after the row that precedes it
    // among the rows that were there before.
    std::vector<int> inPlace;
    for (const auto& [to, old] : arriving) {
        if (old == kInserted) continue;
        int previous = to - 1;
        for (auto it = arriving.find(previous); it != arriving.end() && it->second == kInserted;
             it = arriving.find(previous))
            --previous;
        int after = -1;
        if (previous >= 0) {
            const auto it = arriving.find(previous);
            if (it != arriving.end())
                after = positionOfMoving(it->second);
            else
                after = positionOfStaying(
                    previous -
                    int(std::distance(arriving.begin(), arriving.lower_bound(previous))));
        }
        const bool moved =
            moveRowAfter(out, positionOfMoving(old), after, [&, old = old](const QtRowMove& move) {
                const int placed = move.landing();
                for (auto& m : moving) {
                    if (m.old == old) continue;
                    if (m.position > move.from) --m.position;
                    if (m.position >= placed) ++m.position;
                }
                std::find_if(moving.begin(), moving.end(), [&](const Moving& m) {
                    return m.old == old;
                })->position = placed;
                byPosition();
            });
        if (!moved) inPlace.push_back(to);
    }

    // Insertions, top down: everything above an inserted run is already in its final place.
    for (auto it = arriving.begin(); it != arriving.end();) {
        if (it->second != kInserted) {
            ++it;
            continue;
        }
        const int first = it->first;
        int last = first;
        while (++it != arriving.end() && it->second == kInserted && it->first == last + 1)
            ++last;
        out.insertRows(first, last, [] {});
    }
    for (int row : inPlace)
        out.rowChanged(row);
    return true;
}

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
    if (!validPath(counts_, path)) return std::nullopt;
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
    return view_->rowsOnScreen();
}

std::pair<int, int> UITableView::Adapter::rowsMeeting(qint64 top, int height, int count) {
    if (height <= 0 || count == 0) return {0, -1};
    return {int(std::min<qint64>(top / rowHeight, count - 1)),
            int(std::min<qint64>((top + height - 1) / rowHeight, count - 1))};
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
