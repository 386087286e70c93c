#pragma once
// The store as the store-level benchmarks see it: the application's model "Jotta" (its Note
// entity), a container on a given file, and a fetched-results controller configured like the
// list's, without the list around it.
#include "Helpers.h"

#include <optional>

// The container of the store at path, loaded; none (with a message on stderr) when it fails.
std::shared_ptr<NSPersistentContainer> loadNoteStore(const QString& path);
// A controller configured as the list's: batch size 20, modified descending, and the search's
// predicate when there is a text.
std::shared_ptr<NSFetchedResultsController>
makeNoteListController(const std::shared_ptr<NSManagedObjectContext>& context,
                       const std::optional<QString>& search);
