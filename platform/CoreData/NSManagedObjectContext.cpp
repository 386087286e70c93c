#include "NSManagedObjectContext.h"

#include <Foundation/Check.h>

#include "ContextStorage.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/NSNotificationCenter.h>

#include <QDebug>
#include <algorithm>
#include <cstring>
#include <sqlite3.h>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

template <class T> void growTo(std::vector<T>& v, size_t size, T value = T()) {
    if (v.size() < size) v.resize(size, value);
}

double dateOrAbsent(const NSAttributeValue& value) {
    if (const auto* date = std::get_if<NSDate>(&value)) return date->timeIntervalSince1970();
    return kAbsentDate;
}

std::string columnList(const NSEntityDescription& entity) {
    std::string list = "id";
    for (const auto& attribute : entity.attributes())
        list += ", " + sqlite::quoted(attribute.name);
    return list;
}

void bindValue(sqlite::Statement& statement, int index, const NSAttributeValue& value) {
    if (const auto* text = std::get_if<NSString>(&value)) return statement.bindText(index, *text);
    if (const auto* date = std::get_if<NSDate>(&value))
        return statement.bindDouble(index, date->timeIntervalSince1970());
    statement.bindNull(index);
}

NSAttributeValue readValue(const sqlite::Statement& statement, int column, NSAttributeType type) {
    if (statement.isNull(column)) return std::monostate();
    switch (type) {
    case NSAttributeType::String:
        return statement.columnText(column);
    case NSAttributeType::Date:
        return NSDate(statement.columnDouble(column));
    }
    return std::monostate();
}

int optionsKey(textfolding::Options options) {
    return (options.caseInsensitive ? 1 : 0) | (options.diacriticInsensitive ? 2 : 0);
}

// Marks in `matches` the rows whose folded text in [begin, end) of the column's segments
// contains the needle.
// Finds a needle in folded text. Sixteen positions are tested at once for the needle's first
// and last bytes, and only those candidates are compared in full; memmem's per-call set-up
// would dominate when most texts match early.
class Finder {
public:
    explicit Finder(std::string_view needle) : needle_(needle) {}

    const char* find(const char* first, const char* last) const {
        const size_t n = static_cast<size_t>(last - first);
        const size_t k = needle_.size();
        if (k == 1) return static_cast<const char*>(memchr(first, needle_[0], n));
        if (n < k) return nullptr;
        size_t i = 0;
#if defined(__SSE2__)
        const __m128i head = _mm_set1_epi8(needle_[0]);
        const __m128i tail = _mm_set1_epi8(needle_[k - 1]);
        for (; i + k - 1 + 16 <= n; i += 16) {
            const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
            const __m128i tails =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i + k - 1));
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(heads, head), _mm_cmpeq_epi8(tails, tail))));
            while (mask) {
                const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
                if (std::memcmp(first + at + 1, needle_.data() + 1, k - 2) == 0) return first + at;
                mask &= mask - 1;
            }
        }
#endif
        const void* hit = memmem(first + i, n - i, needle_.data(), k);
        return static_cast<const char*>(hit);
    }

    size_t size() const {
        return needle_.size();
    }

private:
    std::string_view needle_;
};

void scanSegments(const FoldedColumn& column, size_t firstSegment, size_t endSegment,
                  const Finder& needle, std::vector<uint8_t>& matches) {
    if (firstSegment >= endSegment) return;
    const char* base = column.buffer.data();
    const size_t* starts = column.segmentStart.data();
    size_t segment = firstSegment;
    size_t from = starts[firstSegment];
    const size_t end = starts[endSegment];
    while (from < end) {
        const char* hit = needle.find(base + from, base + end);
        if (!hit) break;
        const size_t at = static_cast<size_t>(hit - base);
        // Hits come in order, so the segment is found by walking forward.
        while (starts[segment + 1] <= at)
            ++segment;
        const size_t segmentEnd = starts[segment + 1] - 1; // the NUL after the text
        if (at + needle.size() > segmentEnd) {
            from = at + 1;
            continue;
        }
        const RowIndex row = column.segmentRow[segment];
        if (row != kNoRow && !column.overridden[row]) matches[row] = 1;
        from = starts[segment + 1];
    }
}

} // namespace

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

NSContextStorage::NSContextStorage(NSManagedObjectContext& owner,
                                   std::shared_ptr<NSSQLiteStore> store)
    : owner_(owner), store_(std::move(store)) {}

NSContextStorage::~NSContextStorage() {
    // The folding thread reads nothing of the context, but is stopped before anything goes.
    folding_.reset();
    // Objects the application still holds outlive their context; they keep the values they have.
    for (auto& [entity, table] : tables_) {
        for (auto& object : table.objects) {
            if (!object) continue;
            object->storage_ = nullptr;
            if (object->fault_) {
                object->values_.assign(table.entity->attributes().size(), std::monostate());
                object->fault_ = false;
            }
        }
    }
}

