// Saving: every pending change written in one transaction, repeated without the objects whose
// own rows the store refuses. A save of much text is written on a thread of its own.
#include "ContextStorage.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/NSNotificationCenter.h>

#include <QDebug>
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
    using Kind = SaveBatch::Kind;

    explicit ChangeStatements(const sqlite::Database& db) : db_(db) {}

    // For an update, `attributes` names the columns written (bit i for attribute i).
    sqlite::Statement& statement(const NSEntityDescription& entity, SaveBatch::Kind kind,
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
    std::map<std::tuple<const NSEntityDescription*, SaveBatch::Kind, uint64_t>,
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

std::shared_ptr<NSError> unreadableRowError(const SaveBatch::Change& change) {
    const QString message =
        QStringLiteral("the stored values of %1 %2 could not be read, so they are not overwritten")
            .arg(change.entity->name())
            .arg(change.rowID);
    return std::make_shared<NSError>(
        NSCoreDataErrorDomain, NSPersistentStoreOperationError,
        std::map<NSString, NSString>{{NSLocalizedDescriptionKey, message},
                                     {NSSQLiteErrorDomainKey, QString::number(SQLITE_CORRUPT)},
                                     {NSSQLiteExtendedErrorKey, QString::number(SQLITE_CORRUPT)},
                                     {NSSQLiteErrorMessageKey, message}});
}

// How one attempt at writing every change of a batch but the refused ones ended.
struct WriteAttempt {
    std::shared_ptr<NSError> error;
    // Set when the failure was the store refusing this change's own row.
    std::optional<size_t> refusedChange;
    std::vector<std::pair<size_t, long long>> assignedIDs; // once committed
};

// One transaction; reads nothing but the batch, so it runs on any thread with its own
// connection.
WriteAttempt writeChanges(const sqlite::Database& db, const SaveBatch& batch,
                          const std::vector<uint8_t>& refused,
                          std::function<void()>& afterFirstRow) {
    WriteAttempt attempt;
    sqlite::Transaction transaction(db);
    if ((attempt.error = transaction.beginError())) return attempt;
    ChangeStatements statements(db);
    for (size_t i = 0; i < batch.changes.size(); ++i) {
        if (refused[i]) continue;
        const SaveBatch::Change& change = batch.changes[i];
        if (change.unreadable) {
            // Its stored values were never read; writing the changed ones over them could
            // destroy what a repair of the file would still find.
            attempt.error = unreadableRowError(change);
            attempt.refusedChange = i;
            return attempt;
        }
        auto& statement = statements.statement(*change.entity, change.kind, change.attributes);
        if ((attempt.error = statement.prepareError())) return attempt;
        switch (change.kind) {
        case SaveBatch::Kind::Insert:
            for (size_t a = 0; a < change.values.size(); ++a)
                bindValue(statement, static_cast<int>(a) + 1, change.values[a]);
            break;
        case SaveBatch::Kind::Update: {
            int index = 0;
            for (size_t a = 0; a < change.values.size(); ++a)
                if (change.attributes & (uint64_t{1} << a))
                    bindValue(statement, ++index, change.values[a]);
            statement.bindInt64(index + 1, change.rowID);
            break;
        }
        case SaveBatch::Kind::Delete:
            statement.bindInt64(1, change.rowID);
            break;
        }
        if (auto e = statement.run()) {
            attempt.error = e;
            if (isFailureOfTheRow(*e)) attempt.refusedChange = i;
            return attempt;
        }
        if (change.kind == SaveBatch::Kind::Insert)
            attempt.assignedIDs.emplace_back(i, db.lastInsertRowID());
        if (afterFirstRow) std::exchange(afterFirstRow, {})();
    }
    attempt.error = transaction.commit();
    if (attempt.error) attempt.assignedIDs.clear();
    return attempt;
}

// One change that the store refuses would otherwise keep every other change out of the file
// for as long as it stays pending: the attempt is repeated without it. Each attempt is one
// transaction, written entirely or not at all.
// `afterFirstRow` runs once, inside the transaction.
SaveOutcome writeBatch(const sqlite::Database& db, const SaveBatch& batch,
                       std::function<void()> afterFirstRow = {}) {
    SaveOutcome outcome;
    outcome.refused.assign(batch.changes.size(), 0);
    for (;;) {
        WriteAttempt attempt = writeChanges(db, batch, outcome.refused, afterFirstRow);
        if (!attempt.error) {
            outcome.assignedIDs = std::move(attempt.assignedIDs);
            return outcome;
        }
        if (!attempt.refusedChange) {
            outcome.error = attempt.error;
            return outcome;
        }
        if (!outcome.firstRefusal) outcome.firstRefusal = attempt.error;
        outcome.refused[*attempt.refusedChange] = 1;
    }
}

// Whether a value is still the one a batch took; a text shared with it is, without comparing.
bool sameValue(const NSAttributeValue& now, const NSAttributeValue& then) {
    const auto* text = std::get_if<NSString>(&now);
    const auto* taken = std::get_if<NSString>(&then);
    if (text && taken && text->size() == taken->size() && text->constData() == taken->constData())
        return true;
    return now == then;
}

std::atomic<size_t> largeTextOverride{0};

std::mutex& saveHookMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<void()>& saveHook() {
    static std::function<void()> hook;
    return hook;
}

} // namespace

