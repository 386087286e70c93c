#include "NoteList.h"

#include <QTextStream>
#include <cstdio>

NSString Note::noteTitle() const {
    const auto text = body();
    if (!text) return QString();
    const qsizetype lineFeed = text->indexOf(QLatin1Char('\n'));
    return lineFeed < 0 ? *text : text->left(lineFeed);
}

void registerNoteModel() {
    auto note = NSEntityDescription::entityForClass<Note>(QStringLiteral("Note"), QStringLiteral("Note"),
                                                          {{QStringLiteral("body"), NSAttributeType::String},
                                                           {QStringLiteral("created"), NSAttributeType::Date},
                                                           {QStringLiteral("modified"), NSAttributeType::Date}});
    NSManagedObjectModel::registerModelNamed(QStringLiteral("Jotta"), std::make_shared<NSManagedObjectModel>(std::vector{note}));
}

std::shared_ptr<NSPersistentContainer> loadNoteStore(const QString& path) {
    auto container = NSPersistentContainer::initWithName(QStringLiteral("Jotta"));
    container->setPersistentStoreDescriptions({NSPersistentStoreDescription::persistentStoreDescriptionWithURL(QUrl::fromLocalFile(path))});
    std::shared_ptr<NSError> failure;
    container->loadPersistentStoresWithCompletionHandler([&](auto, std::shared_ptr<NSError> error) { failure = std::move(error); });
    if (failure) {
        std::fprintf(stderr, "%s, %s\n", qPrintable(failure->description()), qPrintable(failure->userInfoDescription()));
        return nullptr;
    }
    return container;
}

std::shared_ptr<NSFetchedResultsController> makeNoteListController(const std::shared_ptr<NSManagedObjectContext>& context,
                                                                   const std::optional<QString>& search) {
    auto request = NSFetchRequest::initWithEntityName(QStringLiteral("Note"));
    request->setFetchBatchSize(20);
    request->setSortDescriptors({NSSortDescriptor::initWithKeyAscending(QStringLiteral("modified"), false)});
    if (search) request->setPredicate(NSPredicate::predicateWithFormat(QStringLiteral("body CONTAINS[cd] %@"), {*search}));
    return NSFetchedResultsController::initWithFetchRequest(request, context);
}
