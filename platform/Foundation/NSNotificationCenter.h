#pragma once
#include "NSObject.h"
#include "NSValue.h"
#include <QString>
#include <memory>
#include <vector>

class NSNotification {
public:
    NSString name;
    id object;
    std::shared_ptr<const NSDictionary> userInfo; // may be empty
};

// Delivers posted notifications to observers, synchronously, on the posting thread.
class NSNotificationCenter {
public:
    static NSNotificationCenter& defaultCenter();

    using Handler = std::function<void(const NSNotification&)>;
    // Registers a handler for a name and any sender (object none) or one sender. The observer
    // is held weakly: its handlers stop when it is released.
    void addObserver(const std::shared_ptr<void>& observer, Handler handler, const NSString& name,
                     const id& object = nullptr);
    void removeObserver(const void* observer);
    void postNotificationName(const NSString& name, const id& object = nullptr,
                              std::shared_ptr<const NSDictionary> userInfo = nullptr);

private:
    struct Registration {
        std::weak_ptr<void> observer;
        const void* key;
        Handler handler;
        NSString name;
        std::weak_ptr<NSObject> object;
        bool anyObject;
    };
    std::vector<Registration> registrations_;
};
