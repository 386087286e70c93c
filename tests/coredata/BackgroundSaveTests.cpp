// A save of much text is written on another thread while the main queue goes on: the objects
// stay pending until it is written, what changes meanwhile stays pending after it, and a failed
// write keeps everything for the next save.
#include "CoreDataTestModel.h"

#include <CoreData/ContextStorage.h>

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <future>
#include <thread>

namespace {

// Texts of this length and more count as long in these tests.
constexpr size_t kLong = 1000;

// A long text told by its first letter.
QString longText(char letter) {
    return QString(int(kLong) * 2, QLatin1Char(letter));
}

// The stored texts by key, each as its first letter ("-" for none).
QString storedLetters(OtherConnection& other) {
    return other.text("SELECT group_concat(ifnull(substr(text, 1, 1), '-'), '|') FROM (SELECT "
                      "text FROM Entry ORDER BY id)");
}

class BackgroundSave : public ::testing::Test {
protected:
    void SetUp() override {
        setLargeTextLength(kLong);
        container = loadTestContainer();
        ASSERT_TRUE(container);
        context = container->viewContext();
        stored = makeEntry(context, QStringLiteral("short"), 1);
        ASSERT_TRUE(context->save(nullptr));
    }
    void TearDown() override {
        setBackgroundSaveHook({});
        setLargeTextLength(0);
    }

    // Starts a save in the background; its completions are counted and their errors kept.
    void saveInBackground() {
        context->saveInBackground([this](std::shared_ptr<NSError> error) {
            ++completions;
            errors.push_back(std::move(error));
        });
    }

