#include "CoreDataTestModel.h"

#include <CoreData/ContextStorage.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(Store, KeepsTheThreeAttributesWithFullPrecision) {
    const NSDate created(1700000000.123456789);
    const NSDate changed(1700000123.987654321);
    const QString text = QStringLiteral("Crème brûlée\r\nsecond line 🍮");
    {
        auto container = loadTestContainer();
        ASSERT_TRUE(container);
        auto context = container->viewContext();
        auto entry = NSManagedObject::initWithContext<Entry>(context);
        entry->setText(text);
        entry->setCreated(created);
        entry->setChanged(changed);
        NSManagedObject::initWithContext<Entry>(context); // every value absent
        std::shared_ptr<NSError> error;
        ASSERT_TRUE(context->save(&error)) << error->description().toStdString();
        EXPECT_FALSE(context->hasChanges());
    }
    EXPECT_TRUE(QFileInfo::exists(NSBundle::mainBundle().dataDirectory() + "/Entries.sqlite"));

    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto request = NSFetchRequest::initWithEntityName(QStringLiteral("Entry"));
    auto entries = container->viewContext()->executeFetchRequest(*request, nullptr);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    auto entry = objc_cast<Entry>((*entries)[0]);
    ASSERT_TRUE(entry) << "a fetch materialises the entity's own class";
    EXPECT_EQ(entry->text(), text);
    EXPECT_EQ(entry->created()->timeIntervalSince1970(), created.timeIntervalSince1970());
    EXPECT_EQ(entry->changed()->timeIntervalSince1970(), changed.timeIntervalSince1970());
    auto empty = objc_cast<Entry>((*entries)[1]);
    EXPECT_EQ(empty->text(), std::nullopt);
    EXPECT_EQ(empty->created(), std::nullopt);
}

TEST(Store, UsesWriteAheadLoggingAndKeepsOneObjectPerRow) {
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    makeEntry(context, QStringLiteral("one"), 1);
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_EQ(OtherConnection().text("PRAGMA journal_mode"), QStringLiteral("wal"));

    auto request = entriesNewestFirst();
    auto first = context->executeFetchRequest(*request, nullptr);
    auto second = context->executeFetchRequest(*request, nullptr);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0], (*second)[0]);
}

QString storedTexts(OtherConnection& other) {
    return other.text("SELECT group_concat(ifnull(text, '-'), '|') FROM (SELECT text FROM Entry "
                      "ORDER BY id)");
}

