#pragma once
// What to fetch: an entity, an order, an optional filter, and how many objects to load at once.
#include <CoreData/NSManagedObjectModel.h>

#include <vector>

class NSManagedObject;

class NSSortDescriptor : public NSObject {
public:
    NSSortDescriptor(NSString key, bool ascending) : key_(std::move(key)), ascending_(ascending) {}
    static std::shared_ptr<NSSortDescriptor> initWithKeyAscending(NSString key, bool ascending) {
        return std::make_shared<NSSortDescriptor>(std::move(key), ascending);
    }
    const NSString& key() const { return key_; }
    bool ascending() const { return ascending_; }

private:
    NSString key_;
    bool ascending_;
};

// An argument of a predicate format: always a value, never part of the format's text.
using NSPredicateArgument = std::variant<NSString, NSDate>;

// A filter made from a format and its arguments. The formats understood are
// "<key> CONTAINS %@", "<key> CONTAINS[c] %@", "<key> CONTAINS[d] %@" and
// "<key> CONTAINS[cd] %@" with one text argument: [c] ignores case (full case folding), [d]
// ignores diacritic marks and compatibility forms. An absent value contains nothing.
// Any other format is a programming error.
class NSPredicate : public NSObject {
public:
    struct Contains {
        NSString key;
        bool caseInsensitive = false;
        bool diacriticInsensitive = false;
        NSString text;
    };

    explicit NSPredicate(Contains contains);
    static std::shared_ptr<NSPredicate>
    predicateWithFormat(const NSString& format, const std::vector<NSPredicateArgument>& arguments);

    const Contains& contains() const { return contains_; }
    bool evaluateWithObject(const NSManagedObject& object) const;
    NSString predicateFormat() const;
    NSString description() const override { return predicateFormat(); }

private:
    Contains contains_;
};

// Test seam: how many times a predicate has been evaluated against an object in this process.
size_t NSPredicateEvaluationCount();

class NSFetchRequest : public NSObject {
public:
    explicit NSFetchRequest(NSString entityName) : entityName_(std::move(entityName)) {}
    static std::shared_ptr<NSFetchRequest> initWithEntityName(NSString entityName) {
        return std::make_shared<NSFetchRequest>(std::move(entityName));
    }

    const NSString& entityName() const { return entityName_; }
    // Objects whose values objectAtIndexPath loads together; 0: each object loads its own when
    // first read.
    NSUInteger fetchBatchSize() const { return fetchBatchSize_; }
    void setFetchBatchSize(NSUInteger size) { fetchBatchSize_ = size; }
    // Sort keys must be date attributes; equal keys keep the store's order (oldest row first).
    const std::vector<std::shared_ptr<NSSortDescriptor>>& sortDescriptors() const {
        return sortDescriptors_;
    }
    void setSortDescriptors(std::vector<std::shared_ptr<NSSortDescriptor>> descriptors) {
        sortDescriptors_ = std::move(descriptors);
    }
    const std::shared_ptr<NSPredicate>& predicate() const { return predicate_; }
    void setPredicate(std::shared_ptr<NSPredicate> predicate) { predicate_ = std::move(predicate); }

private:
    NSString entityName_;
    NSUInteger fetchBatchSize_ = 0;
    std::vector<std::shared_ptr<NSSortDescriptor>> sortDescriptors_;
    std::shared_ptr<NSPredicate> predicate_;
};