EntityTable& NSContextStorage::tableFor(const NSEntityDescription& entity) {
    auto [it, made] = tables_.try_emplace(&entity);
    if (made) {
        it->second.entity = owner_.managedObjectModel()->entityNamed(entity.name());
        it->second.sqlName = sqlite::quoted(entity.name());
    }
    return it->second;
}

std::shared_ptr<NSError> NSContextStorage::ensureLoaded(EntityTable& table,
                                                        std::optional<size_t> firstSortKey) {
    if (table.loaded) return nullptr;
    const auto& db = store_->database();
    {
        sqlite::Statement maxID(db, "SELECT max(id) FROM " + table.sqlName);
        if (maxID.prepareError()) return maxID.prepareError();
        if (auto e = sqlite::check(maxID.step(), db.handle(), QStringLiteral("Reading the store")))
            return e;
        table.nextID = maxID.columnInt64(0) + 1;
    }
    std::string sql = "SELECT id FROM " + table.sqlName;
    if (firstSortKey) {
        const std::string column = sqlite::quoted(table.entity->attributes()[*firstSortKey].name);
        // Reading in index order keeps the read to the index and the sort afterwards short.
        sql = "SELECT id, " + column + " FROM " + table.sqlName + " ORDER BY " + column + " DESC";
    }
    sqlite::Statement rows(db, sql);
    if (rows.prepareError()) return rows.prepareError();
    std::vector<double> dates;
    // Keys are mostly dense, so the largest is a fair guess at the count.
    table.ids.reserve(static_cast<size_t>(std::max(0LL, table.nextID - 1)));
    if (firstSortKey) dates.reserve(table.ids.capacity());
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        table.ids.push_back(rows.columnInt64(0));
        if (firstSortKey) dates.push_back(rows.isNull(1) ? kAbsentDate : rows.columnDouble(1));
    }
    if (auto e = sqlite::check(rc, db.handle(), QStringLiteral("Reading the store"))) {
        table.ids.clear();
        return e;
    }
    table.live.assign(table.ids.size(), 1);
    if (firstSortKey) table.dateColumns[*firstSortKey] = std::move(dates);
    table.loaded = true;
    return nullptr;
}

void NSContextStorage::buildRowIndex(EntityTable& table) {
    if (table.rowOfID.size() == table.rowCount()) return;
    table.rowOfID.reserve(table.rowCount());
    for (RowIndex row = 0; row < table.rowCount(); ++row)
        table.rowOfID.emplace(table.ids[row], row);
}

std::shared_ptr<NSError> NSContextStorage::ensureDateColumn(EntityTable& table, size_t attribute) {
    if (auto e = ensureLoaded(table, attribute)) return e;
    if (table.dateColumns.count(attribute)) return nullptr;
    JOTTA_CHECK(table.entity->attributes()[attribute].attributeType == NSAttributeType::Date &&
                "sort keys must be dates");
    buildRowIndex(table);
    std::vector<double> column(table.rowCount(), kAbsentDate);
    const auto& db = store_->database();
    sqlite::Statement rows(db, "SELECT id, " +
                                   sqlite::quoted(table.entity->attributes()[attribute].name) +
                                   " FROM " + table.sqlName);
    if (rows.prepareError()) return rows.prepareError();
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        auto it = table.rowOfID.find(rows.columnInt64(0));
        if (it != table.rowOfID.end() && !rows.isNull(1)) column[it->second] = rows.columnDouble(1);
    }
    if (auto e = sqlite::check(rc, db.handle(), QStringLiteral("Reading the store"))) return e;
    // The context's own changes win over the store's values.
    for (const auto* pending : {&inserted, &updated})
        for (const auto& object : *pending)
            if (object->entity_ == table.entity)
                column[object->row_] = dateOrAbsent(object->values_[attribute]);
    table.dateColumns[attribute] = std::move(column);
    return nullptr;
}

std::shared_ptr<NSError> NSContextStorage::ensureFoldedColumn(EntityTable& table, size_t attribute,
                                                              textfolding::Options options,
                                                              bool* incomplete) {
    if (auto e = ensureLoaded(table)) return e;
    const auto key = std::make_pair(attribute, optionsKey(options));
    if (auto it = table.foldedColumns.find(key); it != table.foldedColumns.end()) {
        FoldedColumn& column = it->second;
        if (!column.backgroundJob) return nullptr;
        if (incomplete && folding_ && table.rowCount() >= BackgroundFolding::waitedRowLimit() &&
            !folding_->isDone(*column.backgroundJob)) {
            // Until it arrives the column holds only the context's changes, which are exact.
            *incomplete = true;
            return nullptr;
        }
        return installBackgroundColumn(table, column, attribute);
    }

    FoldedColumn column;
    column.options = options;
    const auto& name = table.entity->attributes()[attribute].name;
    FoldedSnapshot snapshot;
    if (auto e = readFoldedSnapshot(store_->database(), table.sqlName, sqlite::quoted(name),
                                    options, snapshot))
        return e;
    fillFoldedColumn(table, column, std::move(snapshot));
    overrideUnsavedObjects(table, attribute, column);
    table.foldedColumns.emplace(key, std::move(column));
    return nullptr;
}