    std::shared_ptr<NSPersistentContainer> container;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<Entry> stored;
    int completions = 0;
    std::vector<std::shared_ptr<NSError>> errors;
};

TEST_F(BackgroundSave, ASaveOfLittleTextIsWrittenBeforeItReturns) {
    stored->setText(QStringLiteral("still short"));
    saveInBackground();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(context->hasChanges());
}

// While the long texts "A" (a stored entry's) and "B" (a new entry's) are written, the
// application goes on changing the entries.
struct ChangeMeanwhile {
    const char* name;
    std::function<void(NSManagedObjectContext&, Entry& updated, Entry& inserted)> act;
    const char* storedByTheSave; // the texts in the file once the save is written
    bool pendingAfterIt;         // something is left for the next save
    const char* storedByTheNext; // the texts after the next save
};
void PrintTo(const ChangeMeanwhile& c, std::ostream* os) {
    *os << c.name;
}

class BackgroundSaveChange : public BackgroundSave,
                             public ::testing::WithParamInterface<ChangeMeanwhile> {};

TEST_P(BackgroundSaveChange, StaysPendingAndTheNextSaveWritesIt) {
    stored->setText(longText('A'));
    auto inserted = makeEntry(context, longText('B'), 2);
    // The write waits until the change is made, so that it is made while the write is under way.
    std::promise<void> changed;
    std::shared_future<void> released = changed.get_future().share();
    setBackgroundSaveHook([released] { released.wait(); });
    saveInBackground();
    EXPECT_EQ(completions, 0) << "a long text is written on another thread";
    EXPECT_TRUE(stored->isUpdated());
    EXPECT_TRUE(inserted->isInserted());
    GetParam().act(*context, *stored, *inserted);
    changed.set_value();
    NSManagedObjectContextFinishSaving(*context);

    ASSERT_EQ(completions, 1);
    EXPECT_EQ(errors.front(), nullptr);
    OtherConnection other;
    EXPECT_EQ(storedLetters(other), QString::fromUtf8(GetParam().storedByTheSave));
    EXPECT_EQ(context->hasChanges(), GetParam().pendingAfterIt);
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(context->save(&error)) << error->description().toStdString();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(storedLetters(other), QString::fromUtf8(GetParam().storedByTheNext));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, BackgroundSaveChange,
    ::testing::Values(
        ChangeMeanwhile{"Nothing", [](auto&, auto&, auto&) {}, "A|B", false, "A|B"},
        ChangeMeanwhile{"TextChangedAgain",
                        [](auto&, Entry& updated, auto&) { updated.setText(longText('C')); }, "A|B",
                        true, "C|B"},
        ChangeMeanwhile{"TextChangedAndBack",
                        [](auto&, Entry& updated, auto&) {
                            updated.setText(QStringLiteral("x"));
                            updated.setText(longText('A'));
                        },
                        "A|B", false, "A|B"},
        ChangeMeanwhile{"DateChanged",
                        [](auto&, Entry& updated, auto&) { updated.setChanged(NSDate(50)); }, "A|B",
                        true, "A|B"},
        ChangeMeanwhile{"NewEntryChanged",
                        [](auto&, auto&, Entry& inserted) { inserted.setText(longText('D')); },
                        "A|B", true, "A|D"},
        ChangeMeanwhile{"UpdatedEntryDeleted",
                        [](NSManagedObjectContext& c, Entry& updated, auto&) {
                            c.deleteObject(retainSelf(&updated));
                        },
                        "A|B", true, "B"},
        ChangeMeanwhile{"NewEntryDeleted",
                        [](NSManagedObjectContext& c, auto&, Entry& inserted) {
                            c.deleteObject(retainSelf(&inserted));
                        },
                        "A|B", true, "A"},
        ChangeMeanwhile{"AnotherEntryMade",
                        [](NSManagedObjectContext& c, auto&, auto&) {
                            makeEntry(retainSelf(&c), QStringLiteral("E"), 3);
                        },
                        "A|B", true, "A|B|E"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackgroundSave, TheDateChangedMeanwhileIsTheOneLeftPending) {
    stored->setText(longText('A'));
    saveInBackground();
    stored->setChanged(NSDate(50));
    NSManagedObjectContextFinishSaving(*context);
    EXPECT_TRUE(stored->isUpdated());
    EXPECT_EQ(context->updatedObjects().size(), 1u);
    ASSERT_TRUE(context->save(nullptr));
    OtherConnection other;
    EXPECT_EQ(other.text("SELECT changed FROM Entry"), QStringLiteral("50.0"));
}

// The store fails the save as a whole, or refuses the long text's row and takes the rest.
struct WriteFailure {
    const char* name;
    const char* trigger;
    const char* storedByTheSave;
};
void PrintTo(const WriteFailure& c, std::ostream* os) {
    *os << c.name;
}

class BackgroundSaveFailure : public BackgroundSave,
                              public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(BackgroundSaveFailure, KeepsEveryChangePendingForTheNextSave) {
    OtherConnection other;
    ASSERT_TRUE(other.exec(GetParam().trigger));
    stored->setText(longText('A'));
    auto inserted = makeEntry(context, longText('B'), 2);
    saveInBackground();
    inserted->setChanged(NSDate(60));
    NSManagedObjectContextFinishSaving(*context);

    ASSERT_EQ(completions, 1);
    ASSERT_TRUE(errors.front());
    EXPECT_EQ(errors.front()->code(), NSPersistentStoreSaveError);
    EXPECT_TRUE(stored->isUpdated());
    const QString storedByTheSave = QString::fromUtf8(GetParam().storedByTheSave);
    EXPECT_EQ(storedLetters(other), storedByTheSave);
    EXPECT_EQ(inserted->isInserted(), storedByTheSave == QStringLiteral("s"));
    EXPECT_TRUE(inserted->isInserted() || inserted->isUpdated()) << "its date is still pending";

    ASSERT_TRUE(other.exec("DROP TRIGGER failing"));
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(storedLetters(other), QStringLiteral("A|B"));
    EXPECT_EQ(other.text("SELECT changed FROM Entry WHERE id = 2"), QStringLiteral("60.0"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BackgroundSaveFailure,
    ::testing::Values(WriteFailure{"WholeSave",
                                   "CREATE TRIGGER failing BEFORE UPDATE ON Entry "
                                   "BEGIN SELECT abs(-9223372036854775807 - 1); END",
                                   "s"},
                      WriteFailure{"RowRefused",
                                   "CREATE TRIGGER failing BEFORE UPDATE ON Entry BEGIN SELECT "
                                   "RAISE(ABORT, 'database or disk is full'); END",
                                   "s|B"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackgroundSave, ASaveMadeMeanwhileWaitsForItAndWritesTheRest) {
    stored->setText(longText('A'));
    saveInBackground();
    stored->setText(longText('C'));
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(context->save(&error));
    EXPECT_EQ(completions, 1) << "the save being written is finished first";
    EXPECT_FALSE(context->hasChanges());
    OtherConnection other;
    EXPECT_EQ(storedLetters(other), QStringLiteral("C"));
}

TEST_F(BackgroundSave, SavesAskedForMeanwhileAreTakenOnceItIsWritten) {
    // The second write waits, so that its end cannot come with the first one's.
    std::promise<void> second;
    std::shared_future<void> released = second.get_future().share();
    auto writes = std::make_shared<std::atomic<int>>(0);
    setBackgroundSaveHook([writes, released] {
        if (++*writes == 2) released.wait();
    });
    stored->setText(longText('A'));
    saveInBackground();
    stored->setText(longText('C'));
    saveInBackground();
    saveInBackground();
    EXPECT_EQ(completions, 0);
    // The thread tells the main queue when it is done.
    while (completions == 0) {
        MainQueue::drain();
        std::this_thread::yield();
    }
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(context->hasChanges());
    second.set_value();
    NSManagedObjectContextFinishSaving(*context);
    EXPECT_EQ(completions, 3) << "both later saves are one write";
    EXPECT_EQ(*writes, 2);
    EXPECT_FALSE(context->hasChanges());
    OtherConnection other;
    EXPECT_EQ(storedLetters(other), QStringLiteral("C"));
}

TEST_F(BackgroundSave, TheEndOfTheEventLoopWritesItIntoTheFile) {
    stored->setText(longText('A'));
    saveInBackground();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(context->hasChanges());
    OtherConnection other;
    EXPECT_EQ(storedLetters(other), QStringLiteral("A"));
}

TEST_F(BackgroundSave, ReadsGoOnWhileItIsWritten) {
    for (int i = 0; i < 30; ++i)
        makeEntry(context, QStringLiteral("entry %1").arg(i), 10 + i);
    ASSERT_TRUE(context->save(nullptr));
    stored->setText(longText('A'));
    // Held inside its transaction, its first row written, until the reads are done.
    std::promise<void> read;
    std::shared_future<void> released = read.get_future().share();
    std::promise<void> writing;
    auto writingNow = writing.get_future();
    setBackgroundSaveHook([&writing, released] {
        writing.set_value();
        released.wait();
    });
    saveInBackground();
    writingNow.wait();
    OtherConnection other;
    EXPECT_EQ(storedLetters(other).left(1), QStringLiteral("s"));
    // A search that keeps case reads the texts from the store on the context's own connection.
    auto request = NSFetchRequest::initWithEntityName(QStringLiteral("Entry"));
    request->setPredicate(
        NSPredicate::predicateWithFormat(QStringLiteral("text CONTAINS %@"), {"entry"}));
    EXPECT_EQ(context->countForFetchRequest(*request, nullptr), 30u);
    read.set_value();
    NSManagedObjectContextFinishSaving(*context);
    ASSERT_EQ(completions, 1);
    EXPECT_EQ(errors.front(), nullptr);
    EXPECT_EQ(storedLetters(other).left(1), QStringLiteral("A"));
}

TEST_F(BackgroundSave, AStoreFileRemovedWhileItIsWrittenGetsItsRowsWithTheCopy) {
    stored->setText(longText('A'));
    std::promise<void> removed;
    std::shared_future<void> released = removed.get_future().share();
    setBackgroundSaveHook([released] { released.wait(); });
    saveInBackground();
    const QString path = testStorePath();
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    removed.set_value();
    ASSERT_EQ(container->persistentStoreFileState(),
              NSPersistentContainer::StoreFileState::Missing);
    ASSERT_EQ(container->migratePersistentStoreToURL(QUrl::fromLocalFile(path)), nullptr);
    EXPECT_EQ(completions, 1) << "the copy is made once the save is written";
    EXPECT_FALSE(context->hasChanges());
    makeEntry(context, longText('B'), 2);
    saveInBackground();
    NSManagedObjectContextFinishSaving(*context);
    EXPECT_EQ(errors.back(), nullptr);
    OtherConnection other;
    EXPECT_EQ(storedLetters(other), QStringLiteral("A|B"));
}

// A long text is folded for search on another thread; a search finds the text as it is now.
TEST_F(BackgroundSave, ASearchSeesALongTextWhileItIsFolded) {
    auto count = [&](const QString& text) {
        return context->countForFetchRequest(*entriesNewestFirst(text), nullptr);
    };
    EXPECT_EQ(count(QStringLiteral("short")), 1u);
    stored->setText(longText('a') + QStringLiteral(" Crème"));
    EXPECT_EQ(count(QStringLiteral("creme")), 1u);
    EXPECT_EQ(count(QStringLiteral("short")), 0u);
    // A fold still running for a text replaced since never comes back.
    stored->setText(longText('b') + QStringLiteral(" needle"));
    stored->setText(QStringLiteral("plain"));
    EXPECT_EQ(count(QStringLiteral("needle")), 0u);
    EXPECT_EQ(count(QStringLiteral("plain")), 1u);
    QThreadPool::globalInstance()->waitForDone();
    MainQueue::drain();
    EXPECT_EQ(count(QStringLiteral("needle")), 0u);
    EXPECT_EQ(count(QStringLiteral("plain")), 1u);
}

} // namespace
