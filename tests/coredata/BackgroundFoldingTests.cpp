// The store folds its texts in the background from load on. Whether a search comes while that
// runs, after it finished but before the main queue installed it, or after, it sees the same
// notes as an object-by-object evaluation of the predicate, whatever the context changed and
// saved meanwhile; and a context that goes away mid-way stops the work safely.
#include "CoreDataTestModel.h"

#include <CoreData/ContextStorage.h>

#include <QTimer>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <set>

namespace {

using Stage = BackgroundFolding::Stage;

// Holds the folding thread at one stage until released (a store going away releases it), or
// throws std::bad_alloc there once, and records the stages it passed. Made before the
// container, so that it outlives the thread.
class FoldingProbe {
public:
    explicit FoldingProbe(std::optional<Stage> holdAt = std::nullopt,
                          std::optional<Stage> failAt = std::nullopt)
        : holdAt_(holdAt), failAt_(failAt) {
        BackgroundFolding::setHook([this](Stage stage) { reached(stage); });
    }
    ~FoldingProbe() {
        release();
        BackgroundFolding::setHook(nullptr);
    }
    void waitFor(Stage stage) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return passed_.count(stage) > 0; });
    }
    bool passed(Stage stage) {
        std::lock_guard lock(mutex_);
        return passed_.count(stage) > 0;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void reached(Stage stage) {
        std::unique_lock lock(mutex_);
        passed_.insert(stage);
        if (stage == Stage::Stopping) released_ = true;
        changed_.notify_all();
        if (stage == holdAt_) changed_.wait(lock, [&] { return released_; });
        if (stage == failAt_ && !std::exchange(failed_, true)) throw std::bad_alloc();
    }

    std::optional<Stage> holdAt_, failAt_;
    bool failed_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<Stage> passed_;
    bool released_ = false;
};

void saveEntries(const std::vector<QString>& texts) {
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    for (size_t i = 0; i < texts.size(); ++i)
        makeEntry(container->viewContext(), texts[i], static_cast<double>(i + 1));
    ASSERT_TRUE(container->viewContext()->save(nullptr));
    container.reset();
    MainQueue::discardAll();
}

std::vector<std::shared_ptr<Entry>>
allEntries(const std::shared_ptr<NSManagedObjectContext>& context) {
    const auto objects = context->executeFetchRequest(*entriesNewestFirst(), nullptr);
    std::vector<std::shared_ptr<Entry>> entries;
    for (const auto& object : *objects)
        entries.push_back(objc_cast<Entry>(object));
    return entries;
}

// Every search gives what the predicate finds object by object.
void expectSearchesMatchObjects(const std::shared_ptr<NSManagedObjectContext>& context,
                                const char* when) {
    for (const QString text : {"cafe", "CRÈME", "e", "no longer", "filler 1", "tea", "zzz"}) {
        const auto request = entriesNewestFirst(text);
        std::vector<NSManagedObject*> expected, found;
        for (const auto& entry : allEntries(context))
            if (request->predicate()->evaluateWithObject(*entry)) expected.push_back(entry.get());
        const auto results = context->executeFetchRequest(*request, nullptr);
        ASSERT_TRUE(results);
        for (const auto& object : *results)
            found.push_back(object.get());
        EXPECT_EQ(found, expected) << "search \"" << text.toStdString() << "\" " << when;
    }
}

enum class SearchWhen { WhileFolding, FoldedNotInstalled, Installed };

struct RaceCase {
    const char* name;
    Stage holdAt;
    SearchWhen when;
};

class FoldingRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(FoldingRace, SearchesSeeEveryChangeMadeWhileFolding) {
    const RaceCase& c = GetParam();
    std::vector<QString> texts{QStringLiteral("Café au lait"), QStringLiteral("plain tea"),
                               QStringLiteral("CREME brulee"), QStringLiteral("to delete café"),
                               QStringLiteral("to edit"),      QStringLiteral("edit then save")};
    for (int i = 0; i < 50; ++i)
        texts.push_back(QStringLiteral("filler %1").arg(i));
    saveEntries(texts);

