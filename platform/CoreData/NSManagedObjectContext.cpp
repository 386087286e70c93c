#include "NSManagedObjectContext.h"

#include <Foundation/Check.h>

#include "ContextStorage.h"

size_t NSManagedObjectContextLoadedObjectCount(NSManagedObjectContext& context) {
    return context.storage_->counters.objectsLoaded;
}

void NSManagedObjectContextFinishSaving(NSManagedObjectContext& context) {
    context.storage_->finishBackgroundSave();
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

void NSManagedObjectContext::saveInBackground(
    std::function<void(std::shared_ptr<NSError>)> completion) {
    storage_->saveInBackground(std::move(completion));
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
