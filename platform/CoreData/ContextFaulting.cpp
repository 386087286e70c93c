// Objects for rows, made as faults and given their values from the store when first read.
#include "ContextStorage.h"

#include <QDebug>
#include <sqlite3.h>

namespace {

std::string columnList(const NSEntityDescription& entity) {
    std::string list = "id";
    for (const auto& attribute : entity.attributes())
        list += ", " + sqlite::quoted(attribute.name);
    return list;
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

} // namespace

std::shared_ptr<NSManagedObject> NSContextStorage::objectForRow(EntityTable& table, RowIndex row) {
    table.objects.growTo(size_t(row) + 1);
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
