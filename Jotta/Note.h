#pragma once
#include <CoreData/CoreData.h>

#include <optional>

// A note: its whole text, when it was made and when it last changed. All three are optional in
// the store, though every note the application makes has all three.
class Note : public NSManagedObject {
public:
    using NSManagedObject::NSManagedObject;

    std::optional<NSString> body() const;
    void setBody(const std::optional<NSString>& body);
    std::optional<NSDate> created() const;
    void setCreated(const std::optional<NSDate>& date);
    std::optional<NSDate> modified() const;
    void setModified(const std::optional<NSDate>& date);

    // The text before the first line feed, untrimmed, of any length; "" for an absent body.
    NSString noteTitle() const;

    static std::shared_ptr<NSFetchRequest> fetchRequest();
};