void NSContextStorage::fillFoldedColumn(EntityTable& table, FoldedColumn& column,
                                        FoldedSnapshot snapshot) {
    column.segmentRow = rowsOfKeys(table.ids, snapshot.ids);
    column.buffer = std::move(snapshot.buffer);
    column.segmentStart = std::move(snapshot.segmentStart);
    growTo(column.overridden, table.rowCount(), uint8_t{0});
}

// The store does not have the context's unsaved texts yet.
void NSContextStorage::overrideUnsavedObjects(EntityTable& table, size_t attribute,
                                              FoldedColumn& column) {
    growTo(column.overridden, table.rowCount(), uint8_t{0});
    for (const auto* pending : {&inserted, &updated}) {
        for (const auto& object : *pending) {
            if (object->entity_ != table.entity) continue;
            column.overridden[object->row_] = 1;
            const auto* text = std::get_if<NSString>(&object->values_[attribute]);
            column.overrides[object->row_] =
                text ? std::optional(textfolding::folded(*text, column.options)) : std::nullopt;
        }
    }
}

void NSContextStorage::beginBackgroundFolding() {
    if (folding_) return;
    const textfolding::Options options{true, true};
    std::vector<BackgroundFolding::Job> jobs;
    for (const auto& entity : owner_.managedObjectModel()->entities()) {
        EntityTable& table = tableFor(*entity);
        const auto& attributes = entity->attributes();
        for (size_t attribute = 0; attribute < attributes.size(); ++attribute) {
            if (attributes[attribute].attributeType != NSAttributeType::String) continue;
            auto [it, made] = table.foldedColumns.try_emplace({attribute, optionsKey(options)});
            if (!made) continue;
            it->second.options = options;
            it->second.backgroundJob = jobs.size();
            // Changes made from now on are collected by the column itself; those made before
            // are not in the store's snapshot either.
            overrideUnsavedObjects(table, attribute, it->second);
            jobs.push_back({table.sqlName, sqlite::quoted(attributes[attribute].name), options});
        }
    }
    if (jobs.empty()) return;
    std::weak_ptr<NSManagedObjectContext> context = retainSelf(&owner_);
    folding_ = std::make_unique<BackgroundFolding>(store_->path(), std::move(jobs), [context] {
        DispatchQueue::main().async([context] {
            if (auto strongContext = context.lock())
                strongContext->storage_->installBackgroundFolding();
        });
    });
}

void NSContextStorage::installBackgroundFolding(bool wait) {
    if (!folding_) return; // nothing started, or the store was closed
    for (auto& [entity, table] : tables_) {
        // A table not read yet gets its column with its first search.
        if (!table.loaded) continue;
        for (auto& [key, column] : table.foldedColumns) {
            if (!column.backgroundJob || (!wait && !folding_->isDone(*column.backgroundJob)))
                continue;
            if (auto e = installBackgroundColumn(table, column, key.first))
                qWarning() << "NSManagedObjectContext: cannot read the store:" << e->description();
        }
    }
    // A controller may go away while an earlier one reports.
    const auto controllers = controllers_;
    for (auto* controller : controllers)
        if (std::find(controllers_.begin(), controllers_.end(), controller) != controllers_.end())
            controller->foldedTextsArrived();
}

std::shared_ptr<NSError> NSContextStorage::installBackgroundColumn(EntityTable& table,
                                                                   FoldedColumn& column,
                                                                   size_t attribute) {
    FoldedSnapshot snapshot;
    if (!folding_ || folding_->take(*column.backgroundJob, snapshot)) {
        // The other connection failed; read on this one. The collected changes still hold.
        const auto& name = table.entity->attributes()[attribute].name;
        if (auto e = readFoldedSnapshot(store_->database(), table.sqlName, sqlite::quoted(name),
                                        column.options, snapshot))
            return e;
    }
    column.backgroundJob.reset();
    fillFoldedColumn(table, column, std::move(snapshot));
    return nullptr;
}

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

std::vector<uint8_t> NSContextStorage::matchingRows(EntityTable& table,
                                                    const NSPredicate& predicate) {
    const auto& contains = predicate.contains();
    const size_t attribute = *table.entity->indexOfAttribute(contains.key);
    const textfolding::Options options{contains.caseInsensitive, contains.diacriticInsensitive};
    std::vector<uint8_t> matches(table.rowCount(), 0);
    const std::string needle = textfolding::folded(contains.text, options);
    if (needle.empty()) return matches;
    const FoldedColumn& column = table.foldedColumns.at({attribute, optionsKey(options)});

    const size_t segments = column.segmentRow.size();
    const Finder finder(needle);
    if (column.buffer.size() < kParallelTextBytes || segments < 2) {
        scanSegments(column, 0, segments, finder, matches);
    } else {
        // Two threads, each over half of the text; they mark different rows.
        const size_t half = static_cast<size_t>(std::upper_bound(column.segmentStart.begin(),
                                                                 column.segmentStart.end(),
                                                                 column.buffer.size() / 2) -
                                                column.segmentStart.begin());
        const size_t split = std::min(half, segments);
        std::thread second([&] { scanSegments(column, split, segments, finder, matches); });
        scanSegments(column, 0, split, finder, matches);
        second.join();
    }
    for (const auto& [row, text] : column.overrides)
        matches[row] = text && text->find(needle) != std::string::npos;
    return matches;
}

