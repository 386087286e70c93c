#pragma once
// The results of a fetch request, kept in step with a context and reported to a delegate in
// bursts as the context processes its changes. Index paths follow the platform's rules: a
// delete, and the old path of a move or update, refer to the results before the burst; an
// insert, and the new path of a move, to the results after it.
#include <CoreData/NSManagedObjectContext.h>
#include <Foundation/NSIndexPath.h>

#include <optional>
#include <vector>

class NSFetchedResultsController;
struct NSPendingChanges;

enum class NSFetchedResultsChangeType : NSUInteger {
    Insert = 1,
    Delete = 2,
    Move = 3,
    Update = 4,
};

class NSFetchedResultsSectionInfo {
public:
    virtual ~NSFetchedResultsSectionInfo() = default;
    virtual NSString name() const = 0;
    virtual NSUInteger numberOfObjects() const = 0;
};

class NSFetchedResultsControllerDelegate {
public:
    virtual ~NSFetchedResultsControllerDelegate() = default;
    virtual void controllerWillChangeContent(NSFetchedResultsController&) {}
    virtual void controllerDidChangeSectionAtIndexForChangeType(
        NSFetchedResultsController&, std::shared_ptr<NSFetchedResultsSectionInfo>,
        NSUInteger /*sectionIndex*/, NSFetchedResultsChangeType) {}
    virtual void controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(
        NSFetchedResultsController&, id /*anObject*/, std::optional<NSIndexPath> /*indexPath*/,
        NSFetchedResultsChangeType, std::optional<NSIndexPath> /*newIndexPath*/) {}
    virtual void controllerDidChangeContent(NSFetchedResultsController&) {}
};

class NSFetchedResultsController : public NSObject {
public:
    // Only one section is supported: sectionNameKeyPath and cacheName must be empty.
    NSFetchedResultsController(std::shared_ptr<NSFetchRequest> request,
                               std::shared_ptr<NSManagedObjectContext> context,
                               NSString sectionNameKeyPath = {}, NSString cacheName = {});
    static std::shared_ptr<NSFetchedResultsController>
    initWithFetchRequest(std::shared_ptr<NSFetchRequest> request,
                         std::shared_ptr<NSManagedObjectContext> context,
                         NSString sectionNameKeyPath = {}, NSString cacheName = {});
    ~NSFetchedResultsController() override;

    const std::shared_ptr<NSFetchRequest>& fetchRequest() const { return request_; }
    const std::shared_ptr<NSManagedObjectContext>& managedObjectContext() const { return context_; }

    std::weak_ptr<NSFetchedResultsControllerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<NSFetchedResultsControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // Fetches the results; on failure returns false and sets *error (when given).
    bool performFetch(std::shared_ptr<NSError>* error);

    // None before the first successful fetch; no sections at all when there are no results.
    std::optional<std::vector<std::shared_ptr<NSFetchedResultsSectionInfo>>> sections() const;
    // The results in order, or none before the first successful fetch.
    std::optional<NSManagedObjectContext::ObjectList> fetchedObjects() const;
    // The object at a valid index path; an index path outside the results is a programming
    // error. Loads the values of the batch of fetchBatchSize objects around it.
    std::shared_ptr<NSManagedObject> objectAtIndexPath(const NSIndexPath& indexPath);
    std::optional<NSIndexPath>
    indexPathForObject(const std::shared_ptr<NSManagedObject>& object) const;

private:
    friend class NSContextStorage;
    class Results;
    void processChanges(const NSPendingChanges& changes);
    // The store's folded texts have arrived: results fetched without them are completed.
    void foldedTextsArrived();

    std::shared_ptr<NSFetchRequest> request_;
    std::shared_ptr<NSManagedObjectContext> context_;
    std::weak_ptr<NSFetchedResultsControllerDelegate> delegate_;
    std::unique_ptr<Results> results_;
};
