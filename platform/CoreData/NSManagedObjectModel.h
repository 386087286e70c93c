#pragma once
// The shape of stored data: entities with typed attributes, gathered in a model that a
// persistent container finds by name. The application registers its model at start-up; a test
// registers its own.
#include <Foundation/NSDate.h>
#include <Foundation/NSObject.h>

#include <functional>
#include <optional>
#include <typeindex>
#include <variant>
#include <vector>

class NSManagedObject;

enum class NSAttributeType {
    String,
    Date,
};

// A stored value of an attribute: absent, a text or a date.
using NSAttributeValue = std::variant<std::monostate, NSString, NSDate>;

struct NSAttributeDescription {
    NSString name;
    NSAttributeType attributeType = NSAttributeType::String;
    bool optional = true;
};

class NSEntityDescription : public NSObject {
public:
    using ObjectFactory = std::function<std::shared_ptr<NSManagedObject>()>;

    NSEntityDescription(NSString name, NSString managedObjectClassName, std::type_index classType,
                        ObjectFactory factory, std::vector<NSAttributeDescription> attributes);

    // An entity whose objects are made as instances of T (a default-constructible subclass of
    // NSManagedObject), so a fetch materialises the application's own class.
    template <class T>
    static std::shared_ptr<NSEntityDescription>
    entityForClass(NSString name, NSString className,
                   std::vector<NSAttributeDescription> attributes) {
        return std::make_shared<NSEntityDescription>(
            std::move(name), std::move(className), std::type_index(typeid(T)),
            [] { return std::static_pointer_cast<NSManagedObject>(std::make_shared<T>()); },
            std::move(attributes));
    }

    const NSString& name() const { return name_; }
    const NSString& managedObjectClassName() const { return className_; }
    std::type_index classType() const { return classType_; }
    // In declaration order.
    const std::vector<NSAttributeDescription>& attributes() const { return attributes_; }
    // The position of the named attribute in attributes(), or none.
    std::optional<size_t> indexOfAttribute(const NSString& key) const;
    // A new, unattached instance of the entity's class.
    std::shared_ptr<NSManagedObject> makeObject() const { return factory_(); }

private:
    NSString name_;
    NSString className_;
    std::type_index classType_;
    ObjectFactory factory_;
    std::vector<NSAttributeDescription> attributes_;
};

class NSManagedObjectModel : public NSObject {
public:
    explicit NSManagedObjectModel(std::vector<std::shared_ptr<NSEntityDescription>> entities);

    const std::vector<std::shared_ptr<NSEntityDescription>>& entities() const { return entities_; }
    std::shared_ptr<NSEntityDescription> entityNamed(const NSString& name) const;
    std::shared_ptr<NSEntityDescription> entityForClass(std::type_index classType) const;

    // The registry of models by name; registering a name again replaces the model.
    static void registerModelNamed(const NSString& name,
                                   std::shared_ptr<NSManagedObjectModel> model);
    static std::shared_ptr<NSManagedObjectModel> modelNamed(const NSString& name);

private:
    std::vector<std::shared_ptr<NSEntityDescription>> entities_;
};
