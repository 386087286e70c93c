#pragma once
// Makes the store refuse new and changed notes until allowed again, as a full disk would.
#include <QString>
#include <gtest/gtest.h>
#include <sqlite3.h>

class StoreRefusal {
public:
    explicit StoreRefusal(const QString& path) {
        sqlite3_open(path.toUtf8().constData(), &db_);
        for (const char* event : {"INSERT", "UPDATE"})
            exec(QStringLiteral("CREATE TRIGGER \"refuse %1\" BEFORE %1 ON \"Note\" BEGIN SELECT "
                                "RAISE(ABORT, 'database or disk is full'); END")
                     .arg(QLatin1String(event)));
    }
    void allow() {
        for (const char* event : {"INSERT", "UPDATE"})
            exec(QStringLiteral("DROP TRIGGER IF EXISTS \"refuse %1\"").arg(QLatin1String(event)));
    }
    ~StoreRefusal() {
        allow();
        sqlite3_close(db_);
    }

private:
    void exec(const QString& sql) {
        ASSERT_EQ(sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db_);
    }
    sqlite3* db_ = nullptr;
};