TEST(Store, ASaveThatFailsWritesNoneOfItsChangesAndKeepsThemAll) {
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    auto kept = makeEntry(context, QStringLiteral("kept"), 1);
    auto doomed = makeEntry(context, QStringLiteral("doomed"), 2);
    ASSERT_TRUE(context->save(nullptr));

    // Fails the whole statement, not one row: the store is in no state to take the save.
    OtherConnection other;
    ASSERT_TRUE(other.exec("CREATE TRIGGER broken BEFORE DELETE ON Entry "
                           "BEGIN SELECT abs(-9223372036854775807 - 1); END"));
    kept->setText(QStringLiteral("kept, changed"));
    auto fresh = makeEntry(context, QStringLiteral("fresh"), 3);
    context->deleteObject(doomed); // deletions are written last

    std::shared_ptr<NSError> error;
    EXPECT_FALSE(context->save(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NSPersistentStoreSaveError);
    EXPECT_TRUE(
        error->userInfo().at(NSSQLiteErrorMessageKey).contains(QStringLiteral("integer overflow")));
    EXPECT_EQ(storedTexts(other), QStringLiteral("kept|doomed"));
    EXPECT_EQ(context->insertedObjects().size(), 1u);
    EXPECT_EQ(context->updatedObjects().size(), 1u);
    EXPECT_EQ(context->deletedObjects().size(), 1u);
    EXPECT_EQ(kept->text(), QStringLiteral("kept, changed"));
    EXPECT_TRUE(doomed->isDeleted());
    EXPECT_TRUE(fresh->isInserted());

    ASSERT_TRUE(other.exec("DROP TRIGGER broken"));
    EXPECT_TRUE(context->save(&error));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(storedTexts(other), QStringLiteral("kept, changed|fresh"));
}

// Another program changes the store after the context read it; the context then edits "a",
// deletes "b" and inserts "c" and "d" in one save.
struct OutsideChange {
    const char* name;
    const char* change;
    bool saved;          // the save reports success
    const char* stored;  // texts in the store after it, by key
    size_t stillPending; // changes left for the next save
    const char* undo;    // what the other program does next, or nothing
    const char* finally; // the store after the next save (which also edits "c")
};

class StoreOutsideChange : public ::testing::TestWithParam<OutsideChange> {};

TEST_P(StoreOutsideChange, KeepsEveryOtherChangeSavable) {
    const OutsideChange& param = GetParam();
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    auto a = makeEntry(context, QStringLiteral("a"), 1);
    auto b = makeEntry(context, QStringLiteral("b"), 2);
    ASSERT_TRUE(context->save(nullptr));
    ASSERT_EQ(context->countForFetchRequest(*entriesNewestFirst(), nullptr), 2u);

    OtherConnection other;
    ASSERT_TRUE(other.exec(param.change));
    a->setText(QStringLiteral("a2"));
    context->deleteObject(b);
    auto c = makeEntry(context, QStringLiteral("c"), 3);
    makeEntry(context, QStringLiteral("d"), 4);

    std::shared_ptr<NSError> error;
    EXPECT_EQ(context->save(&error), param.saved);
    if (!param.saved) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), NSPersistentStoreSaveError);
        EXPECT_FALSE(error->userInfo().at(NSSQLiteErrorMessageKey).isEmpty());
    }
    EXPECT_EQ(storedTexts(other), QString::fromUtf8(param.stored));
    EXPECT_EQ(context->insertedObjects().size() + context->updatedObjects().size() +
                  context->deletedObjects().size(),
              param.stillPending);

    if (param.undo) {
        ASSERT_TRUE(other.exec(param.undo));
    }
    c->setText(QStringLiteral("c2"));
    EXPECT_TRUE(context->save(&error)) << error->description().toStdString();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(storedTexts(other), QString::fromUtf8(param.finally));
    // What the list shows agrees with the store.
    QStringList shown;
    const auto objects = context->executeFetchRequest(*entriesNewestFirst(), nullptr);
    ASSERT_TRUE(objects);
    for (const auto& object : *objects)
        shown << objc_cast<Entry>(object)->text().value_or(QStringLiteral("-"));
    EXPECT_EQ(shown.join('|'), QStringLiteral("d|c2|a2"));
}

