// Saving: every pending change written in one transaction, repeated without the objects whose
// own rows the store refuses.
#include "ContextStorage.h"

#include <algorithm>
#include <sqlite3.h>
#include <tuple>

namespace {

void bindValue(sqlite::Statement& statement, int index, const NSAttributeValue& value) {
    if (const auto* text = std::get_if<NSString>(&value)) return statement.bindText(index, *text);
    if (const auto* date = std::get_if<NSDate>(&value))
        return statement.bindDouble(index, date->timeIntervalSince1970());
    statement.bindNull(index);
}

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
