#pragma once
// The note list's view of the store, as the application configures it: the model "Jotta"
// (entity Note with body, created and modified) and a fetched-results controller of every note
// whose body contains a search text, newest first. Kept apart so the commands can move to the
// application's own list controller.
#include <CoreData/CoreData.h>

#include <optional>

class Note : public NSManagedObject {
public:
    std::optional<NSString> body() const { return stringValueForKey(QStringLiteral("body")); }
    void setBody(std::optional<NSString> value) { setStringValueForKey(std::move(value), QStringLiteral("body")); }
    std::optional<NSDate> created() const { return dateValueForKey(QStringLiteral("created")); }
    void setCreated(std::optional<NSDate> value) { setDateValueForKey(value, QStringLiteral("created")); }
    std::optional<NSDate> modified() const { return dateValueForKey(QStringLiteral("modified")); }
    void setModified(std::optional<NSDate> value) { setDateValueForKey(value, QStringLiteral("modified")); }
    // The body's text before its first line feed.
    NSString noteTitle() const;
};

void registerNoteModel();
// The container of the store at path, loaded; none (with a message on stderr) when it fails.
std::shared_ptr<NSPersistentContainer> loadNoteStore(const QString& path);
// A controller configured as the list's: batch size 20, modified descending, and the search's
// predicate when there is a text.
std::shared_ptr<NSFetchedResultsController> makeNoteListController(const std::shared_ptr<NSManagedObjectContext>& context,
                                                                   const std::optional<QString>& search);
