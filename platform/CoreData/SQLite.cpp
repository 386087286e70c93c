#include "SQLite.h"

#include <CoreData/NSManagedObjectContext.h>

#include <QDebug>
#include <sqlite3.h>
#include <utility>

namespace sqlite {

std::shared_ptr<NSError> errorFor(int rc, sqlite3* db, const NSString& what, NSInteger code) {
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    std::map<NSString, NSString> info{
        {NSLocalizedDescriptionKey, QStringLiteral("%1: %2").arg(what, message)},
        {NSSQLiteErrorDomainKey, QString::number(rc & 0xff)},
        {NSSQLiteExtendedErrorKey, QString::number(extended)},
        {NSSQLiteErrorMessageKey, message},
    };
    if (db) {
        if (const char* file = sqlite3_db_filename(db, "main"); file && *file)
            info[NSFilePathErrorKey] = QString::fromUtf8(file);
    }
    return std::make_shared<NSError>(NSCoreDataErrorDomain, code, std::move(info));
}

std::shared_ptr<NSError> check(int rc, sqlite3* db, const NSString& what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return nullptr;
    return errorFor(rc, db, what, NSPersistentStoreOperationError);
}

Database::~Database() {
    close();
}

void Database::close() {
    if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

std::shared_ptr<NSError> Database::open(const QString& path) {
    const int rc =
        sqlite3_open_v2(path.toUtf8().constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return errorFor(rc, db_, QStringLiteral("Cannot open the store"),
                        NSPersistentStoreOpenError);
    sqlite3_extended_result_codes(db_, 1);
    return nullptr;
}

std::shared_ptr<NSError> Database::exec(const char* sql) const {
    return check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, QString::fromUtf8(sql));
}

std::shared_ptr<NSError> Database::openReadOnly(const QString& path) {
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db_,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return errorFor(rc, db_, QStringLiteral("Cannot open the store"),
                        NSPersistentStoreOpenError);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 1000);
    return nullptr;
}

QString Database::path() const {
    const char* file = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
    return file ? QString::fromUtf8(file) : QString();
}

long long Database::lastInsertRowID() const {
    return sqlite3_last_insert_rowid(db_);
}

std::shared_ptr<NSError> Database::backupTo(const Database& destination) const {
    sqlite3_backup* backup = sqlite3_backup_init(destination.db_, "main", db_, "main");
    if (!backup)
        return errorFor(sqlite3_errcode(destination.db_), destination.db_,
                        QStringLiteral("Cannot copy the store"), NSPersistentStoreSaveError);
    const int rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        return errorFor(rc, rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? db_ : destination.db_,
                        QStringLiteral("Cannot copy the store"), NSPersistentStoreSaveError);
    return check(finished, destination.db_, QStringLiteral("Cannot copy the store"));
}

Statement::Statement(const Database& db, std::string_view sql) : db_(db.handle()) {
    const int rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    prepareError_ = check(rc, db_, QString::fromUtf8(sql.data(), static_cast<int>(sql.size())));
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::bindNull(int index) {
    sqlite3_bind_null(stmt_, index);
}
void Statement::bindInt64(int index, long long value) {
    sqlite3_bind_int64(stmt_, index, value);
}
void Statement::bindDouble(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
}
void Statement::bindText(int index, const QString& value) {
    // Kept here rather than copied by SQLite: a long text would be held twice.
    QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text64(stmt_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                        SQLITE_STATIC, SQLITE_UTF8);
    boundTexts_[index] = std::move(utf8);
}

int Statement::step() {
    return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE;
}

std::shared_ptr<NSError> Statement::run() {
    if (prepareError_) return prepareError_;
    const int rc = step();
    auto error = check(rc, db_, QString::fromUtf8(sqlite3_sql(stmt_)));
    sqlite3_reset(stmt_);
    return error;
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}
long long Statement::columnInt64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}
double Statement::columnDouble(int column) const {
    return sqlite3_column_double(stmt_, column);
}
QString Statement::columnText(int column) const {
    const std::string_view utf8 = columnUtf8(column);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
std::string_view Statement::columnUtf8(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string_view();
}

Transaction::Transaction(const Database& db) : db_(db) {
    beginError_ = check(sqlite3_exec(db_.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
                        db_.handle(), QStringLiteral("Cannot begin a transaction"));
    open_ = !beginError_;
}

Transaction::~Transaction() {
    // A trigger's RAISE(ROLLBACK) or a conflict clause may have ended it already.
    if (!open_ || sqlite3_get_autocommit(db_.handle())) return;
    if (sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
        qWarning() << "Transaction: rollback failed:" << sqlite3_errmsg(db_.handle());
}

std::shared_ptr<NSError> Transaction::commit() {
    auto error = check(sqlite3_exec(db_.handle(), "COMMIT", nullptr, nullptr, nullptr),
                       db_.handle(), QStringLiteral("Cannot commit the transaction"));
    // A failed COMMIT may leave the transaction open (SQLITE_BUSY); the destructor rolls it back.
    open_ = !sqlite3_get_autocommit(db_.handle());
    return error;
}

std::string quoted(const QString& identifier) {
    std::string out = "\"";
    for (char c : identifier.toStdString()) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace sqlite
