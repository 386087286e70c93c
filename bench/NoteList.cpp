#include "NoteList.h"

#include <cstdio>

std::shared_ptr<NSPersistentContainer> loadNoteStore(const QString& path) {
    auto container = NSPersistentContainer::initWithName(QStringLiteral("Jotta"));
    container->setPersistentStoreDescriptions(
        {NSPersistentStoreDescription::persistentStoreDescriptionWithURL(
            QUrl::fromLocalFile(path))});
    std::shared_ptr<NSError> failure;
    container->loadPersistentStoresWithCompletionHandler(
        [&](auto, std::shared_ptr<NSError> error) { failure = std::move(error); });
    if (failure) {
        std::fprintf(stderr, "%s, %s\n", qPrintable(failure->description()),
                     qPrintable(failure->userInfoDescription()));
        return nullptr;
    }
    return container;
}

std::shared_ptr<NSFetchedResultsController>
makeNoteListController(const std::shared_ptr<NSManagedObjectContext>& context,
                       const std::optional<QString>& search) {
    auto request = Note::fetchRequest();
    request->setFetchBatchSize(20);
    request->setSortDescriptors(
        {NSSortDescriptor::initWithKeyAscending(QStringLiteral("modified"), false)});
    if (search)
        request->setPredicate(
            NSPredicate::predicateWithFormat(QStringLiteral("body CONTAINS[cd] %@"), {*search}));
    return NSFetchedResultsController::initWithFetchRequest(request, context);
}