    FoldingProbe probe(c.holdAt);
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    auto entries = allEntries(context); // the list's fetch: newest first
    auto byText = [&](const QString& text) {
        for (const auto& entry : entries)
            if (entry->text() == text) return entry;
        return std::shared_ptr<Entry>();
    };
    probe.waitFor(c.holdAt);

    // Saved while the thread waits before or inside its snapshot.
    byText(QStringLiteral("edit then save"))->setText(QStringLiteral("no longer café"));
    context->deleteObject(byText(QStringLiteral("to delete café")));
    makeEntry(context, QStringLiteral("saved crème insert"), 100);
    byText(QStringLiteral("CREME brulee"))->setText(std::nullopt);
    ASSERT_TRUE(context->save(nullptr));
    // And left unsaved.
    makeEntry(context, QStringLiteral("unsaved cafe"), 101);
    byText(QStringLiteral("to edit"))->setText(QStringLiteral("now crème"));
    context->deleteObject(byText(QStringLiteral("plain tea")));
    byText(QStringLiteral("Café au lait"))->setText(QStringLiteral("tea, no coffee"));
    probe.release();

    if (c.when != SearchWhen::WhileFolding) probe.waitFor(Stage::Finished);
    if (c.when == SearchWhen::Installed) MainQueue::drain();
    expectSearchesMatchObjects(context, "right after the changes");

    // The installed column goes on following changes.
    byText(QStringLiteral("filler 1"))->setText(QStringLiteral("Crème fraîche"));
    makeEntry(context, QStringLiteral("filler 1, again"), 102);
    ASSERT_TRUE(context->save(nullptr));
    MainQueue::drain();
    expectSearchesMatchObjects(context, "after more changes");
}

INSTANTIATE_TEST_SUITE_P(
    Store, FoldingRace,
    ::testing::Values(
        RaceCase{"BeforeSnapshot_WhileFolding", Stage::BeforeSnapshot, SearchWhen::WhileFolding},
        RaceCase{"BeforeSnapshot_FoldedNotInstalled", Stage::BeforeSnapshot,
                 SearchWhen::FoldedNotInstalled},
        RaceCase{"BeforeSnapshot_Installed", Stage::BeforeSnapshot, SearchWhen::Installed},
        RaceCase{"InSnapshot_WhileFolding", Stage::SnapshotBegun, SearchWhen::WhileFolding},
        RaceCase{"InSnapshot_FoldedNotInstalled", Stage::SnapshotBegun,
                 SearchWhen::FoldedNotInstalled},
        RaceCase{"InSnapshot_Installed", Stage::SnapshotBegun, SearchWhen::Installed}),
    [](const auto& info) { return std::string(info.param.name); });

// The main queue's install leaves a table nobody has read yet alone; its first search then
// takes the folded texts.
TEST(BackgroundFolding, FirstSearchOfAnUnreadTableTakesTheFoldedTexts) {
    saveEntries({QStringLiteral("Søren"), QStringLiteral("Sorensen"), QStringLiteral("other")});
    FoldingProbe probe;
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    probe.waitFor(Stage::Finished);
    EXPECT_EQ(MainQueue::drain(), 1);
    EXPECT_EQ(container->viewContext()->countForFetchRequest(
                  *entriesNewestFirst(QStringLiteral("SOREN")), nullptr),
              2u);
    EXPECT_EQ(NSManagedObjectContextLoadedObjectCount(*container->viewContext()), 0u)
        << "a search loads no objects";
}

std::vector<NSManagedObject*> rowsOf(NSFetchedResultsController& controller) {
    std::vector<NSManagedObject*> rows;
    const auto sections = controller.sections().value();
    const long count = sections.empty() ? 0 : static_cast<long>(sections[0]->numberOfObjects());
    for (long row = 0; row < count; ++row)
        rows.push_back(controller.objectAtIndexPath({0, row}).get());
    return rows;
}

struct EarlyListCase {
    const char* name;
    const char* search;
    bool unsavedMatch; // an unsaved entry the search finds before the texts arrive
    const char* rowsBefore;
    const char* reported;
};