size_t largeTextLength() {
    const size_t set = largeTextOverride.load();
    // Folding or converting a million characters takes some 10 ms here.
    return set ? set : size_t{1} << 20;
}

void setLargeTextLength(size_t characters) {
    largeTextOverride = characters;
}

void setBackgroundSaveHook(std::function<void()> hook) {
    std::lock_guard lock(saveHookMutex());
    saveHook() = std::move(hook);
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

std::optional<SaveBatch> NSContextStorage::beginSave() {
    NSNotificationCenter::defaultCenter().postNotificationName(
        NSManagedObjectContextWillSaveNotification, retainSelf(&owner_));
    owner_.processPendingChanges();
    if (inserted.empty() && updated.empty() && deleted.empty()) return std::nullopt;
    SaveBatch batch;
    auto take = [&](const std::shared_ptr<NSManagedObject>& object, SaveBatch::Kind kind) {
        SaveBatch::Change change{kind, object->entity_.get(), 0, {}, object->rowID_, false};
        if (kind == SaveBatch::Kind::Update) {
            change.attributes = object->changedAttributes_;
            change.unreadable = object->unreadable_;
        }
        if (kind != SaveBatch::Kind::Delete) {
            // Copies share the texts' storage: taking them costs nothing.
            change.values = object->values_;
            change.values.resize(object->entity_->attributes().size());
            for (size_t a = 0; a < change.values.size(); ++a) {
                const auto* text = std::get_if<NSString>(&change.values[a]);
                if (text &&
                    (kind == SaveBatch::Kind::Insert || (change.attributes & (uint64_t{1} << a))))
                    batch.textLength += size_t(text->size());
            }
        }
        batch.changes.push_back(std::move(change));
        batch.objects.push_back(object);
    };
    for (const auto& object : inserted)
        take(object, SaveBatch::Kind::Insert);
    for (const auto& object : updated)
        take(object, SaveBatch::Kind::Update);
    for (const auto& object : deleted)
        take(object, SaveBatch::Kind::Delete);
    return batch;
}

std::shared_ptr<NSError> NSContextStorage::finishSave(const SaveBatch& batch,
                                                      const SaveOutcome& outcome) {
    const bool committed = !outcome.error;
    std::vector<long long> assigned(batch.changes.size(), 0);
    long long maxAssignedID = 0;
    for (const auto& [change, id] : outcome.assignedIDs) {
        assigned[change] = id;
        maxAssignedID = std::max(maxAssignedID, id);
    }
    // What is still as the batch took it is now stored; what changed since stays pending.
    auto changedSince = [&](const NSManagedObject& object, const SaveBatch::Change& change,
                            uint64_t written) {
        uint64_t changed = 0;
        for (size_t a = 0; a < change.values.size(); ++a)
            if ((written & (uint64_t{1} << a)) && object.changedAttributes_ & (uint64_t{1} << a) &&
                !sameValue(object.values_[a], change.values[a]))
                changed |= uint64_t{1} << a;
        return changed | (object.changedAttributes_ & ~written);
    };
    for (size_t i = 0; i < batch.changes.size(); ++i) {
        const SaveBatch::Change& change = batch.changes[i];
        NSManagedObject& object = *batch.objects[i];
        const bool stored = committed && !outcome.refused[i];
        switch (change.kind) {
        case SaveBatch::Kind::Insert: {
            object.insertionBeingWritten_ = false;
            if (object.deleted_) {
                // Deleted while it was written: the deletion goes to the row it got, or, never
                // stored, it is simply forgotten.
                if (stored)
                    setRowID(object, assigned[i]);
                else
                    object.deleted_ = false;
                break;
            }
            if (!stored) break;
            // An insertion writes every attribute.
            object.changedAttributes_ = changedSince(object, change, ~uint64_t{0});
            object.inserted_ = false;
            if (object.changedAttributes_) {
                object.updated_ = true;
                updated.push_back(batch.objects[i]);
            }
            setRowID(object, assigned[i]);
            break;
        }
        case SaveBatch::Kind::Update:
            if (!stored || object.deleted_ || !object.updated_) break;
            object.changedAttributes_ = changedSince(object, change, change.attributes);
            if (!object.changedAttributes_) object.updated_ = false;
            break;
        case SaveBatch::Kind::Delete: {
            if (!stored) break;
            EntityTable& table = tableFor(*object.entity_);
            table.objects[object.row_].reset();
            object.context_.reset();
            object.storage_ = nullptr;
            break;
        }
        }
    }
    std::erase_if(inserted, [](const auto& object) { return !object->inserted_; });
    std::erase_if(updated, [](const auto& object) { return !object->updated_; });
    std::erase_if(deleted,
                  [](const auto& object) { return !object->deleted_ || !object->storage_; });
    // An insertion still waiting keeps a key above every stored one, so that none is shared.
    for (const auto& object : inserted)
        if (object->rowID_ <= maxAssignedID) setRowID(*object, tableFor(*object->entity_).nextID);
    if (outcome.error) return saveError(*outcome.error);
    if (outcome.firstRefusal) return saveError(*outcome.firstRefusal);
    return nullptr;
}

bool NSContextStorage::save(std::shared_ptr<NSError>* error) {
    // Saves are written in the order they were made.
    finishBackgroundSave(/*startWanted=*/false);
    auto wanted = std::exchange(wanted_, {});
    std::shared_ptr<NSError> failure;
    if (auto batch = beginSave())
        failure = finishSave(*batch, writeBatch(store_->database(), *batch));
    // This save wrote what the saves asked for meanwhile would have.
    for (const auto& completion : wanted)
        completion(failure);
    if (error && failure) *error = failure;
    return !failure;
}

void NSContextStorage::saveInBackground(SaveCompletion completion) {
    if (writing_) {
        // Taken when the save before it is written, with whatever changed until then.
        wanted_.push_back(std::move(completion));
        return;
    }
    // Saves asked for while one was written, when nothing started them since.
    auto completions = std::exchange(wanted_, {});
    completions.push_back(std::move(completion));
    auto complete = [&](const std::shared_ptr<NSError>& failure) {
        for (const auto& each : completions)
            each(failure);
    };
    auto batch = beginSave();
    if (!batch) return complete(nullptr);
    if (batch->textLength < largeTextLength())
        return complete(finishSave(*batch, writeBatch(store_->database(), *batch)));
    auto save = std::make_unique<BackgroundSave>();
    save->batch = std::move(*batch);
    save->completions = std::move(completions);
    for (size_t i = 0; i < save->batch.changes.size(); ++i)
        if (save->batch.changes[i].kind == SaveBatch::Kind::Insert)
            save->batch.objects[i]->insertionBeingWritten_ = true;
    BackgroundSave* written = save.get();
    const uint64_t number = save->number = ++backgroundSaves_;
    std::weak_ptr<NSManagedObjectContext> context = retainSelf(&owner_);
    const sqlite::Database& db = store_->writerDatabase();
    save->thread = std::thread([written, number, context, &db] {
        std::function<void()> hook;
        {
            std::lock_guard lock(saveHookMutex());
            hook = saveHook();
        }
        written->outcome = writeBatch(db, written->batch, std::move(hook));
        DispatchQueue::main().async([context, number] {
            auto strongContext = context.lock();
            if (!strongContext) return;
            NSContextStorage& storage = *strongContext->storage_;
            // Already finished by a save that had to wait for it.
            if (!storage.writing_ || storage.writing_->number != number) return;
            storage.finishBackgroundSave();
        });
    });
    writing_ = std::move(save);
}

void NSContextStorage::finishBackgroundSave(bool startWanted) {
    if (writing_) {
        const auto save = std::move(writing_);
        save->thread.join();
        const auto failure = finishSave(save->batch, save->outcome);
        for (const auto& completion : save->completions)
            completion(failure);
    }
    if (!startWanted || wanted_.empty() || writing_) return;
    // It takes the waiting completions along.
    saveInBackground([](const std::shared_ptr<NSError>&) {});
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
    finishBackgroundSave(/*startWanted=*/false);
    // The folding thread's connection would keep the log from being folded into the file.
    folding_.reset();
    store_->close();
}