std::optional<std::vector<RowIndex>> NSContextStorage::fetchRows(EntityTable& table,
                                                                 const NSFetchRequest& request,
                                                                 std::shared_ptr<NSError>* error,
                                                                 bool* incomplete) {
    const SortOrder ordering = sortOrderFor(table, request);
    std::shared_ptr<NSError> failure = ensureLoaded(
        table, ordering.keys.empty() ? std::nullopt : std::optional(ordering.keys[0].first));
    for (size_t i = 0; !failure && i < ordering.keys.size(); ++i)
        failure = ensureDateColumn(table, ordering.keys[i].first);
    const NSPredicate* predicate = request.predicate().get();
    std::optional<size_t> searched;
    if (predicate) {
        searched = table.entity->indexOfAttribute(predicate->contains().key);
        JOTTA_CHECK(searched &&
                    table.entity->attributes()[*searched].attributeType ==
                        NSAttributeType::String &&
                    "CONTAINS needs a string attribute");
        if (!failure)
            failure = ensureFoldedColumn(
                table, *searched,
                {predicate->contains().caseInsensitive, predicate->contains().diacriticInsensitive},
                incomplete);
    }
    if (failure) {
        if (error) *error = failure;
        return std::nullopt;
    }
    const OrderCache& order = orderFor(table, ordering);
    if (!predicate) return order.rows;
    const std::vector<uint8_t> matches = matchingRows(table, *predicate);
    std::vector<RowIndex> rows;
    for (RowIndex row : order.rows)
        if (matches[row]) rows.push_back(row);
    return rows;
}

bool NSContextStorage::rowMatches(EntityTable& table, RowIndex row, const NSPredicate* predicate) {
    if (!table.live[row]) return false;
    if (!predicate) return true;
    return predicate->evaluateWithObject(*objectForRow(table, row));
}

std::shared_ptr<NSManagedObject> NSContextStorage::objectForRow(EntityTable& table, RowIndex row) {
    if (row >= table.objects.size()) table.objects.resize(row + 1);
    auto& object = table.objects[row];
    if (object) return object;
    object = table.entity->makeObject();
    object->entity_ = table.entity;
    object->context_ = retainSelf(&owner_);
    object->storage_ = this;
    object->rowID_ = table.ids[row];
    object->row_ = row;
    object->fault_ = true;
    return object;
}

std::shared_ptr<NSError> NSContextStorage::readFaults(EntityTable& table,
                                                      const std::vector<RowIndex>& rows) {
    std::string sql =
        "SELECT " + columnList(*table.entity) + " FROM " + table.sqlName + " WHERE id IN (";
    for (size_t i = 0; i < rows.size(); ++i)
        sql += i ? ",?" : "?";
    sql += ")";
    sqlite::Statement statement(store_->database(), sql);
    if (statement.prepareError()) return statement.prepareError();
    std::unordered_map<long long, RowIndex> rowOf;
    for (size_t i = 0; i < rows.size(); ++i) {
        statement.bindInt64(static_cast<int>(i) + 1, table.ids[rows[i]]);
        rowOf[table.ids[rows[i]]] = rows[i];
    }
    ++counters.faultQueries;
    const auto& attributes = table.entity->attributes();
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW) {
        auto& object = table.objects[rowOf.at(statement.columnInt64(0))];
        object->values_.clear();
        for (size_t i = 0; i < attributes.size(); ++i)
            object->values_.push_back(
                readValue(statement, static_cast<int>(i) + 1, attributes[i].attributeType));
        object->fault_ = false;
        ++counters.objectsLoaded;
    }
    return sqlite::check(rc, store_->database().handle(), QStringLiteral("Loading objects"));
}

void NSContextStorage::fireFaults(EntityTable& table, const std::vector<RowIndex>& rows) {
    std::vector<RowIndex> faults;
    for (RowIndex row : rows)
        if (objectForRow(table, row)->fault_) faults.push_back(row);
    if (faults.empty()) return;
    const size_t attributes = table.entity->attributes().size();
    if (auto e = readFaults(table, faults)) {
        // One damaged record fails the whole batch: the rows read so far keep their values,
        // and the others are read one at a time, so that only the damaged one goes without.
        for (RowIndex row : faults) {
            if (!table.objects[row]->fault_) continue;
            if (faults.size() > 1) e = readFaults(table, {row});
            if (!e) continue;
            qWarning() << "NSManagedObjectContext: a stored object could not be read:"
                       << e->description();
            table.objects[row]->unreadable_ = true;
        }
    }
    // A row that has gone from the store under us keeps absent values rather than staying a fault.
    for (RowIndex row : faults) {
        auto& object = table.objects[row];
        if (!object->fault_) continue;
        object->values_.assign(attributes, std::monostate());
        object->fault_ = false;
    }
}

