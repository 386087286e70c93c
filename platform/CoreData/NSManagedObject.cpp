#include "NSManagedObject.h"

#include <Foundation/Check.h>

#include "ContextStorage.h"

// NSManagedObject

NSManagedObject::NSManagedObject() = default;
NSManagedObject::~NSManagedObject() = default;

std::shared_ptr<NSManagedObject>
NSManagedObject::insertNewObject(const std::shared_ptr<NSManagedObjectContext>& context,
                                 std::type_index classType) {
    JOTTA_CHECK(context && "inserting into no context");
    const auto entity = context->managedObjectModel()->entityForClass(classType);
    JOTTA_CHECK(entity && "no entity of the model has this class");
    return context->storage_->insertNewObject(*entity);
}

std::shared_ptr<NSManagedObjectContext> NSManagedObject::managedObjectContext() const {
    return context_.lock();
}

bool NSManagedObject::isInserted() const {
    return inserted_;
}
bool NSManagedObject::isDeleted() const {
    return deleted_;
}
bool NSManagedObject::isUpdated() const {
    return updated_;
}

size_t NSManagedObject::attributeIndex(const NSString& key, NSAttributeType type) const {
    const auto index = entity_->indexOfAttribute(key);
    JOTTA_CHECK(index && "not an attribute of the entity");
    JOTTA_CHECK(entity_->attributes()[*index].attributeType == type && "attribute of another type");
    (void)type;
    return *index;
}

const NSAttributeValue& NSManagedObject::value(size_t index) const {
    if (fault_ && storage_) {
        auto& table = storage_->tableFor(*entity_);
        storage_->fireFaults(table, {row_});
    }
    static const NSAttributeValue absent;
    return index < values_.size() ? values_[index] : absent;
}

void NSManagedObject::setValue(size_t index, NSAttributeValue newValue) {
    value(index); // fires the fault, so the other values are kept
    if (index >= values_.size()) values_.resize(entity_->attributes().size());
    if (values_[index] == newValue) return;
    values_[index] = std::move(newValue);
    if (storage_ && !deleted_) storage_->objectDidChange(*this, index);
}

std::optional<NSString> NSManagedObject::stringValueForKey(const NSString& key) const {
    const auto& v = value(attributeIndex(key, NSAttributeType::String));
    if (const auto* text = std::get_if<NSString>(&v)) return *text;
    return std::nullopt;
}

void NSManagedObject::setStringValueForKey(std::optional<NSString> newValue, const NSString& key) {
    setValue(attributeIndex(key, NSAttributeType::String),
             newValue ? NSAttributeValue(*newValue) : std::monostate());
}

std::optional<NSDate> NSManagedObject::dateValueForKey(const NSString& key) const {
    const auto& v = value(attributeIndex(key, NSAttributeType::Date));
    if (const auto* date = std::get_if<NSDate>(&v)) return *date;
    return std::nullopt;
}

void NSManagedObject::setDateValueForKey(std::optional<NSDate> newValue, const NSString& key) {
    setValue(attributeIndex(key, NSAttributeType::Date),
             newValue ? NSAttributeValue(*newValue) : std::monostate());
}

NSAttributeValue NSManagedObject::valueForKey(const NSString& key) const {
    const auto index = entity_->indexOfAttribute(key);
    JOTTA_CHECK(index && "not an attribute of the entity");
    return value(*index);
}

void NSManagedObject::setValueForKey(NSAttributeValue newValue, const NSString& key) {
    const auto index = entity_->indexOfAttribute(key);
    JOTTA_CHECK(index && "not an attribute of the entity");
    setValue(*index, std::move(newValue));
}

NSString NSManagedObject::description() const {
    return QStringLiteral("<%1: id %2%3>")
        .arg(entity_ ? entity_->name() : QStringLiteral("?"))
        .arg(rowID_)
        .arg(fault_ ? QStringLiteral(", fault") : QString());
}
