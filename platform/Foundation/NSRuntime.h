#pragma once
// Classes by name, for the few places that make an object from a class name (the application
// delegate, storyboard scenes).
#include "NSObject.h"
#include <functional>
#include <typeindex>

using NSClassFactory = std::function<id()>;

void NSRegisterClass(const std::type_index& type, const NSString& name, NSClassFactory factory);
NSString NSStringFromType(const std::type_index& type);
// Makes a new instance of the named class; empty when no such class is registered.
id NSMakeObjectOfClass(const NSString& name);

template <class T> NSString NSStringFromClass() {
    return NSStringFromType(typeid(T));
}

#define NS_REGISTER_CLASS(Class)                                                                   \
    static const bool Class##_registered = [] {                                                    \
        NSRegisterClass(typeid(Class), QStringLiteral(#Class), [] {                                \
            return std::static_pointer_cast<NSObject>(std::make_shared<Class>());                  \
        });                                                                                        \
        return true;                                                                               \
    }()
