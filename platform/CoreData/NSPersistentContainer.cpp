#include "NSPersistentContainer.h"

#include <Foundation/Check.h>

#include "ContextStorage.h"

#include <Foundation/NSBundle.h>

#include <QCoreApplication>

NSString NSPersistentStoreDescription::description() const {
    return QStringLiteral("<NSPersistentStoreDescription: type SQLite, url %1>")
        .arg(url_.toString());
}

NSPersistentContainer::NSPersistentContainer(NSString name,
                                             std::shared_ptr<NSManagedObjectModel> model)
    : name_(std::move(name)), model_(std::move(model)) {
    JOTTA_CHECK(model_ && "a container needs a model");
    const QString file =
        defaultDirectoryURL().toLocalFile() + QLatin1Char('/') + name_ + QStringLiteral(".sqlite");
    descriptions_.push_back(
        NSPersistentStoreDescription::persistentStoreDescriptionWithURL(QUrl::fromLocalFile(file)));
}

std::shared_ptr<NSPersistentContainer> NSPersistentContainer::initWithName(const NSString& name) {
    auto model = NSManagedObjectModel::modelNamed(name);
    JOTTA_CHECK(
        model,
        QStringLiteral("NSPersistentContainer: no model named \"%1\" is registered").arg(name));
    return std::make_shared<NSPersistentContainer>(name, std::move(model));
}

NSPersistentContainer::~NSPersistentContainer() {
    QObject::disconnect(closeAtQuit_);
}

QUrl NSPersistentContainer::defaultDirectoryURL() {
    return QUrl::fromLocalFile(NSBundle::mainBundle().dataDirectory());
}

void NSPersistentContainer::loadPersistentStoresWithCompletionHandler(
    const LoadCompletion& completion) {
    // One store per container: the first description is the store.
    for (const auto& description : descriptions_) {
        std::shared_ptr<NSError> error;
        auto store = NSSQLiteStore::open(description->URL().toLocalFile(), *model_, &error);
        if (store && !store_) {
            store_ = std::move(store);
            viewContext_ = std::make_shared<NSManagedObjectContext>(model_, store_);
            // Searches need every text folded; doing it now keeps the first one from waiting.
            viewContext_->storage_->beginBackgroundFolding();
            // The process ends without destroying the context (the application keeps it to the
            // end), so nothing else would close the store. Quitting saves before the loop ends.
            if (auto* application = QCoreApplication::instance())
                closeAtQuit_ = QObject::connect(application, &QCoreApplication::aboutToQuit,
                                                [weakContext = std::weak_ptr(viewContext_)] {
                                                    if (auto context = weakContext.lock())
                                                        context->storage_->closeStore();
                                                });
        }
        if (completion) completion(description, error);
    }
}

std::shared_ptr<NSManagedObjectContext> NSPersistentContainer::viewContext() {
    JOTTA_CHECK(viewContext_ && "the store is not loaded");
    return viewContext_;
}

NSPersistentContainer::StoreFileState NSPersistentContainer::persistentStoreFileState() const {
    JOTTA_CHECK(store_ && "the store is not loaded");
    switch (store_->fileState()) {
    case NSSQLiteStore::FileState::Open:
        return StoreFileState::InPlace;
    case NSSQLiteStore::FileState::Missing:
        return StoreFileState::Missing;
    case NSSQLiteStore::FileState::Replaced:
        return StoreFileState::Replaced;
    }
    return StoreFileState::InPlace;
}

QUrl NSPersistentContainer::persistentStoreURL() const {
    JOTTA_CHECK(store_ && "the store is not loaded");
    return QUrl::fromLocalFile(store_->path());
}

std::shared_ptr<NSError> NSPersistentContainer::migratePersistentStoreToURL(const QUrl& url) {
    JOTTA_CHECK(store_ && "the store is not loaded");
    // The save being written goes into the file the copy is made from.
    if (viewContext_) viewContext_->storage_->finishBackgroundSave(/*startWanted=*/false);
    return store_->moveTo(url.toLocalFile());
}