std::shared_ptr<NSManagedObject>
NSContextStorage::insertNewObject(const NSEntityDescription& entity) {
    EntityTable& table = tableFor(entity);
    if (auto e = ensureLoaded(table))
        qWarning() << "NSManagedObjectContext: cannot read the store:" << e->description();
    const auto row = static_cast<RowIndex>(table.rowCount());
    table.ids.push_back(table.nextID++);
    table.live.push_back(1);
    if (!table.rowOfID.empty()) table.rowOfID.emplace(table.ids.back(), row);
    for (auto& [attribute, column] : table.dateColumns)
        column.push_back(kAbsentDate);
    for (auto& [key, column] : table.foldedColumns) {
        growTo(column.overridden, table.rowCount(), uint8_t{0});
        column.overridden[row] = 1;
        column.overrides[row] = std::nullopt;
    }
    auto object = objectForRow(table, row);
    object->fault_ = false;
    object->values_.assign(table.entity->attributes().size(), std::monostate());
    object->inserted_ = true;
    inserted.push_back(object);
    rowChanged(table, row, true, ~uint64_t{0});
    return object;
}

void NSContextStorage::objectDidChange(NSManagedObject& object, size_t attribute) {
    EntityTable& table = tableFor(*object.entity_);
    const RowIndex row = object.row_;
    if (!table.live[row]) return;
    if (!object.inserted_ && !object.updated_) {
        object.updated_ = true;
        updated.push_back(table.objects[row]);
    }
    object.changedAttributes_ |= uint64_t{1} << attribute;
    const NSAttributeValue& value = object.values_[attribute];
    bool orderMayChange = false;
    if (auto it = table.dateColumns.find(attribute); it != table.dateColumns.end()) {
        it->second[row] = dateOrAbsent(value);
        orderMayChange = true;
    }
    for (auto& [key, column] : table.foldedColumns) {
        if (key.first != attribute) continue;
        growTo(column.overridden, table.rowCount(), uint8_t{0});
        column.overridden[row] = 1;
        const auto* text = std::get_if<NSString>(&value);
        column.overrides[row] =
            text ? std::optional(textfolding::folded(*text, column.options)) : std::nullopt;
    }
    rowChanged(table, row, orderMayChange, uint64_t{1} << attribute);
}

void NSContextStorage::deleteObject(const std::shared_ptr<NSManagedObject>& object) {
    EntityTable& table = tableFor(*object->entity_);
    if (!table.live[object->row_]) return;
    if (object->inserted_) {
        // Never stored: forgetting it is enough.
        object->inserted_ = false;
        std::erase(inserted, object);
    } else {
        if (object->updated_) {
            object->updated_ = false;
            std::erase(updated, object);
        }
        object->deleted_ = true;
        deleted.push_back(object);
    }
    table.live[object->row_] = 0;
    rowChanged(table, object->row_, true, ~uint64_t{0});
}

void NSContextStorage::rowChanged(EntityTable& table, RowIndex row, bool orderMayChange,
                                  uint64_t attributes) {
    if (orderMayChange) {
        for (auto& order : table.orders) {
            growTo(order.stale, table.rowCount(), uint8_t{0});
            if (order.stale[row]) continue;
            order.stale[row] = 1;
            order.staleRows.push_back(row);
        }
    }
    auto& slot = pending_.slot[&table];
    growTo(slot, table.rowCount(), int32_t{-1});
    auto& rows = pending_.rows[&table];
    if (slot[row] < 0) {
        slot[row] = static_cast<int32_t>(rows.size());
        rows.push_back({row, 0});
    }
    rows[static_cast<size_t>(slot[row])].attributes |= attributes;
    scheduleProcessing();
}

void NSContextStorage::scheduleProcessing() {
    if (processingScheduled_) return;
    processingScheduled_ = true;
    std::weak_ptr<NSManagedObjectContext> context = retainSelf(&owner_);
    DispatchQueue::main().async([context] {
        auto strongContext = context.lock();
        if (!strongContext) return;
        strongContext->storage_->processingScheduled_ = false;
        strongContext->processPendingChanges();
    });
}

void NSContextStorage::processPendingChanges() {
    if (pending_.rows.empty()) return;
    NSPendingChanges changes;
    changes.rows = std::move(pending_.rows);
    pending_.rows.clear();
    for (auto& [table, rows] : changes.rows)
        for (const auto& change : rows)
            pending_.slot[table][change.row] = -1;
    // A controller may go away while an earlier one reports.
    const auto controllers = controllers_;
    for (auto* controller : controllers) {
        if (std::find(controllers_.begin(), controllers_.end(), controller) == controllers_.end())
            continue;
        controller->processChanges(changes);
    }
    NSNotificationCenter::defaultCenter().postNotificationName(
        NSManagedObjectContextObjectsDidChangeNotification, retainSelf(&owner_));
}

namespace {

// The statements of one save, made once per entity, kind and set of columns.
class ChangeStatements {
public:
    enum class Kind { Insert, Update, Delete };

    explicit ChangeStatements(const sqlite::Database& db) : db_(db) {}