class EarlyListSearch : public ::testing::TestWithParam<EarlyListCase> {
protected:
    // Every table counts as large: a list's search never waits for the folding.
    void SetUp() override { BackgroundFolding::setWaitedRowLimit(1); }
    void TearDown() override { BackgroundFolding::setWaitedRowLimit(0); }
};

// A list searching while the texts still fold answers at once with the rows the context knows
// changed, then completes with one report when the texts arrive, ending with exactly the rows an
// object-by-object evaluation finds; a list still waiting when it goes away is not told.
TEST_P(EarlyListSearch, AnswersAtOnceAndCompletesWhenTheTextsArrive) {
    const EarlyListCase& c = GetParam();
    saveEntries({QStringLiteral("Café au lait"), QStringLiteral("plain tea"),
                 QStringLiteral("CRÈME brûlée"), QStringLiteral("more cafe")});
    FoldingProbe probe(Stage::SnapshotBegun);
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    probe.waitFor(Stage::SnapshotBegun);
    if (c.unsavedMatch) makeEntry(context, QStringLiteral("unsaved CAFÉ"), 50);
    MainQueue::drain();

    const auto request = entriesNewestFirst(QString::fromUtf8(c.search));
    auto controller = NSFetchedResultsController::initWithFetchRequest(request, context);
    auto log = std::make_shared<ReportLog>();
    controller->setDelegate(log);
    ASSERT_TRUE(controller->performFetch(nullptr)) << "the folding thread is held: no wait";
    EXPECT_EQ(rowsOf(*controller).size(), std::string(c.rowsBefore).size() ? 1u : 0u);
    auto gone = NSFetchedResultsController::initWithFetchRequest(request, context);
    auto goneLog = std::make_shared<ReportLog>();
    gone->setDelegate(goneLog);
    ASSERT_TRUE(gone->performFetch(nullptr));
    gone.reset();

    probe.release();
    probe.waitFor(Stage::Finished);
    EXPECT_EQ(MainQueue::drain(), 1);
    EXPECT_EQ(log->log, c.reported);
    std::vector<NSManagedObject*> expected;
    for (const auto& entry : allEntries(context))
        if (request->predicate()->evaluateWithObject(*entry)) expected.push_back(entry.get());
    EXPECT_EQ(rowsOf(*controller), expected);
    EXPECT_EQ(goneLog->log, "");

    // From then on the list follows changes row by row, as before.
    log->log.clear();
    makeEntry(context, QString::fromUtf8(c.search).toUpper() + QStringLiteral(" later"), 60);
    MainQueue::drain();
    EXPECT_NE(log->log.find(" I0 ]"), std::string::npos) << log->log;
}

