// A store file in which one record is damaged on disk, as a failing disk or a torn copy leaves
// it: its neighbours must stay readable and nothing of theirs or its own may be overwritten.
#include "CoreDataTestModel.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

constexpr int kEntries = 9;
constexpr int kDamaged = 5;
constexpr int kPageSize = 4096;

class DamagedStore : public ::testing::Test {
protected:
    void SetUp() override {
        const QString path = testStorePath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // The schema the model makes, so that opening the store changes nothing.
        std::string sql = "PRAGMA page_size = " + std::to_string(kPageSize) +
                          "; CREATE TABLE \"Entry\" (id INTEGER PRIMARY KEY, \"text\" TEXT, "
                          "\"created\" REAL, \"changed\" REAL); "
                          "CREATE INDEX \"Entry_created\" ON \"Entry\" (\"created\"); "
                          "CREATE INDEX \"Entry_changed\" ON \"Entry\" (\"changed\");";
        for (int i = 1; i <= kEntries; ++i) {
            // The damaged entry's text needs several overflow pages; the others fit in a page.
            const std::string text = i == kDamaged ? "long " + std::string(5 * kPageSize, 'x')
                                                   : "entry " + std::to_string(i);
            sql += "INSERT INTO Entry VALUES (" + std::to_string(i) + ", '" + text + "', " +
                   std::to_string(i) + ", " + std::to_string(i) + ");";
        }
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_stmt* pages = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT min(pageno) FROM dbstat WHERE name = 'Entry' AND "
                                     "pagetype = 'overflow'",
                                     -1, &pages, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        ASSERT_EQ(sqlite3_step(pages), SQLITE_ROW);
        const qint64 firstOverflowPage = sqlite3_column_int64(pages, 0);
        sqlite3_finalize(pages);
        sqlite3_close(db);
        ASSERT_GT(firstOverflowPage, 1);

        // Zeroing the first overflow page ends the record's chain early.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek((firstOverflowPage - 1) * kPageSize));
        ASSERT_EQ(file.write(QByteArray(kPageSize, '\0')), kPageSize);
        file.close();
        ASSERT_FALSE(damagedRecordIsReadable());

        container_ = loadTestContainer();
        ASSERT_TRUE(container_);
        context_ = container_->viewContext();
    }

    static bool damagedRecordIsReadable() {
        OtherConnection other;
        return other.exec("SELECT * FROM Entry WHERE id = 5");
    }

    // Every entry as the list shows it, newest first, each row read through its batch.
    std::vector<std::shared_ptr<Entry>> listed() {
        auto controller =
            NSFetchedResultsController::initWithFetchRequest(entriesNewestFirst(), context_);
        EXPECT_TRUE(controller->performFetch(nullptr));
        std::vector<std::shared_ptr<Entry>> entries;
        for (int row = 0; row < kEntries; ++row)
            entries.push_back(objc_cast<Entry>(controller->objectAtIndexPath({0, row})));
        return entries;
    }

    std::shared_ptr<NSPersistentContainer> container_;
    std::shared_ptr<NSManagedObjectContext> context_;
};

TEST_F(DamagedStore, OnlyTheDamagedEntryShowsNoValues) {
    const auto entries = listed();
    ASSERT_EQ(entries.size(), size_t(kEntries));
    for (int i = 0; i < kEntries; ++i) {
        const int number = kEntries - i;
        SCOPED_TRACE(number);
        if (number == kDamaged) {
            EXPECT_EQ(entries[i]->text(), std::nullopt);
            EXPECT_EQ(entries[i]->created(), std::nullopt);
            continue;
        }
        EXPECT_EQ(entries[i]->text(), QStringLiteral("entry %1").arg(number));
        EXPECT_EQ(entries[i]->created(), NSDate(number));
    }
}

TEST_F(DamagedStore, EditsOfTheNeighboursAreSavedAndTheDamagedEntryIsNeverWritten) {
    const auto entries = listed();
    auto damaged = entries[kEntries - kDamaged];
    auto neighbour = entries[kEntries - 4]; // read in the same batch
    neighbour->setText(QStringLiteral("entry 4, edited"));
    neighbour->setChanged(NSDate(40));
    damaged->setText(QStringLiteral("typed into the empty-looking entry"));

    std::shared_ptr<NSError> error;
    EXPECT_FALSE(context_->save(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NSPersistentStoreSaveError);
    EXPECT_FALSE(damagedRecordIsReadable()) << "the damaged record was overwritten";
    OtherConnection other;
    EXPECT_EQ(other.text("SELECT text || '|' || created || '|' || changed FROM Entry WHERE id = 4"),
              QStringLiteral("entry 4, edited|4.0|40.0"));
    EXPECT_EQ(context_->updatedObjects(), NSManagedObjectContext::ObjectList{damaged})
        << "what was typed stays pending";
    EXPECT_EQ(damaged->text(), QStringLiteral("typed into the empty-looking entry"));

    // Deleting it needs the record's broken chain of pages: the store refuses that too, and
    // still takes the other changes.
    context_->deleteObject(damaged);
    entries[0]->setText(QStringLiteral("entry 9, edited"));
    EXPECT_FALSE(context_->save(&error));
    EXPECT_EQ(other.text("SELECT text FROM Entry WHERE id = 9"), QStringLiteral("entry 9, edited"));
    EXPECT_EQ(other.text("SELECT count(*) FROM Entry"), QString::number(kEntries));
    EXPECT_EQ(context_->deletedObjects(), NSManagedObjectContext::ObjectList{damaged});
}

TEST(Store, ASaveWritesOnlyTheAttributesThatChanged) {
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    auto entry = makeEntry(context, QStringLiteral("text"), 1);
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_EQ(entry->created(), NSDate(1)); // read before the other program's change

    OtherConnection other;
    ASSERT_TRUE(other.exec("UPDATE Entry SET created = 99"));
    entry->setText(QStringLiteral("text, edited"));
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_EQ(other.text("SELECT text || '|' || created FROM Entry"),
              QStringLiteral("text, edited|99.0"));
}

} // namespace
