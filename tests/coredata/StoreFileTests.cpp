// The store's file removed or replaced while the store is open: seen, and written again from
// the open database without losing a row.
#include "CoreDataTestModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

QStringList textsIn(const QString& path) {
    sqlite3* db = nullptr;
    QStringList texts;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT text FROM Entry ORDER BY id", -1, &statement, nullptr) ==
            SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                texts << QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return texts;
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void removeStoreFiles(const QString& path, bool mainOnly) {
    for (const char* suffix : {"", "-wal", "-shm"})
        if (!mainOnly || !*suffix) QFile::remove(path + QLatin1String(suffix));
}

// A database of another program's, moved over the store's path as `mv` would.
void replaceWithOtherDatabase(const QString& path) {
    const QString other = path + QStringLiteral(".other");
    sqlite3* db = nullptr;
    sqlite3_open(other.toUtf8().constData(), &db);
    sqlite3_exec(db, "CREATE TABLE Other (x); INSERT INTO Other VALUES ('theirs')", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(::rename(other.toUtf8().constData(), path.toUtf8().constData()), 0);
}

struct FileFault {
    const char* name;
    std::function<void(const QString&)> inflict;
    NSPersistentContainer::StoreFileState seen;
};
void PrintTo(const FileFault& fault, std::ostream* os) {
    *os << fault.name;
}

class StoreFileFault : public ::testing::TestWithParam<FileFault> {};

TEST_P(StoreFileFault, IsSeenAndEveryRowReachesTheNewFileWithTheNextSave) {
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    const QString path = testStorePath();
    makeEntry(context, QStringLiteral("saved before"), 1);
    ASSERT_TRUE(context->save(nullptr));
    // Rows that live only in the log until a checkpoint: the copy must take them too.
    makeEntry(context, QStringLiteral("saved into the log"), 2);
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_EQ(container->persistentStoreFileState(),
              NSPersistentContainer::StoreFileState::InPlace);

    GetParam().inflict(path);
    const QByteArray othersFile = contentsOf(path);
    makeEntry(context, QStringLiteral("pending while it happened"), 3);
    ASSERT_EQ(container->persistentStoreFileState(), GetParam().seen);

    const bool replaced = GetParam().seen == NSPersistentContainer::StoreFileState::Replaced;
    const QString target = replaced ? path + QStringLiteral(".mine") : path;
    ASSERT_EQ(container->migratePersistentStoreToURL(QUrl::fromLocalFile(target)), nullptr);
    EXPECT_EQ(container->persistentStoreURL().toLocalFile(), target);
    EXPECT_EQ(container->persistentStoreFileState(),
              NSPersistentContainer::StoreFileState::InPlace);
    EXPECT_TRUE(context->hasChanges()) << "the pending change waits for the save";
    ASSERT_TRUE(context->save(nullptr));
    makeEntry(context, QStringLiteral("after"), 4);
    ASSERT_TRUE(context->save(nullptr));

    EXPECT_EQ(textsIn(target), (QStringList{"saved before", "saved into the log",
                                            "pending while it happened", "after"}));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".partial")));
    if (replaced) {
        EXPECT_EQ(contentsOf(path), othersFile) << "the file that took the place is not touched";
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")))
            << "the old log is never left beside the other file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoreFileFault,
    ::testing::Values(FileFault{"RemovedWithItsLog",
                                [](const QString& p) { removeStoreFiles(p, false); },
                                NSPersistentContainer::StoreFileState::Missing},
                      FileFault{"RemovedAlone", [](const QString& p) { removeStoreFiles(p, true); },
                                NSPersistentContainer::StoreFileState::Missing},
                      FileFault{"Replaced", replaceWithOtherDatabase,
                                NSPersistentContainer::StoreFileState::Replaced}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreFile, AMoveToATakenPathTouchesNothingAndTheStoreGoesOn) {
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    makeEntry(context, QStringLiteral("kept"), 1);
    ASSERT_TRUE(context->save(nullptr));
    const QString taken = testStorePath() + QStringLiteral(".taken");
    {
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("someone else's");
    }

    EXPECT_NE(container->migratePersistentStoreToURL(QUrl::fromLocalFile(taken)), nullptr);
    EXPECT_EQ(contentsOf(taken), QByteArray("someone else's"));
    EXPECT_EQ(container->persistentStoreURL().toLocalFile(), testStorePath());
    makeEntry(context, QStringLiteral("still saved"), 2);
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_EQ(textsIn(testStorePath()), (QStringList{"kept", "still saved"}));
}

} // namespace
