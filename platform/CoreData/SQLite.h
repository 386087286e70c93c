#pragma once
// Small RAII wrappers over the SQLite C API, private to the store.
#include <Foundation/NSError.h>

#include <QByteArray>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

// A result code turned into an error, or none when the code is a success.
std::shared_ptr<NSError> check(int rc, sqlite3* db, const NSString& what);
// The error for a failed result code, with the database's path, codes and message.
std::shared_ptr<NSError> errorFor(int rc, sqlite3* db, const NSString& what, NSInteger code);

class Database {
public:
    Database() = default;
    ~Database();
    Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Database& operator=(Database&&) = delete;
    Database(const Database&) = delete;

    // Opens (creating when missing) a database file for reading and writing.
    std::shared_ptr<NSError> open(const QString& path);
    // Opens an existing database file for reading only: in WAL mode such a connection reads
    // one consistent snapshot per statement while another connection writes.
    std::shared_ptr<NSError> openReadOnly(const QString& path);
    std::shared_ptr<NSError> exec(const char* sql) const;
    void close();
    sqlite3* handle() const { return db_; }
    QString path() const;
    // The key SQLite gave the row of this connection's last successful insert.
    long long lastInsertRowID() const;
    // Copies the whole database as this connection sees it (its log included) into `destination`
    // with SQLite's online backup, in one pass.
    std::shared_ptr<NSError> backupTo(const Database& destination) const;

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(const Database& db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    std::shared_ptr<NSError> prepareError() const { return prepareError_; }
    void bindNull(int index);
    void bindInt64(int index, long long value);
    void bindDouble(int index, double value);
    void bindText(int index, const QString& value);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    std::shared_ptr<NSError> run(); // steps to the end of a statement that returns no rows
    void reset();

    bool isNull(int column) const;
    long long columnInt64(int column) const;
    double columnDouble(int column) const;
    QString columnText(int column) const;
    std::string_view columnUtf8(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::shared_ptr<NSError> prepareError_;
    std::map<int, QByteArray> boundTexts_; // what SQLite reads, by parameter, until rebound
};

// A write transaction that rolls back unless committed.
class Transaction {
public:
    explicit Transaction(const Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    std::shared_ptr<NSError> beginError() const { return beginError_; }
    std::shared_ptr<NSError> commit();

private:
    const Database& db_;
    bool open_ = false;
    std::shared_ptr<NSError> beginError_;
};

// A name quoted for use as an SQL identifier.
std::string quoted(const QString& identifier);

} // namespace sqlite
