#include "ContextStorage.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::shared_ptr<NSError> openError(const QString& path, const QString& description, NSInteger code,
                                   std::map<NSString, NSString> info = {}) {
    info[NSLocalizedDescriptionKey] = description;
    info[NSFilePathErrorKey] = path;
    return std::make_shared<NSError>(NSCoreDataErrorDomain, code, std::move(info));
}

// Re-labels a SQLite error as a failure to open the store at path.
std::shared_ptr<NSError> asOpenError(const std::shared_ptr<NSError>& error, const QString& path,
                                     NSInteger code) {
    auto info = error->userInfo();
    if (info[NSSQLiteErrorDomainKey] == QString::number(SQLITE_NOTADB))
        code = NSPersistentStoreInvalidTypeError;
    const QString description =
        QStringLiteral("The store could not be opened: %1").arg(info[NSSQLiteErrorMessageKey]);
    return openError(path, description, code, std::move(info));
}

// The statements that bring the store's tables up to the model: none for a store made by the
// same model, so that opening it writes nothing.
std::optional<std::vector<std::string>> schemaChanges(const sqlite::Database& db,
                                                      const NSManagedObjectModel& model,
                                                      std::shared_ptr<NSError>* error) {
    std::vector<QString> indexes;
    {
        sqlite::Statement names(db, "SELECT name FROM sqlite_schema WHERE type = 'index'");
        if ((*error = names.prepareError())) return std::nullopt;
        while (names.step() == SQLITE_ROW)
            indexes.push_back(names.columnText(0));
    }
    std::vector<std::string> changes;
    for (const auto& entity : model.entities()) {
        const std::string table = sqlite::quoted(entity->name());
        auto columnType = [](const NSAttributeDescription& attribute) {
            return attribute.attributeType == NSAttributeType::Date ? std::string(" REAL")
                                                                    : std::string(" TEXT");
        };
        std::vector<QString> columns;
        sqlite::Statement info(db, "PRAGMA table_info(" + table + ")");
        if ((*error = info.prepareError())) return std::nullopt;
        while (info.step() == SQLITE_ROW)
            columns.push_back(info.columnText(1));
        if (columns.empty()) {
            std::string sql = "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY";
            for (const auto& attribute : entity->attributes())
                sql += ", " + sqlite::quoted(attribute.name) + columnType(attribute);
            changes.push_back(sql + ")");
            columns.push_back(QStringLiteral("id"));
            for (const auto& attribute : entity->attributes())
                columns.push_back(attribute.name);
        }
        // A store made by an earlier model may lack attributes added since.
        for (const auto& attribute : entity->attributes()) {
            if (std::find(columns.begin(), columns.end(), attribute.name) != columns.end())
                continue;
            changes.push_back("ALTER TABLE " + table + " ADD COLUMN " +
                              sqlite::quoted(attribute.name) + columnType(attribute));
        }
        for (const auto& attribute : entity->attributes()) {
            const QString index = entity->name() + "_" + attribute.name;
            if (attribute.attributeType != NSAttributeType::Date ||
                std::find(indexes.begin(), indexes.end(), index) != indexes.end())
                continue;
            changes.push_back("CREATE INDEX " + sqlite::quoted(index) + " ON " + table + " (" +
                              sqlite::quoted(attribute.name) + ")");
        }
    }
    return changes;
}

} // namespace

std::shared_ptr<NSSQLiteStore> NSSQLiteStore::open(const QString& path,
                                                   const NSManagedObjectModel& model,
                                                   std::shared_ptr<NSError>* error) {
    auto fail = [&](std::shared_ptr<NSError> e) -> std::shared_ptr<NSSQLiteStore> {
        if (error) *error = std::move(e);
        return nullptr;
    };
    const QFileInfo file(path);
    if (!QDir().mkpath(file.absolutePath()))
        return fail(openError(path, QStringLiteral("The folder of the store could not be created."),
                              NSPersistentStoreOpenError));
    if (file.exists() && !file.isFile())
        return fail(openError(path, QStringLiteral("The store's path is not a file."),
                              NSPersistentStoreOpenError));

    auto store = std::make_shared<NSSQLiteStore>();
    store->path_ = path;
    sqlite::Database& db = store->db_;
    if (auto e = db.open(path)) return fail(asOpenError(e, path, NSPersistentStoreOpenError));

    // Read before anything writes, so that a file that is not a database is left as it is.
    {
        sqlite::Statement probe(db, "SELECT count(*) FROM sqlite_schema");
        if (probe.prepareError())
            return fail(asOpenError(probe.prepareError(), path, NSPersistentStoreOpenError));
        if (auto e = sqlite::check(probe.step(), db.handle(), QStringLiteral("Reading the store")))
            return fail(asOpenError(e, path, NSPersistentStoreOpenError));
    }
    if (sqlite3_db_readonly(db.handle(), "main") == 1)
        return fail(
            openError(path, QStringLiteral("The store is read-only."), NSPersistentStoreOpenError));

    if (auto e = store->configure()) return fail(e);

    std::shared_ptr<NSError> e;
    const auto changes = schemaChanges(db, model, &e);
    if (!changes) return fail(asOpenError(e, path, NSPersistentStoreOpenError));
    if (changes->empty()) return store;
    sqlite::Transaction transaction(db);
    if ((e = transaction.beginError()))
        return fail(asOpenError(e, path, NSPersistentStoreOpenError));
    for (const std::string& sql : *changes)
        if ((e = db.exec(sql.c_str())))
            return fail(asOpenError(e, path, NSPersistentStoreOpenError));
    if ((e = transaction.commit())) return fail(asOpenError(e, path, NSPersistentStoreOpenError));
    return store;
}