    // For an update, `attributes` names the columns written (bit i for attribute i).
    sqlite::Statement& statement(const NSEntityDescription& entity, Kind kind,
                                 uint64_t attributes = 0) {
        auto& slot = statements_[{&entity, kind, attributes}];
        if (slot) return *slot;
        const std::string table = sqlite::quoted(entity.name());
        const auto& all = entity.attributes();
        std::string sql;
        switch (kind) {
        case Kind::Insert: {
            // No key: SQLite picks the row's id, so rows another program added never collide.
            std::string names, values;
            for (size_t i = 0; i < all.size(); ++i) {
                names += (i ? ", " : "") + sqlite::quoted(all[i].name);
                values += i ? ", ?" : "?";
            }
            sql = all.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                              : "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")";
            break;
        }
        case Kind::Update: {
            std::string assignments;
            for (size_t i = 0; i < all.size(); ++i)
                if (attributes & (uint64_t{1} << i))
                    assignments +=
                        (assignments.empty() ? "" : ", ") + sqlite::quoted(all[i].name) + " = ?";
            sql = "UPDATE " + table + " SET " + assignments + " WHERE id = ?";
            break;
        }
        case Kind::Delete:
            sql = "DELETE FROM " + table + " WHERE id = ?";
            break;
        }
        slot = std::make_unique<sqlite::Statement>(db_, sql);
        return *slot;
    }

private:
    const sqlite::Database& db_;
    std::map<std::tuple<const NSEntityDescription*, Kind, uint64_t>,
             std::unique_ptr<sqlite::Statement>>
        statements_;
};

// A failure that belongs to the row being written (a constraint of the table, a trigger, a
// damaged record) rather than to the store as a whole (disk full, read-only, locked).
bool isFailureOfTheRow(const NSError& error) {
    const auto info = error.userInfo();
    const auto code = info.find(NSSQLiteErrorDomainKey);
    if (code == info.end()) return false;
    const int primary = code->second.toInt();
    return primary == SQLITE_CONSTRAINT || primary == SQLITE_CORRUPT;
}

} // namespace

NSContextStorage::WriteAttempt
NSContextStorage::writeChanges(const std::vector<const NSManagedObject*>& refused) {
    WriteAttempt attempt;
    const auto& db = store_->database();
    sqlite::Transaction transaction(db);
    if ((attempt.error = transaction.beginError())) return attempt;
    ChangeStatements statements(db);
    auto isRefused = [&](const NSManagedObject& object) {
        return std::find(refused.begin(), refused.end(), &object) != refused.end();
    };
    // Runs one object's statement; false when the attempt is over.
    auto write = [&](const NSManagedObject& object, sqlite::Statement& statement) {
        if (auto e = statement.run()) {
            attempt.error = e;
            if (isFailureOfTheRow(*e)) attempt.refusedObject = &object;
            return false;
        }
        return true;
    };
    for (const auto& object : inserted) {
        if (isRefused(*object)) continue;
        auto& statement = statements.statement(*object->entity_, ChangeStatements::Kind::Insert);
        if ((attempt.error = statement.prepareError())) return attempt;
        for (size_t i = 0; i < object->values_.size(); ++i)
            bindValue(statement, static_cast<int>(i) + 1, object->values_[i]);
        if (!write(*object, statement)) return attempt;
        attempt.assignedIDs.emplace_back(object.get(), db.lastInsertRowID());
    }
    for (const auto& object : updated) {
        if (isRefused(*object)) continue;
        if (object->unreadable_) {
            // Its stored values were never read; writing the changed ones over them could
            // destroy what a repair of the file would still find.
            attempt.error = unreadableRowError(*object);
            attempt.refusedObject = object.get();
            return attempt;
        }
        auto& statement = statements.statement(*object->entity_, ChangeStatements::Kind::Update,
                                               object->changedAttributes_);
        if ((attempt.error = statement.prepareError())) return attempt;
        int index = 0;
        for (size_t i = 0; i < object->values_.size(); ++i)
            if (object->changedAttributes_ & (uint64_t{1} << i))
                bindValue(statement, ++index, object->values_[i]);
        statement.bindInt64(index + 1, object->rowID_);
        if (!write(*object, statement)) return attempt;
    }
    for (const auto& object : deleted) {
        if (isRefused(*object)) continue;
        auto& statement = statements.statement(*object->entity_, ChangeStatements::Kind::Delete);
        if ((attempt.error = statement.prepareError())) return attempt;
        statement.bindInt64(1, object->rowID_);
        if (!write(*object, statement)) return attempt;
    }
    attempt.error = transaction.commit();
    if (attempt.error) attempt.assignedIDs.clear();
    return attempt;
}

std::shared_ptr<NSError> NSContextStorage::unreadableRowError(const NSManagedObject& object) {
    const QString message =
        QStringLiteral("the stored values of %1 %2 could not be read, so they are not overwritten")
            .arg(object.entity_->name())
            .arg(object.rowID_);
    return std::make_shared<NSError>(
        NSCoreDataErrorDomain, NSPersistentStoreOperationError,
        std::map<NSString, NSString>{{NSLocalizedDescriptionKey, message},
                                     {NSSQLiteErrorDomainKey, QString::number(SQLITE_CORRUPT)},
                                     {NSSQLiteExtendedErrorKey, QString::number(SQLITE_CORRUPT)},
                                     {NSSQLiteErrorMessageKey, message}});
}

