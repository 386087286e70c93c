#pragma once
// A stored object. Its identity is the object itself: a context holds at most one object per
// stored row. Attribute values are copied in and out. A fetched object starts as a fault and
// loads its values from the store when one of them is first read.
#include <CoreData/NSManagedObjectModel.h>

#include <memory>
#include <optional>

class NSManagedObjectContext;
class NSContextStorage;

class NSManagedObject : public NSObject {
public:
    NSManagedObject();
    ~NSManagedObject() override;

    // Inserts a new object of the entity registered for class T into the context
    // (initWithContext:). A class without an entity in the context's model is a programming error.
    template <class T>
    static std::shared_ptr<T>
    initWithContext(const std::shared_ptr<NSManagedObjectContext>& context) {
        return std::static_pointer_cast<T>(insertNewObject(context, typeid(T)));
    }

    std::shared_ptr<NSManagedObjectContext> managedObjectContext() const;
    const std::shared_ptr<NSEntityDescription>& entity() const { return entity_; }

    bool isInserted() const;
    bool isDeleted() const;
    bool isUpdated() const;
    bool isFault() const { return fault_; }

    // Typed access for subclasses. A key that is not an attribute of the entity, or of another
    // type, is a programming error.
    std::optional<NSString> stringValueForKey(const NSString& key) const;
    void setStringValueForKey(std::optional<NSString> value, const NSString& key);
    std::optional<NSDate> dateValueForKey(const NSString& key) const;
    void setDateValueForKey(std::optional<NSDate> value, const NSString& key);

    NSAttributeValue valueForKey(const NSString& key) const;
    void setValueForKey(NSAttributeValue value, const NSString& key);

    NSString description() const override;

private:
    friend class NSContextStorage;
    friend class NSManagedObjectContext;
    friend class NSFetchedResultsController;

    static std::shared_ptr<NSManagedObject>
    insertNewObject(const std::shared_ptr<NSManagedObjectContext>& context,
                    std::type_index classType);
    size_t attributeIndex(const NSString& key, NSAttributeType type) const;
    const NSAttributeValue& value(size_t index) const;
    void setValue(size_t index, NSAttributeValue value);

    std::shared_ptr<NSEntityDescription> entity_;
    std::weak_ptr<NSManagedObjectContext> context_;
    NSContextStorage* storage_ = nullptr; // the context's storage while registered
    long long rowID_ = 0;
    uint32_t row_ = 0; // position in the context's table of the entity
    bool fault_ = false;
    bool inserted_ = false;
    bool updated_ = false;
    bool deleted_ = false;
    // Its stored values could not be read (a damaged record): it shows none and is not written.
    bool unreadable_ = false;
    // Its insertion is being written by a save in the background: deleting it must delete the
    // row that save may store.
    bool insertionBeingWritten_ = false;
    uint64_t changedAttributes_ = 0; // since the last save; bit i for attribute i
    std::vector<NSAttributeValue> values_;
};