std::shared_ptr<NSError> NSSQLiteStore::configure() {
    sqlite::Database& db = db_;
    sqlite3_busy_timeout(db.handle(), 1000);
    {
        sqlite::Statement journal(db, "PRAGMA journal_mode=WAL");
        if (auto e = sqlite::check(journal.step(), db.handle(),
                                   QStringLiteral("Setting the journal mode")))
            return asOpenError(e, path_, NSPersistentStoreOpenError);
        if (journal.columnText(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return openError(path_, QStringLiteral("The store could not use write-ahead logging."),
                             NSPersistentStoreOpenError);
    }
    if (auto e = db.exec("PRAGMA synchronous=FULL"))
        return asOpenError(e, path_, NSPersistentStoreOpenError);
    // A read opens the log and the shared memory, so that their files exist to be noted.
    {
        sqlite::Statement probe(db, "SELECT count(*) FROM sqlite_schema");
        if (auto e = sqlite::check(probe.step(), db.handle(), QStringLiteral("Reading the store")))
            return asOpenError(e, path_, NSPersistentStoreOpenError);
    }
    if (auto e = writer_.open(path_)) return asOpenError(e, path_, NSPersistentStoreOpenError);
    sqlite3_busy_timeout(writer_.handle(), 1000);
    if (auto e = writer_.exec("PRAGMA synchronous=FULL"))
        return asOpenError(e, path_, NSPersistentStoreOpenError);
    // The files just opened: nothing can have replaced them between the open and this look that
    // the first save's check would not catch.
    file_ = identityAt(path_);
    log_ = identityAt(path_ + QStringLiteral("-wal"));
    sharedMemory_ = identityAt(path_ + QStringLiteral("-shm"));
    return nullptr;
}

std::optional<NSSQLiteStore::FileIdentity> NSSQLiteStore::identityAt(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

NSSQLiteStore::FileState NSSQLiteStore::fileState() const {
    struct stat status {};
    if (::stat(QFile::encodeName(path_).constData(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileState::Missing : FileState::Open;
    return file_ == FileIdentity{status.st_dev, status.st_ino} ? FileState::Open
                                                               : FileState::Replaced;
}

std::shared_ptr<NSError> NSSQLiteStore::moveTo(const QString& path) {
    const QByteArray target = QFile::encodeName(path);
    // Written aside and linked into place whole, so that a crash or a full disk never leaves a
    // half-copied store at the path, and a file that appeared there meanwhile is never replaced.
    const QString partial = path + QStringLiteral(".partial");
    const QByteArray partialName = QFile::encodeName(partial);
    ::unlink(partialName.constData());
    auto failWith = [&](std::shared_ptr<NSError> error) {
        ::unlink(partialName.constData());
        return error;
    };
    {
        sqlite::Database copy;
        if (auto e = copy.open(partial)) return failWith(e);
        if (auto e = db_.backupTo(copy)) return failWith(e);
        // The copy has no log of its own yet; the rollback journal of the backup is gone with
        // its commit, which synchronous=FULL (the default) has made durable.
    }
    if (::link(partialName.constData(), target.constData()) != 0) {
        const int error = errno;
        return failWith(openError(path,
                                  QStringLiteral("The store could not be written to its file: %1")
                                      .arg(QString::fromLocal8Bit(std::strerror(error))),
                                  NSPersistentStoreSaveError));
    }
    ::unlink(partialName.constData());
    // The old log and shared memory go with the old connections. SQLite keeps them when the file
    // has moved, and a log left beside a file that is not its own would be read into that file
    // at its next open.
    writer_.close();
    db_.close();
    for (const auto& [suffix, identity] : {std::pair{QStringLiteral("-wal"), log_},
                                           std::pair{QStringLiteral("-shm"), sharedMemory_}}) {
        const QString name = path_ + suffix;
        if (identity && identityAt(name) == identity) ::unlink(QFile::encodeName(name).constData());
    }
    path_ = path;
    if (auto e = db_.open(path_)) return asOpenError(e, path_, NSPersistentStoreOpenError);
    return configure();
}

void NSSQLiteStore::close() {
    if (!db_.handle()) return;
    writer_.close();
    // Closing the last connection checkpoints too, but only when nothing else holds the file;
    // the log is then at least emptied of what the file already has.
    if (auto e = db_.exec("PRAGMA wal_checkpoint(TRUNCATE)"))
        qWarning() << "NSSQLiteStore: the log could not be checkpointed:" << e->description();
    db_.close();
}
