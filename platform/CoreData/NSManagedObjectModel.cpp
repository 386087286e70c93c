#include "NSManagedObjectModel.h"

#include <Foundation/Check.h>

#include <algorithm>
#include <map>

NSEntityDescription::NSEntityDescription(NSString name, NSString managedObjectClassName,
                                         std::type_index classType, ObjectFactory factory,
                                         std::vector<NSAttributeDescription> attributes)
    : name_(std::move(name)), className_(std::move(managedObjectClassName)), classType_(classType),
      factory_(std::move(factory)), attributes_(std::move(attributes)) {
    JOTTA_CHECK(std::none_of(attributes_.begin(), attributes_.end(),
                             [](const auto& a) {
                                 return a.name.compare(QLatin1String("id"), Qt::CaseInsensitive) ==
                                        0;
                             }) &&
                "\"id\" is the row's key");
}

std::optional<size_t> NSEntityDescription::indexOfAttribute(const NSString& key) const {
    for (size_t i = 0; i < attributes_.size(); ++i)
        if (attributes_[i].name == key) return i;
    return std::nullopt;
}

NSManagedObjectModel::NSManagedObjectModel(
    std::vector<std::shared_ptr<NSEntityDescription>> entities)
    : entities_(std::move(entities)) {}

std::shared_ptr<NSEntityDescription> NSManagedObjectModel::entityNamed(const NSString& name) const {
    for (const auto& entity : entities_)
        if (entity->name() == name) return entity;
    return nullptr;
}

std::shared_ptr<NSEntityDescription>
NSManagedObjectModel::entityForClass(std::type_index classType) const {
    for (const auto& entity : entities_)
        if (entity->classType() == classType) return entity;
    return nullptr;
}

namespace {
std::map<NSString, std::shared_ptr<NSManagedObjectModel>>& registry() {
    static std::map<NSString, std::shared_ptr<NSManagedObjectModel>> models;
    return models;
}
} // namespace

void NSManagedObjectModel::registerModelNamed(const NSString& name,
                                              std::shared_ptr<NSManagedObjectModel> model) {
    registry()[name] = std::move(model);
}

std::shared_ptr<NSManagedObjectModel> NSManagedObjectModel::modelNamed(const NSString& name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}