INSTANTIATE_TEST_SUITE_P(
    Store, StoreOutsideChange,
    ::testing::Values(
        OutsideChange{"RowAddedWithTheNextKey",
                      "INSERT INTO Entry (id, text, changed) VALUES (3, 'outside', 0)", true,
                      "a2|outside|c|d", 0, nullptr, "a2|outside|c2|d"},
        OutsideChange{"RowsAddedAboveEveryKey",
                      "INSERT INTO Entry (id, text) VALUES (3, 'x'), (4, 'y'), (5, 'z')", true,
                      "a2|x|y|z|c|d", 0, nullptr, "a2|x|y|z|c2|d"},
        OutsideChange{"TriggerRefusingOneInsertion",
                      "CREATE TRIGGER refuse BEFORE INSERT ON Entry WHEN NEW.text = 'd' "
                      "BEGIN SELECT RAISE(ABORT, 'no d'); END",
                      false, "a2|c", 1, "DROP TRIGGER refuse", "a2|c2|d"},
        OutsideChange{"TriggerRefusingOneEdit",
                      "CREATE TRIGGER refuse BEFORE UPDATE ON Entry WHEN OLD.text = 'a' "
                      "BEGIN SELECT RAISE(ABORT, 'keep a'); END",
                      false, "a|c|d", 1, "DROP TRIGGER refuse", "a2|c2|d"},
        OutsideChange{"TriggerRefusingOneDeletion",
                      "CREATE TRIGGER refuse BEFORE DELETE ON Entry WHEN OLD.text = 'b' "
                      "BEGIN SELECT RAISE(ROLLBACK, 'keep b'); END",
                      false, "a2|b|c|d", 1, "DROP TRIGGER refuse", "a2|c2|d"},
        OutsideChange{"TableRebuiltWithARequiredColumn",
                      "BEGIN; CREATE TABLE rebuilt (id INTEGER PRIMARY KEY, text TEXT, created "
                      "REAL, changed REAL, owner TEXT NOT NULL); INSERT INTO rebuilt SELECT *, "
                      "'me' FROM Entry; DROP TABLE Entry; ALTER TABLE rebuilt RENAME TO Entry; "
                      "CREATE INDEX Entry_changed ON Entry (changed); COMMIT",
                      false, "a2", 2,
                      "BEGIN; CREATE TABLE again (id INTEGER PRIMARY KEY, text TEXT, created REAL, "
                      "changed REAL, owner TEXT NOT NULL DEFAULT 'me'); INSERT INTO again SELECT * "
                      "FROM Entry; DROP TABLE Entry; ALTER TABLE again RENAME TO Entry; COMMIT",
                      "a2|c2|d"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Store, TheEndOfTheEventLoopLeavesEverySavedEntryInTheFileAlone) {
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    for (int i = 0; i < 50; ++i)
        makeEntry(context, QStringLiteral("entry %1").arg(i), i);
    ASSERT_TRUE(context->save(nullptr));
    const QString path = testStorePath();
    ASSERT_GT(QFileInfo(path + "-wal").size(), 0) << "the save is in the log first";

    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();

    EXPECT_LE(QFileInfo(path + "-wal").size(), 0);
    const QString copy = QFileInfo(path).absolutePath() + "/copy-without-log.sqlite";
    ASSERT_TRUE(QFile::copy(path, copy));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(copy.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM Entry", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 50);
    sqlite3_finalize(count);
    sqlite3_close(db);

    // Whatever still runs after the loop gets errors, not a crash.
    makeEntry(context, QStringLiteral("too late"), 99);
    std::shared_ptr<NSError> error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(context->hasChanges());
}

TEST(Store, ForgetsAnUnsavedInsertionWhenItIsDeleted) {
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    auto entry = makeEntry(context, QString(), 1);
    EXPECT_TRUE(context->hasChanges());
    context->deleteObject(entry);
    context->deleteObject(entry);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(context->countForFetchRequest(*entriesNewestFirst(), nullptr), 0u);
}

struct LoadFailure {
    const char* name;
    std::function<void(const QString& storePath)> arrange;
};

class StoreLoadFailure : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(StoreLoadFailure, IsReportedAndLeavesTheFileAlone) {
    const QString path = testStorePath();
    GetParam().arrange(path);
    QByteArray before;
    if (QFileInfo(path).isFile()) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        before = file.readAll();
    }

    std::shared_ptr<NSError> error;
    EXPECT_FALSE(loadTestContainer(&error));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->localizedDescription().isEmpty());
    EXPECT_EQ(error->userInfo().at(NSFilePathErrorKey), path);

    if (!before.isEmpty()) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        EXPECT_FALSE(QFileInfo::exists(path + "-wal"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Store, StoreLoadFailure,
    ::testing::Values(
        LoadFailure{
            "FileThatIsNotADatabase",
            [](const QString& path) {
                QDir().mkpath(QFileInfo(path).absolutePath());
                QFile file(path);
                file.open(QIODevice::WriteOnly);
                file.write(
                    QByteArray("These are somebody's notes, not a database.\n").repeated(200));
            }},
        LoadFailure{"DirectoryInPlaceOfTheFile", [](const QString& path) { QDir().mkpath(path); }},
        LoadFailure{"FileInPlaceOfTheFolder",
                    [](const QString& path) {
                        const QString folder = QFileInfo(path).absolutePath();
                        QDir().mkpath(QFileInfo(folder).absolutePath());
                        QFile file(folder);
                        file.open(QIODevice::WriteOnly);
                        file.write("in the way");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

class Faulting : public ::testing::Test {
protected:
    void SetUp() override {
        {
            auto container = loadTestContainer();
            ASSERT_TRUE(container);
            for (int i = 0; i < 100; ++i)
                makeEntry(container->viewContext(), QStringLiteral("entry %1\nmore").arg(i), i);
            ASSERT_TRUE(container->viewContext()->save(nullptr));
        }
        container_ = loadTestContainer();
        context_ = container_->viewContext();
    }
    size_t loaded() { return NSManagedObjectContextLoadedObjectCount(*context_); }

    std::shared_ptr<NSPersistentContainer> container_;
    std::shared_ptr<NSManagedObjectContext> context_;
};

TEST_F(Faulting, FetchLoadsNoValuesAndARowLoadsItsBatch) {
    auto controller =
        NSFetchedResultsController::initWithFetchRequest(entriesNewestFirst(), context_);
    ASSERT_TRUE(controller->performFetch(nullptr));
    EXPECT_EQ(loaded(), 0u);
    EXPECT_EQ((*controller->sections())[0]->numberOfObjects(), 100u);

    auto entry = objc_cast<Entry>(controller->objectAtIndexPath({0, 45}));
    EXPECT_EQ(loaded(), 20u) << "rows 40 to 59";
    EXPECT_FALSE(entry->isFault());
    EXPECT_EQ(entry->text(), QStringLiteral("entry 54\nmore"));
    EXPECT_FALSE(controller->objectAtIndexPath({0, 59})->isFault());
    EXPECT_TRUE((*controller->fetchedObjects())[60]->isFault());
    EXPECT_EQ(loaded(), 20u);
}

TEST_F(Faulting, SearchLoadsNoObjectsAndAFaultLoadsWhenRead) {
    auto controller = NSFetchedResultsController::initWithFetchRequest(
        entriesNewestFirst(QStringLiteral("ENTRY 7")), context_);
    ASSERT_TRUE(controller->performFetch(nullptr));
    EXPECT_EQ((*controller->sections())[0]->numberOfObjects(), 11u); // 7 and 70 to 79
    EXPECT_EQ(loaded(), 0u);

    auto entry = objc_cast<Entry>((*controller->fetchedObjects())[0]);
    EXPECT_TRUE(entry->isFault());
    EXPECT_EQ(entry->changed(), NSDate(79));
    EXPECT_EQ(loaded(), 1u);
}

// The object of the last of a million rows (the list's End key) costs one block of rows, not a
// pointer written for every row before it.
TEST(RowObjects, MakingARowsObjectCostsOnlyItsBlock) {
    RowObjects objects;
    objects.growTo(1000000);
    EXPECT_EQ(objects.size(), 1000000u);
    EXPECT_EQ(objects.blocksMade(), 0u);
    objects[999999] = std::make_shared<NSManagedObject>();
    EXPECT_EQ(objects.blocksMade(), 1u);
    objects[0] = std::make_shared<NSManagedObject>();
    objects[1] = std::make_shared<NSManagedObject>();
    EXPECT_EQ(objects.blocksMade(), 2u);
    objects.growTo(10);
    EXPECT_EQ(objects.size(), 1000000u) << "it never shrinks";

    std::vector<const NSManagedObject*> made;
    objects.forEachMade([&](const auto& object) { made.push_back(object.get()); });
    EXPECT_EQ(made, (std::vector<const NSManagedObject*>{objects[0].get(), objects[1].get(),
                                                         objects[999999].get()}));
}

} // namespace