void NSContextStorage::setRowID(NSManagedObject& object, long long id) {
    if (object.rowID_ == id) return;
    EntityTable& table = tableFor(*object.entity_);
    if (!table.rowOfID.empty()) {
        table.rowOfID.erase(object.rowID_);
        table.rowOfID[id] = object.row_;
    }
    table.ids[object.row_] = id;
    object.rowID_ = id;
    table.nextID = std::max(table.nextID, id + 1);
    // Keys break ties between equal sort keys, so the row may have to move.
    rowChanged(table, object.row_, true, 0);
}

bool NSContextStorage::save(std::shared_ptr<NSError>* error) {
    owner_.processPendingChanges();
    if (inserted.empty() && updated.empty() && deleted.empty()) return true;
    // One object that the store refuses would otherwise keep every other change out of the
    // file for as long as it stays pending: the attempt is repeated without it. Each attempt is
    // one transaction, written entirely or not at all.
    std::vector<const NSManagedObject*> refused;
    std::shared_ptr<NSError> firstRefusal;
    WriteAttempt attempt;
    for (;;) {
        attempt = writeChanges(refused);
        if (!attempt.error) break;
        if (!attempt.refusedObject) {
            if (error) *error = saveError(*attempt.error);
            return false;
        }
        if (!firstRefusal) firstRefusal = attempt.error;
        refused.push_back(attempt.refusedObject);
    }
    auto isRefused = [&](const std::shared_ptr<NSManagedObject>& object) {
        return std::find(refused.begin(), refused.end(), object.get()) != refused.end();
    };
    long long maxAssignedID = 0;
    for (const auto& [object, id] : attempt.assignedIDs) {
        maxAssignedID = std::max(maxAssignedID, id);
        object->inserted_ = false;
        object->changedAttributes_ = 0;
        setRowID(*object, id);
    }
    for (const auto& object : updated) {
        if (isRefused(object)) continue;
        object->updated_ = false;
        object->changedAttributes_ = 0;
    }
    for (const auto& object : deleted) {
        if (isRefused(object)) continue;
        EntityTable& table = tableFor(*object->entity_);
        table.objects[object->row_].reset();
        object->context_.reset();
        object->storage_ = nullptr;
    }
    std::erase_if(inserted, [&](const auto& object) { return !isRefused(object); });
    std::erase_if(updated, [&](const auto& object) { return !isRefused(object); });
    std::erase_if(deleted, [&](const auto& object) { return !isRefused(object); });
    // An insertion still waiting keeps a key above every stored one, so that none is shared.
    for (const auto& object : inserted)
        if (object->rowID_ <= maxAssignedID) setRowID(*object, tableFor(*object->entity_).nextID);
    if (!firstRefusal) return true;
    if (error) *error = saveError(*firstRefusal);
    return false;
}

std::shared_ptr<NSError> NSContextStorage::saveError(const NSError& cause) const {
    auto info = cause.userInfo();
    info[NSLocalizedDescriptionKey] =
        QStringLiteral("The changes could not be saved: %1").arg(info[NSSQLiteErrorMessageKey]);
    info[NSFilePathErrorKey] = store_->path();
    return std::make_shared<NSError>(NSCoreDataErrorDomain, NSPersistentStoreSaveError,
                                     std::move(info));
}

void NSContextStorage::closeStore() {
    // The folding thread's connection would keep the log from being folded into the file.
    folding_.reset();
    store_->close();
}

size_t NSManagedObjectContextLoadedObjectCount(NSManagedObjectContext& context) {
    return context.storage_->counters.objectsLoaded;
}

void NSManagedObjectContextFinishFolding(NSManagedObjectContext& context) {
    context.storage_->installBackgroundFolding(/*wait=*/true);
}

// NSManagedObjectContext

NSManagedObjectContext::NSManagedObjectContext(std::shared_ptr<NSManagedObjectModel> model,
                                               std::shared_ptr<NSSQLiteStore> store)
    : model_(std::move(model)),
      storage_(std::make_unique<NSContextStorage>(*this, std::move(store))) {}

NSManagedObjectContext::~NSManagedObjectContext() = default;

bool NSManagedObjectContext::hasChanges() const {
    return !storage_->inserted.empty() || !storage_->updated.empty() || !storage_->deleted.empty();
}

bool NSManagedObjectContext::save(std::shared_ptr<NSError>* error) {
    return storage_->save(error);
}

void NSManagedObjectContext::deleteObject(const std::shared_ptr<NSManagedObject>& object) {
    JOTTA_CHECK(object && object->storage_ == storage_.get() &&
                "the object belongs to another context");
    storage_->deleteObject(object);
}

