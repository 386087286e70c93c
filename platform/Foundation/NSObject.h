#pragma once
// The root of the object model: reference-counted objects shared through std::shared_ptr,
// weak references through std::weak_ptr, and "id" as an owning reference to any object.
#include <QString>
#include <functional>
#include <memory>

using NSString = QString;
using NSInteger = long;
using NSUInteger = unsigned long;
using BOOL = bool;

// A span of a text, counted in UTF-16 code units as an NSString's length is.
struct NSRange {
    NSUInteger location = 0;
    NSUInteger length = 0;
    bool operator==(const NSRange&) const = default;
};
inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) {
    return {location, length};
}

class NSObject : public std::enable_shared_from_this<NSObject> {
public:
    NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
    virtual ~NSObject() = default;

    // Identity equality, as for every object that does not override it.
    virtual bool isEqual(const NSObject* other) const { return this == other; }
    virtual NSString description() const;
};

using id = std::shared_ptr<NSObject>;
template <class T> using strong = std::shared_ptr<T>;
template <class T> using weak = std::weak_ptr<T>;

// An owning reference to an object from inside one of its own members.
template <class T> std::shared_ptr<T> retainSelf(T* self) {
    return std::dynamic_pointer_cast<T>(self->shared_from_this());
}

// Checked downcast of an object reference: empty when the object is of another class.
template <class T, class U> std::shared_ptr<T> objc_cast(const std::shared_ptr<U>& object) {
    return std::dynamic_pointer_cast<T>(object);
}

// A target-action pair. The target is held weakly, as a control never owns its target.
using SEL = std::function<void(id sender)>;

template <class T> SEL selector(T* target, void (T::*action)(id)) {
    std::weak_ptr<T> weakTarget = retainSelf(target);
    return [weakTarget, action](id sender) {
        if (auto t = weakTarget.lock()) ((*t).*action)(std::move(sender));
    };
}
template <class T> SEL selector(T* target, void (T::*action)()) {
    std::weak_ptr<T> weakTarget = retainSelf(target);
    return [weakTarget, action](id) {
        if (auto t = weakTarget.lock()) ((*t).*action)();
    };
}
