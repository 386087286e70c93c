#pragma once
// The scratchpad of stored objects, bound to the main queue. Changes stay in the context until
// save: writes them all in one transaction. A failed save leaves every change pending, so a
// later save can try again.
#include <CoreData/NSFetchRequest.h>
#include <CoreData/NSManagedObject.h>
#include <Foundation/NSError.h>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class NSPersistentContainer;
class NSSQLiteStore;
class NSFetchedResultsController;

inline const NSString NSCoreDataErrorDomain = QStringLiteral("NSCocoaErrorDomain");
// Error codes of the store (the platform's values).
enum : NSInteger {
    NSValidationErrorMinimum = 1024,
    NSPersistentStoreOpenError = 134080,
    NSPersistentStoreInvalidTypeError = 134000,
    NSPersistentStoreSaveError = 134030,
    NSPersistentStoreOperationError = 134070,
};
// User information keys of store errors.
inline const NSString NSFilePathErrorKey = QStringLiteral("NSFilePath");
inline const NSString NSSQLiteErrorDomainKey = QStringLiteral("NSSQLiteErrorDomain");
inline const NSString NSSQLiteExtendedErrorKey = QStringLiteral("NSSQLiteExtendedErrorCode");
inline const NSString NSSQLiteErrorMessageKey = QStringLiteral("NSSQLiteErrorMessage");

// Posted, with the context as its object, each time the context has processed changes made since
// it last did: at the main queue's next turn after a change, and at save.
inline const NSString NSManagedObjectContextObjectsDidChangeNotification =
    QStringLiteral("NSManagedObjectContextObjectsDidChangeNotification");

// Posted, with the context as its object, when save: begins, before it looks at the changes: the
// last moment to bring pending values into the objects.
inline const NSString NSManagedObjectContextWillSaveNotification =
    QStringLiteral("NSManagedObjectContextWillSaveNotification");

inline constexpr NSUInteger NSNotFound = static_cast<NSUInteger>(-1);

class NSManagedObjectContext : public NSObject {
public:
    using ObjectList = std::vector<std::shared_ptr<NSManagedObject>>;

    // Made by the persistent container for its loaded store.
    NSManagedObjectContext(std::shared_ptr<NSManagedObjectModel> model,
                           std::shared_ptr<NSSQLiteStore> store);
    ~NSManagedObjectContext() override;

    const std::shared_ptr<NSManagedObjectModel>& managedObjectModel() const { return model_; }

    bool hasChanges() const;
    // Writes every pending insertion, change and deletion in one transaction. On failure returns
    // false, sets *error (when error is given) and keeps every change pending; except that
    // objects whose own rows the store refuses (a constraint, a trigger, a damaged record) are
    // left out and kept pending, and the others are written.
    bool save(std::shared_ptr<NSError>* error);
    // The same save, except that one that writes much text (a very long note) converts and
    // writes it on a thread of its own, so that the main queue goes on meanwhile. The
    // completion gets the error save: would have given, or none. Until it runs, every change of
    // the save stays pending, and what changes meanwhile stays pending after it; a save: made
    // meanwhile waits for this one first, and another saveInBackground is taken once this one
    // is written. A save with little text completes before this returns.
    void saveInBackground(std::function<void(std::shared_ptr<NSError>)> completion);
    // Marks the object deleted; it leaves fetched results when changes are next processed and
    // the store at the next save. Deleting an unsaved insertion simply forgets it.
    void deleteObject(const std::shared_ptr<NSManagedObject>& object);

    ObjectList insertedObjects() const;
    ObjectList updatedObjects() const;
    ObjectList deletedObjects() const;

    // The objects of the request's entity that match it, as this context sees them (pending
    // changes included), in the request's order; none on failure, with *error set.
    std::optional<ObjectList> executeFetchRequest(const NSFetchRequest& request,
                                                  std::shared_ptr<NSError>* error);
    // NSNotFound on failure.
    NSUInteger countForFetchRequest(const NSFetchRequest& request, std::shared_ptr<NSError>* error);

    // Brings fetched-results controllers up to date with the changes made since the last call.
    // Runs by itself on the main queue's next turn after a change, and at save.
    void processPendingChanges();

private:
    friend class NSManagedObject;
    friend class NSFetchedResultsController;
    friend class NSContextStorage;
    friend class NSPersistentContainer;
    friend size_t NSManagedObjectContextLoadedObjectCount(NSManagedObjectContext&);
    friend void NSManagedObjectContextFinishFolding(NSManagedObjectContext&);
    friend void NSManagedObjectContextFinishSaving(NSManagedObjectContext&);
    friend std::string_view NSManagedObjectContextFoldedText(NSManagedObjectContext&,
                                                             const QString&, const QString&);

    std::shared_ptr<NSManagedObjectModel> model_;
    std::unique_ptr<NSContextStorage> storage_;
};