NSManagedObjectContext::ObjectList NSManagedObjectContext::insertedObjects() const {
    return storage_->inserted;
}
NSManagedObjectContext::ObjectList NSManagedObjectContext::updatedObjects() const {
    return storage_->updated;
}
NSManagedObjectContext::ObjectList NSManagedObjectContext::deletedObjects() const {
    return storage_->deleted;
}

std::optional<NSManagedObjectContext::ObjectList>
NSManagedObjectContext::executeFetchRequest(const NSFetchRequest& request,
                                            std::shared_ptr<NSError>* error) {
    const auto entity = model_->entityNamed(request.entityName());
    JOTTA_CHECK(entity && "fetch of an entity that is not in the model");
    EntityTable& table = storage_->tableFor(*entity);
    auto rows = storage_->fetchRows(table, request, error);
    if (!rows) return std::nullopt;
    ObjectList objects;
    objects.reserve(rows->size());
    for (RowIndex row : *rows)
        objects.push_back(storage_->objectForRow(table, row));
    return objects;
}

NSUInteger NSManagedObjectContext::countForFetchRequest(const NSFetchRequest& request,
                                                        std::shared_ptr<NSError>* error) {
    const auto entity = model_->entityNamed(request.entityName());
    JOTTA_CHECK(entity && "fetch of an entity that is not in the model");
    auto rows = storage_->fetchRows(storage_->tableFor(*entity), request, error);
    return rows ? rows->size() : NSNotFound;
}

void NSManagedObjectContext::processPendingChanges() {
    storage_->processPendingChanges();
}

// NSManagedObject

NSManagedObject::NSManagedObject() = default;
NSManagedObject::~NSManagedObject() = default;

std::shared_ptr<NSManagedObject>
NSManagedObject::insertNewObject(const std::shared_ptr<NSManagedObjectContext>& context,
                                 std::type_index classType) {
    JOTTA_CHECK(context && "inserting into no context");
    const auto entity = context->managedObjectModel()->entityForClass(classType);
    JOTTA_CHECK(entity && "no entity of the model has this class");
    return context->storage_->insertNewObject(*entity);
}

std::shared_ptr<NSManagedObjectContext> NSManagedObject::managedObjectContext() const {
    return context_.lock();
}

bool NSManagedObject::isInserted() const {
    return inserted_;
}
bool NSManagedObject::isDeleted() const {
    return deleted_;
}
bool NSManagedObject::isUpdated() const {
    return updated_;
}

size_t NSManagedObject::attributeIndex(const NSString& key, NSAttributeType type) const {
    const auto index = entity_->indexOfAttribute(key);
    JOTTA_CHECK(index && "not an attribute of the entity");
    JOTTA_CHECK(entity_->attributes()[*index].attributeType == type && "attribute of another type");
    (void)type;
    return *index;
}

const NSAttributeValue& NSManagedObject::value(size_t index) const {
    if (fault_ && storage_) {
        auto& table = storage_->tableFor(*entity_);
        storage_->fireFaults(table, {row_});
    }
    static const NSAttributeValue absent;
    return index < values_.size() ? values_[index] : absent;
}

void NSManagedObject::setValue(size_t index, NSAttributeValue newValue) {
    value(index); // fires the fault, so the other values are kept
    if (index >= values_.size()) values_.resize(entity_->attributes().size());
    if (values_[index] == newValue) return;
    values_[index] = std::move(newValue);
    if (storage_ && !deleted_) storage_->objectDidChange(*this, index);
}

std::optional<NSString> NSManagedObject::stringValueForKey(const NSString& key) const {
    const auto& v = value(attributeIndex(key, NSAttributeType::String));
    if (const auto* text = std::get_if<NSString>(&v)) return *text;
    return std::nullopt;
}

void NSManagedObject::setStringValueForKey(std::optional<NSString> newValue, const NSString& key) {
    setValue(attributeIndex(key, NSAttributeType::String),
             newValue ? NSAttributeValue(*newValue) : std::monostate());
}

std::optional<NSDate> NSManagedObject::dateValueForKey(const NSString& key) const {
    const auto& v = value(attributeIndex(key, NSAttributeType::Date));
    if (const auto* date = std::get_if<NSDate>(&v)) return *date;
    return std::nullopt;
}

void NSManagedObject::setDateValueForKey(std::optional<NSDate> newValue, const NSString& key) {
    setValue(attributeIndex(key, NSAttributeType::Date),
             newValue ? NSAttributeValue(*newValue) : std::monostate());
}

NSAttributeValue NSManagedObject::valueForKey(const NSString& key) const {
    const auto index = entity_->indexOfAttribute(key);
    JOTTA_CHECK(index && "not an attribute of the entity");
    return value(*index);
}

void NSManagedObject::setValueForKey(NSAttributeValue newValue, const NSString& key) {
    const auto index = entity_->indexOfAttribute(key);
    JOTTA_CHECK(index && "not an attribute of the entity");
    setValue(*index, std::move(newValue));
}

NSString NSManagedObject::description() const {
    return QStringLiteral("<%1: id %2%3>")
        .arg(entity_ ? entity_->name() : QStringLiteral("?"))
        .arg(rowID_)
        .arg(fault_ ? QStringLiteral(", fault") : QString());
}
