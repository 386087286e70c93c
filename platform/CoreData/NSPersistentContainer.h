#pragma once
// A store with its model and its main-queue context. The store is one SQLite database,
// by default <application data directory>/<container name>.sqlite.
#include <CoreData/NSManagedObjectContext.h>

#include <QObject>
#include <QUrl>
#include <functional>

class NSPersistentStoreDescription : public NSObject {
public:
    explicit NSPersistentStoreDescription(QUrl url) : url_(std::move(url)) {}
    static std::shared_ptr<NSPersistentStoreDescription>
    persistentStoreDescriptionWithURL(QUrl url) {
        return std::make_shared<NSPersistentStoreDescription>(std::move(url));
    }
    const QUrl& URL() const { return url_; }
    void setURL(QUrl url) { url_ = std::move(url); }
    NSString type() const { return QStringLiteral("SQLite"); }
    NSString description() const override;

private:
    QUrl url_;
};

class NSPersistentContainer : public NSObject {
public:
    using LoadCompletion = std::function<void(std::shared_ptr<NSPersistentStoreDescription>,
                                              std::shared_ptr<NSError>)>;

    NSPersistentContainer(NSString name, std::shared_ptr<NSManagedObjectModel> model);
    // The container for the model registered under the same name; a name without a registered
    // model is a programming error.
    static std::shared_ptr<NSPersistentContainer> initWithName(const NSString& name);
    ~NSPersistentContainer() override;

    // The application's data directory (NSBundle).
    static QUrl defaultDirectoryURL();

    const NSString& name() const { return name_; }
    const std::shared_ptr<NSManagedObjectModel>& managedObjectModel() const { return model_; }
    // One description, at defaultDirectoryURL()/<name>.sqlite unless replaced before loading.
    const std::vector<std::shared_ptr<NSPersistentStoreDescription>>&
    persistentStoreDescriptions() const {
        return descriptions_;
    }
    void setPersistentStoreDescriptions(
        std::vector<std::shared_ptr<NSPersistentStoreDescription>> descriptions) {
        descriptions_ = std::move(descriptions);
    }

    // Opens (or creates) each store; the completion has run, once per store, before this
    // returns. A store that cannot be opened is reported as an error and its file is left as
    // it was. The store is closed when the application's event loop ends, so that after a
    // clean quit its file alone holds every saved object.
    void loadPersistentStoresWithCompletionHandler(const LoadCompletion& completion);

    // The main-queue context of the loaded store; using it before a successful load is a
    // programming error.
    std::shared_ptr<NSManagedObjectContext> viewContext();

    // Where the loaded store's file stands: still at its path, gone from it, or another file in
    // its place (compared by device and inode). SQLite goes on writing into a file that was
    // removed or replaced, where nobody will find what it writes.
    enum class StoreFileState { InPlace, Missing, Replaced };
    StoreFileState persistentStoreFileState() const;
    // The file of the loaded store.
    QUrl persistentStoreURL() const;
    // Writes everything the loaded store holds to a new file at url (SQLite's online backup;
    // the path must be free) and goes on with that file; pending changes of the context stay
    // pending. When the copy fails, the store keeps the file it had.
    std::shared_ptr<NSError> migratePersistentStoreToURL(const QUrl& url);

private:
    NSString name_;
    std::shared_ptr<NSManagedObjectModel> model_;
    std::vector<std::shared_ptr<NSPersistentStoreDescription>> descriptions_;
    std::shared_ptr<NSSQLiteStore> store_;
    std::shared_ptr<NSManagedObjectContext> viewContext_;
    QMetaObject::Connection closeAtQuit_;
};