INSTANTIATE_TEST_SUITE_P(
    Store, EarlyListSearch,
    ::testing::Values(EarlyListCase{"NothingKnownYet", "cafe", false, "", "[ S+0 ]"},
                      EarlyListCase{"UnsavedMatchFirst", "cafe", true, "x", "[ S-0 S+0 ]"},
                      EarlyListCase{"NoMatchAtAll", "qxjv", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A list that searched before the texts arrived and was dropped (the next keystroke) leaves
// nothing that the next search, extending its text, relies on: that one reads the texts that
// arrived meanwhile.
TEST_F(EarlyListSearch, AnExtendingSearchAfterTheTextsArriveReadsThemAll) {
    saveEntries(
        {QStringLiteral("Café au lait"), QStringLiteral("plain tea"), QStringLiteral("more cafe")});
    FoldingProbe probe(Stage::SnapshotBegun);
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto context = container->viewContext();
    probe.waitFor(Stage::SnapshotBegun);
    auto early = NSFetchedResultsController::initWithFetchRequest(
        entriesNewestFirst(QStringLiteral("caf")), context);
    ASSERT_TRUE(early->performFetch(nullptr));
    EXPECT_TRUE(rowsOf(*early).empty());
    early.reset();

    probe.release();
    probe.waitFor(Stage::Finished);
    MainQueue::drain();
    for (const QString text : {"cafe", "CAFÉ ", "cafe au"}) {
        const auto request = entriesNewestFirst(text);
        std::vector<NSManagedObject*> expected;
        for (const auto& entry : allEntries(context))
            if (request->predicate()->evaluateWithObject(*entry)) expected.push_back(entry.get());
        auto controller = NSFetchedResultsController::initWithFetchRequest(request, context);
        ASSERT_TRUE(controller->performFetch(nullptr));
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(rowsOf(*controller), expected) << "search \"" << text.toStdString() << "\"";
    }
}

// Below the limit a list's search waits: small stores give whole results at once.
TEST(BackgroundFolding, ListSearchInASmallTableWaitsForTheTexts) {
    saveEntries({QStringLiteral("Café au lait"), QStringLiteral("plain tea")});
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto controller = NSFetchedResultsController::initWithFetchRequest(
        entriesNewestFirst(QStringLiteral("CAFE")), container->viewContext());
    ASSERT_TRUE(controller->performFetch(nullptr));
    EXPECT_EQ(rowsOf(*controller).size(), 1u);
}

struct FailureCase {
    const char* name;
    Stage failAt;
};

class FoldingFailure : public ::testing::TestWithParam<FailureCase> {};

// Memory running out inside the folding, on the thread that reads (with or without a folding
// thread running beside it) or on one that folds, ends the folding and nothing else: the
// process goes on, and searches read what they need for themselves.
TEST_P(FoldingFailure, AnExceptionEndsTheFoldingNotTheProcess) {
    std::vector<QString> texts{QStringLiteral("Café au lait"), QStringLiteral("plain tea"),
                               QStringLiteral("CRÈME brûlée")};
    for (int i = 0; i < 50; ++i)
        texts.push_back(QStringLiteral("filler %1").arg(i));
    saveEntries(texts);

    FoldingProbe probe(std::nullopt, GetParam().failAt);
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    probe.waitFor(Stage::Finished);
    EXPECT_EQ(MainQueue::drain(), 1) << "the end is announced as after a finished folding";
    expectSearchesMatchObjects(container->viewContext(), "after the folding failed");
}

INSTANTIATE_TEST_SUITE_P(Store, FoldingFailure,
                         ::testing::Values(FailureCase{"ReadingAlone", Stage::SnapshotBegun},
                                           FailureCase{"ReadingWhileAChunkFolds",
                                                       Stage::ChunkHandedOver},
                                           FailureCase{"Folding", Stage::Folding}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name that SQL would read otherwise (a quote, a word of its own) folds and searches as any.
TEST(BackgroundFolding, NamesAreQuoted) {
    const QString model = QStringLiteral("Quoted");
    auto entity = NSEntityDescription::entityForClass<Entry>(
        QStringLiteral("Entry \"of\" order"), QStringLiteral("Entry"),
        {{QStringLiteral("text"), NSAttributeType::String},
         {QStringLiteral("changed"), NSAttributeType::Date}});
    NSManagedObjectModel::registerModelNamed(
        model, std::make_shared<NSManagedObjectModel>(std::vector{entity}));
    auto load = [&] {
        auto container = NSPersistentContainer::initWithName(model);
        container->loadPersistentStoresWithCompletionHandler(
            [](auto, std::shared_ptr<NSError> error) { ASSERT_FALSE(error); });
        return container;
    };
    {
        auto container = load();
        for (const QString text : {QStringLiteral("Crème"), QStringLiteral("tea")})
            NSManagedObject::initWithContext<Entry>(container->viewContext())->setText(text);
        ASSERT_TRUE(container->viewContext()->save(nullptr));
    }
    MainQueue::discardAll();
    FoldingProbe probe;
    auto container = load();
    probe.waitFor(Stage::Finished);
    MainQueue::drain();
    auto request = NSFetchRequest::initWithEntityName(entity->name());
    request->setPredicate(
        NSPredicate::predicateWithFormat(QStringLiteral("text CONTAINS[cd] %@"), {"CREME"}));
    EXPECT_EQ(container->viewContext()->countForFetchRequest(*request, nullptr), 1u);
}

// The application's loop ending closes the store, the folding's connection first, also while it
// still reads: SQLite removes the log and the shared memory only when the last connection goes.
TEST(BackgroundFolding, TheEndOfTheLoopLeavesTheStoreFileAlone) {
    saveEntries({QStringLiteral("Café au lait"), QStringLiteral("plain tea")});
    FoldingProbe probe(Stage::SnapshotBegun);
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    makeEntry(container->viewContext(), QStringLiteral("saved at the end"), 10);
    ASSERT_TRUE(container->viewContext()->save(nullptr));
    probe.waitFor(Stage::SnapshotBegun);
    ASSERT_TRUE(QFile::exists(testStorePath() + "-wal"));

    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_TRUE(probe.passed(Stage::Stopping));
    for (const char* file : {"-wal", "-shm"})
        EXPECT_FALSE(QFile::exists(testStorePath() + file)) << file;
    OtherConnection other;
    EXPECT_EQ(other.text("SELECT count(*) FROM Entry"), "3");
}

struct KeysCase {
    const char* name;
    std::vector<long long> ids;
    std::vector<long long> keys;
    std::vector<RowIndex> rows;
};

class RowsOfKeys : public ::testing::TestWithParam<KeysCase> {};

// Keys anywhere in the 64-bit range, dense or far apart, find their rows.
TEST_P(RowsOfKeys, EachKeyFindsItsRow) {
    const KeysCase& c = GetParam();
    EXPECT_EQ(rowsOfKeys(c.ids, c.keys), c.rows);
}

constexpr long long kMin = std::numeric_limits<long long>::min();
constexpr long long kMax = std::numeric_limits<long long>::max();

INSTANTIATE_TEST_SUITE_P(
    Store, RowsOfKeys,
    ::testing::Values(
        KeysCase{"Dense", {3, 1, 2}, {1, 2, 3, 4, 0}, {1, 2, 0, kNoRow, kNoRow}},
        KeysCase{"BothExtremes", {kMax, kMin, 0}, {kMin, kMax, 0, 1}, {1, 0, 2, kNoRow}},
        KeysCase{"DenseAtTheBottom", {kMin + 1, kMin}, {kMin, kMin + 1, kMin + 2}, {1, 0, kNoRow}},
        KeysCase{"DenseAtTheTop", {kMax, kMax - 1}, {kMax - 1, kMax, 0}, {1, 0, kNoRow}},
        KeysCase{"AcrossZero", {-1, 1, 0}, {0, -1, 1, kMin}, {2, 0, 1, kNoRow}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TeardownCase {
    const char* name;
    std::optional<Stage> holdAt; // none: the folding finished, its install still queued
};

class FoldingTeardown : public ::testing::TestWithParam<TeardownCase> {};

TEST_P(FoldingTeardown, ContextGoingAwayStopsTheFoldingSafely) {
    const TeardownCase& c = GetParam();
    std::vector<QString> texts;
    for (int i = 0; i < 20000; ++i)
        texts.push_back(QStringLiteral("entry %1 with a café").arg(i));
    saveEntries(texts);

    FoldingProbe probe(c.holdAt);
    auto container = loadTestContainer();
    ASSERT_TRUE(container);
    auto entry = allEntries(container->viewContext()).front();
    const auto text = entry->text();
    probe.waitFor(c.holdAt.value_or(Stage::Finished));
    container.reset();

    EXPECT_TRUE(probe.passed(Stage::Stopping));
    EXPECT_TRUE(probe.passed(Stage::Finished)) << "the thread has ended";
    // Stopped work announces nothing; finished work's install finds no context and does nothing.
    EXPECT_EQ(MainQueue::drain(), c.holdAt ? 0 : 1);
    EXPECT_EQ(entry->text(), text) << "objects keep their values";
}

INSTANTIATE_TEST_SUITE_P(Store, FoldingTeardown,
                         ::testing::Values(TeardownCase{"BeforeSnapshot", Stage::BeforeSnapshot},
                                           TeardownCase{"InSnapshot", Stage::SnapshotBegun},
                                           TeardownCase{"FinishedNotInstalled", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
