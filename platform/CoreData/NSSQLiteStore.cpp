#include "ContextStorage.h"

#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

namespace {

std::shared_ptr<NSError> openError(const QString& path, const QString& description, NSInteger code,
                                   std::map<NSString, NSString> info = {}) {
    info[NSLocalizedDescriptionKey] = description;
    info[NSFilePathErrorKey] = path;
    return std::make_shared<NSError>(NSCoreDataErrorDomain, code, std::move(info));
}

// Re-labels a SQLite error as a failure to open the store at path.
std::shared_ptr<NSError> asOpenError(const std::shared_ptr<NSError>& error, const QString& path, NSInteger code) {
    auto info = error->userInfo();
    if (info[NSSQLiteErrorDomainKey] == QString::number(SQLITE_NOTADB)) code = NSPersistentStoreInvalidTypeError;
    const QString description = QStringLiteral("The store could not be opened: %1").arg(info[NSSQLiteErrorMessageKey]);
    return openError(path, description, code, std::move(info));
}

std::shared_ptr<NSError> createTables(const sqlite::Database& db, const NSManagedObjectModel& model) {
    for (const auto& entity : model.entities()) {
        const std::string table = sqlite::quoted(entity->name());
        auto columnType = [](const NSAttributeDescription& attribute) {
            return attribute.attributeType == NSAttributeType::Date ? std::string(" REAL") : std::string(" TEXT");
        };
        std::vector<QString> columns;
        sqlite::Statement info(db, "PRAGMA table_info(" + table + ")");
        if (info.prepareError()) return info.prepareError();
        while (info.step() == SQLITE_ROW) columns.push_back(info.columnText(1));
        if (columns.empty()) {
            std::string sql = "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY";
            for (const auto& attribute : entity->attributes()) sql += ", " + sqlite::quoted(attribute.name) + columnType(attribute);
            if (auto error = db.exec((sql + ")").c_str())) return error;
            columns.push_back(QStringLiteral("id"));
            for (const auto& attribute : entity->attributes()) columns.push_back(attribute.name);
        }
        // A store made by an earlier model may lack attributes added since.
        for (const auto& attribute : entity->attributes()) {
            if (std::find(columns.begin(), columns.end(), attribute.name) != columns.end()) continue;
            const std::string alter = "ALTER TABLE " + table + " ADD COLUMN " + sqlite::quoted(attribute.name) + columnType(attribute);
            if (auto error = db.exec(alter.c_str()); error) return error;
        }
        for (const auto& attribute : entity->attributes()) {
            if (attribute.attributeType != NSAttributeType::Date) continue;
            const std::string index = "CREATE INDEX IF NOT EXISTS " + sqlite::quoted(entity->name() + "_" + attribute.name) +
                                      " ON " + table + " (" + sqlite::quoted(attribute.name) + ")";
            if (auto error = db.exec(index.c_str()); error) return error;
        }
    }
    return nullptr;
}

} // namespace

std::shared_ptr<NSSQLiteStore> NSSQLiteStore::open(const QString& path, const NSManagedObjectModel& model,
                                                   std::shared_ptr<NSError>* error) {
    auto fail = [&](std::shared_ptr<NSError> e) -> std::shared_ptr<NSSQLiteStore> {
        if (error) *error = std::move(e);
        return nullptr;
    };
    const QFileInfo file(path);
    if (!QDir().mkpath(file.absolutePath()))
        return fail(openError(path, QStringLiteral("The folder of the store could not be created."), NSPersistentStoreOpenError));
    if (file.exists() && !file.isFile())
        return fail(openError(path, QStringLiteral("The store's path is not a file."), NSPersistentStoreOpenError));

    auto store = std::make_shared<NSSQLiteStore>();
    store->path_ = path;
    sqlite::Database& db = store->db_;
    if (auto e = db.open(path)) return fail(asOpenError(e, path, NSPersistentStoreOpenError));

    // Read before anything writes, so that a file that is not a database is left as it is.
    {
        sqlite::Statement probe(db, "SELECT count(*) FROM sqlite_schema");
        if (probe.prepareError()) return fail(asOpenError(probe.prepareError(), path, NSPersistentStoreOpenError));
        if (auto e = sqlite::check(probe.step(), db.handle(), QStringLiteral("Reading the store")))
            return fail(asOpenError(e, path, NSPersistentStoreOpenError));
    }
    if (sqlite3_db_readonly(db.handle(), "main") == 1)
        return fail(openError(path, QStringLiteral("The store is read-only."), NSPersistentStoreOpenError));

    sqlite3_busy_timeout(db.handle(), 1000);
    {
        sqlite::Statement journal(db, "PRAGMA journal_mode=WAL");
        if (auto e = sqlite::check(journal.step(), db.handle(), QStringLiteral("Setting the journal mode")))
            return fail(asOpenError(e, path, NSPersistentStoreOpenError));
        if (journal.columnText(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return fail(openError(path, QStringLiteral("The store could not use write-ahead logging."), NSPersistentStoreOpenError));
    }
    if (auto e = db.exec("PRAGMA synchronous=FULL")) return fail(asOpenError(e, path, NSPersistentStoreOpenError));

    sqlite::Transaction transaction(db);
    if (auto e = transaction.beginError()) return fail(asOpenError(e, path, NSPersistentStoreOpenError));
    if (auto e = createTables(db, model)) return fail(asOpenError(e, path, NSPersistentStoreOpenError));
    if (auto e = transaction.commit()) return fail(asOpenError(e, path, NSPersistentStoreOpenError));
    return store;
}
