// The context's own changes (insertions, changes, deletions), applied to its row tables at once
// and reported to its controllers and observers at the main queue's next turn.
#include "ContextStorage.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/NSNotificationCenter.h>

#include <QDebug>
#include <algorithm>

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
        column.foldingAside.erase(row);
        const auto* text = std::get_if<NSString>(&value);
        if (text && size_t(text->size()) >= largeTextLength()) {
            foldAside(column, row, *text);
            continue;
        }
        column.overrides[row] =
            text ? std::optional(textfolding::folded(*text, column.options)) : std::nullopt;
    }
    rowChanged(table, row, orderMayChange, uint64_t{1} << attribute);
}

void NSContextStorage::foldAside(FoldedColumn& column, RowIndex row, const NSString& text) {
    auto fold = std::make_shared<FoldedColumn::FoldAside>();
    fold->text = text; // shares the text's storage
    column.foldingAside[row] = fold;
    std::weak_ptr<NSManagedObjectContext> context = retainSelf(&owner_);
    DispatchQueue::global().async([fold, options = column.options, context] {
        std::optional<std::string> result;
        try {
            result = textfolding::folded(fold->text, options);
        } catch (const std::bad_alloc&) {
            // Folded again where the result is needed.
        }
        {
            std::lock_guard lock(fold->mutex);
            fold->result = std::move(result);
            fold->finished = true;
        }
        fold->done.notify_all();
        DispatchQueue::main().async([context] {
            if (auto strongContext = context.lock())
                strongContext->storage_->settleFoldsAside(/*wait=*/false);
        });
    });
}

void NSContextStorage::settleFoldsAside(bool wait) {
    for (auto& [entity, table] : tables_)
        for (auto& [key, column] : table.foldedColumns)
            takeFoldsAside(column, wait);
}

void takeFoldsAside(FoldedColumn& column, bool wait) {
    for (auto it = column.foldingAside.begin(); it != column.foldingAside.end();) {
        auto& fold = *it->second;
        std::unique_lock lock(fold.mutex);
        if (!fold.finished && !wait) {
            ++it;
            continue;
        }
        fold.done.wait(lock, [&] { return fold.finished; });
        column.overrides[it->first] =
            fold.result ? std::move(*fold.result) : textfolding::folded(fold.text, column.options);
        lock.unlock();
        it = column.foldingAside.erase(it);
    }
}

void NSContextStorage::deleteObject(const std::shared_ptr<NSManagedObject>& object) {
    EntityTable& table = tableFor(*object->entity_);
    if (!table.live[object->row_]) return;
    if (object->inserted_ && !object->insertionBeingWritten_) {
        // Never stored: forgetting it is enough.
        object->inserted_ = false;
        std::erase(inserted, object);
    } else if (object->inserted_) {
        // The save being written may store it: its row is deleted by the next save, or it is
        // forgotten when that save fails.
        object->inserted_ = false;
        std::erase(inserted, object);
        object->deleted_ = true;
        deleted.push_back(object);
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
