// The context's table of each entity's rows: the keys read from the store, and the date columns
// that sort orders need, read without loading objects.
#include "ContextStorage.h"

#include <Foundation/Check.h>

#include <sqlite3.h>

// NSContextStorage

NSContextStorage::NSContextStorage(NSManagedObjectContext& owner,
                                   std::shared_ptr<NSSQLiteStore> store)
    : owner_(owner), store_(std::move(store)) {}

NSContextStorage::~NSContextStorage() {
    // A save still being written finishes in the file; nothing is left to tell of it.
    if (writing_) writing_->thread.join();
    // The folding thread reads nothing of the context, but is stopped before anything goes.
    folding_.reset();
    // Objects the application still holds outlive their context; they keep the values they have.
    for (auto& [entity, table] : tables_) {
        table.objects.forEachMade([&](const std::shared_ptr<NSManagedObject>& object) {
            object->storage_ = nullptr;
            if (object->fault_) {
                object->values_.assign(table.entity->attributes().size(), std::monostate());
                object->fault_ = false;
            }
        });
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
