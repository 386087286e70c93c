// A store file in which one record is damaged on disk, as a failing disk or a torn copy leaves
// it: its neighbours must stay readable and nothing of theirs or its own may be overwritten.
#include "CoreDataTestModel.h"

#include <CoreData/ContextStorage.h>

#include <QDir>
#include <QFileInfo>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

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

struct DamagedSearchCase {
    const char* text;
    std::vector<int> found; // entry numbers, newest first
};

// Whether the list's first search waits for the texts folded in the background (small stores)
// or shows what it has and is refreshed when they arrive (large ones).
class DamagedStoreSearch : public DamagedStore, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DamagedStore::SetUp();
        if (HasFatalFailure()) return;
        // Loaded again so that the end of this load's folding can be waited for.
        context_.reset();
        container_.reset();
        MainQueue::discardAll();
        BackgroundFolding::setHook([this](BackgroundFolding::Stage stage) {
            if (stage != BackgroundFolding::Stage::Finished) return;
            std::lock_guard lock(mutex_);
            finished_ = true;
            changed_.notify_all();
        });
        if (!GetParam()) BackgroundFolding::setWaitedRowLimit(1);
        container_ = loadTestContainer();
        ASSERT_TRUE(container_);
        context_ = container_->viewContext();
    }
    void TearDown() override {
        context_.reset();
        container_.reset();
        BackgroundFolding::setHook(nullptr);
        BackgroundFolding::setWaitedRowLimit(0);
        MainQueue::discardAll();
    }
    void waitForFolding() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
};

TEST_P(DamagedStoreSearch, FindsTheMatchingNeighboursAndNeverTheDamagedEntry) {
    const DamagedSearchCase cases[] = {
        {"entry", {9, 8, 7, 6, 4, 3, 2, 1}},
        {"ENTRY 4", {4}},
        {"long", {}},
        {"xxx", {}},
    };
    std::vector<std::shared_ptr<NSFetchedResultsController>> controllers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        controllers.push_back(NSFetchedResultsController::initWithFetchRequest(
            entriesNewestFirst(QString::fromUtf8(c.text)), context_));
        std::shared_ptr<NSError> error;
        EXPECT_TRUE(controllers.back()->performFetch(&error));
        EXPECT_FALSE(error) << error->description().toStdString();
    }
    waitForFolding();
    MainQueue::drain(); // the folded texts reach the lists that showed what they had

    const auto request = entriesNewestFirst();
    const auto all = context_->executeFetchRequest(*request, nullptr);
    ASSERT_TRUE(all);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        const auto search = entriesNewestFirst(QString::fromUtf8(cases[i].text));
        NSManagedObjectContext::ObjectList expected;
        for (const auto& object : *all)
            if (search->predicate()->evaluateWithObject(*object)) expected.push_back(object);
        std::vector<int> numbers;
        for (const auto& object : expected)
            numbers.push_back(
                static_cast<int>(objc_cast<Entry>(object)->created()->timeIntervalSince1970()));
        EXPECT_EQ(numbers, cases[i].found) << "object by object";
        EXPECT_EQ(controllers[i]->fetchedObjects(), expected) << "the list";
        EXPECT_EQ(*context_->executeFetchRequest(*search, nullptr), expected) << "a fetch";
    }
}

INSTANTIATE_TEST_SUITE_P(FirstSearch, DamagedStoreSearch, ::testing::Bool(), [](const auto& info) {
    return info.param ? "WaitsForFolding" : "ShowsWhatItHas";
});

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
