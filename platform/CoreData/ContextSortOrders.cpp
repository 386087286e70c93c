// Sort orders over a table's live rows, kept sorted and repaired lazily after rows change.
#include "ContextStorage.h"

#include <Foundation/Check.h>

#include <algorithm>

// RowComparator and merging

RowComparator::RowComparator(const EntityTable& table, const SortOrder& ordering)
    : ids_(table.ids.data()) {
    for (const auto& [attribute, ascending] : ordering.keys)
        keys_.emplace_back(table.dateColumns.at(attribute).data(), ascending);
}

bool RowComparator::operator()(RowIndex a, RowIndex b) const {
    for (const auto& [column, ascending] : keys_) {
        const double x = column[a];
        const double y = column[b];
        const bool xAbsent = std::isnan(x);
        const bool yAbsent = std::isnan(y);
        if (xAbsent && yAbsent) continue;
        // An absent value sorts before any date.
        const bool less = xAbsent || (!yAbsent && x < y);
        const bool greater = yAbsent || (!xAbsent && x > y);
        if (!less && !greater) continue;
        return ascending ? less : greater;
    }
    return ids_[a] < ids_[b];
}

void mergeRows(std::vector<RowIndex>& rows, const std::vector<uint8_t>& remove,
               std::vector<RowIndex> add, const RowComparator& less) {
    std::erase_if(rows, [&](RowIndex row) { return row < remove.size() && remove[row]; });
    if (add.empty()) return;
    std::sort(add.begin(), add.end(), less);
    if (add.size() <= 4) {
        for (RowIndex row : add)
            rows.insert(std::upper_bound(rows.begin(), rows.end(), row, less), row);
        return;
    }
    const size_t middle = rows.size();
    rows.insert(rows.end(), add.begin(), add.end());
    std::inplace_merge(rows.begin(), rows.begin() + static_cast<long>(middle), rows.end(), less);
}

// NSContextStorage

SortOrder NSContextStorage::sortOrderFor(const EntityTable& table,
                                         const NSFetchRequest& request) const {
    SortOrder ordering;
    for (const auto& descriptor : request.sortDescriptors()) {
        const auto attribute = table.entity->indexOfAttribute(descriptor->key());
        JOTTA_CHECK(attribute && "sort key is not an attribute of the entity");
        ordering.keys.emplace_back(*attribute, descriptor->ascending());
    }
    return ordering;
}

OrderCache& NSContextStorage::orderFor(EntityTable& table, const SortOrder& ordering) {
    for (auto& order : table.orders)
        if (order.ordering == ordering) {
            repair(table, order);
            return order;
        }
    OrderCache order;
    order.ordering = ordering;
    order.rows.reserve(table.rowCount());
    for (RowIndex row = 0; row < table.rowCount(); ++row)
        if (table.live[row]) order.rows.push_back(row);
    const RowComparator less(table, ordering);
    if (!std::is_sorted(order.rows.begin(), order.rows.end(), less))
        std::sort(order.rows.begin(), order.rows.end(), less);
    table.orders.push_back(std::move(order));
    return table.orders.back();
}

void NSContextStorage::repair(EntityTable& table, OrderCache& order) {
    if (order.staleRows.empty()) return;
    growTo(order.stale, table.rowCount(), uint8_t{0});
    std::vector<RowIndex> add;
    for (RowIndex row : order.staleRows)
        if (table.live[row]) add.push_back(row);
    mergeRows(order.rows, order.stale, std::move(add), RowComparator(table, order.ordering));
    for (RowIndex row : order.staleRows)
        order.stale[row] = 0;
    order.staleRows.clear();
}
