// Store-level figures at 10,000, 100,000 and 1,000,000 notes, without the application's views:
// the first screen's fetch, one search keystroke's fetch, one typed character's change report;
// and as baselines a plain SQLite LIKE query, a trigram FTS5 index, and a bare two-thread scan of
// the folded texts.
#include "BenchSupport.h"
#include "NoteCorpus.h"
#include "NoteList.h"

#include <CoreData/ContextStorage.h>
#include <Dispatch/Dispatch.h>

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <thread>

namespace {

constexpr int kVisibleRows = 15;
constexpr int kFirstScreenRows = 30;

size_t readTitles(NSFetchedResultsController& controller, int rows) {
    size_t characters = 0;
    const auto sections = controller.sections();
    const long count = sections->empty() ? 0 : static_cast<long>((*sections)[0]->numberOfObjects());
    for (long row = 0; row < std::min<long>(rows, count); ++row)
        characters += static_cast<size_t>(
            objc_cast<Note>(controller.objectAtIndexPath({0, row}))->noteTitle().size());
    return characters;
}

// (a) From nothing to the titles of the first screen: open the store, fetch the list, read
// 30 titles. "store_ms" is the store's part (opening and fetching).
void BM_ColdStartFirstScreen(benchmark::State& state) {
    const QString path = generatedStore(static_cast<int>(state.range(0)));
    std::vector<double> storeParts, totals;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto container = loadNoteStore(path);
        auto controller = makeNoteListController(container->viewContext(), std::nullopt);
        controller->performFetch(nullptr);
        storeParts.push_back(millisecondsSince(start));
        benchmark::DoNotOptimize(readTitles(*controller, kFirstScreenRows));
        totals.push_back(millisecondsSince(start));
        MainQueue::discardAll();
    }
    reportMedian(state, storeParts, "store_ms");
    reportMedian(state, totals, "total_ms");
}

// (b) One search keystroke: the list drops its controller, builds one with the new text and a
// full fetch, and the table reads the visible rows' titles. With `before`, each keystroke comes
// after a search for that text (untimed), as typing makes them.
void searchKeystroke(benchmark::State& state, const QString& text,
                     const std::optional<QString>& before = std::nullopt) {
    const QString path = generatedStore(static_cast<int>(state.range(0)));
    auto container = loadNoteStore(path);
    auto context = container->viewContext();
    // The first search of a run also reads and folds every body once; time it apart.
    const auto first = std::chrono::steady_clock::now();
    makeNoteListController(context, QStringLiteral("warm"))->performFetch(nullptr);
    NSManagedObjectContextFinishFolding(*context);
    state.counters["first_search_ms"] = millisecondsSince(first);

    const std::string_view folded =
        NSManagedObjectContextFoldedText(*context, QStringLiteral("Note"), QStringLiteral("body"));

    std::vector<double> samples, floors;
    size_t hits = 0;
    std::shared_ptr<NSFetchedResultsController> controller;
    for (auto _ : state) {
        if (before) {
            state.PauseTiming();
            controller = makeNoteListController(context, *before);
            controller->performFetch(nullptr);
            state.ResumeTiming();
        }
        // The floor is taken beside each keystroke, so that both meet the same load.
        floors.push_back(streamMilliseconds(folded));
        const auto start = std::chrono::steady_clock::now();
        controller.reset();
        controller = makeNoteListController(context, text);
        controller->performFetch(nullptr);
        benchmark::DoNotOptimize(readTitles(*controller, kVisibleRows));
        samples.push_back(millisecondsSince(start));
    }
    // Counted from the section: listing the results would make an object per row.
    hits = controller->sections()->empty() ? 0 : (*controller->sections())[0]->numberOfObjects();
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["folded_mb"] = static_cast<double>(folded.size()) / 1e6;
    reportMedian(state, samples, "median_ms");
    reportMedian(state, floors, "stream_ms");
    state.counters["median_per_stream"] = state.counters["median_ms"] / state.counters["stream_ms"];
    state.counters["p95_per_stream"] =
        state.counters["median_ms_p95"] / state.counters["stream_ms"];
}

void BM_SearchKeystroke(benchmark::State& state) {
    searchKeystroke(state, QString::fromUtf8(searchText(state.range(1))));
}

// (b) The keystroke that makes "th" "the": the search reads only the notes "th" found.
void BM_SearchKeystrokeExtendingText(benchmark::State& state) {
    const QString word = QString::fromUtf8(kCommonWord);
    searchKeystroke(state, word, word.chopped(1));
}

// The first keystroke of a run, a given number of milliseconds after the list appeared: the
// store folds the texts in the background from its load on, so a late first search finds them
// ready; an early one in a large store answers at once from what it has and completes when the
// texts arrive ("complete_ms", from the keystroke to the complete results). "install_ms" is the
// main queue's share of installing them (run before the keystroke when it is due).
void BM_FirstSearch(benchmark::State& state) {
    const QString path = generatedStore(static_cast<int>(state.range(0)));
    std::vector<double> firsts, completes, installs;
    size_t hits = 0;
    for (auto _ : state) {
        auto container = loadNoteStore(path);
        auto context = container->viewContext();
        auto list = makeNoteListController(context, std::nullopt);
        list->performFetch(nullptr);
        benchmark::DoNotOptimize(readTitles(*list, kFirstScreenRows));
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(1)));
        const auto install = std::chrono::steady_clock::now();
        MainQueue::drain();
        installs.push_back(millisecondsSince(install));
        const auto start = std::chrono::steady_clock::now();
        auto controller = makeNoteListController(context, QString::fromUtf8(kOneLetter));
        controller->performFetch(nullptr);
        benchmark::DoNotOptimize(readTitles(*controller, kVisibleRows));
        firsts.push_back(millisecondsSince(start));
        NSManagedObjectContextFinishFolding(*context);
        completes.push_back(millisecondsSince(start));
        hits =
            controller->sections()->empty() ? 0 : (*controller->sections())[0]->numberOfObjects();
        MainQueue::discardAll();
    }
    state.counters["hits"] = static_cast<double>(hits);
    reportMedian(state, firsts, "first_search_ms");
    reportMedian(state, completes, "complete_ms");
    reportMedian(state, installs, "install_ms");
}

// Times one SQL search for the benchmark's text with LIKE, reading the visible rows; closes db.
void timeLikeQuery(benchmark::State& state, sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    const std::string pattern = std::string("%") + searchText(state.range(1)) + "%";
    std::vector<double> samples;
    size_t hits = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sqlite3_bind_text(statement, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        hits = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            if (hits++ < kVisibleRows) benchmark::DoNotOptimize(sqlite3_column_text(statement, 1));
        }
        sqlite3_reset(statement);
        samples.push_back(millisecondsSince(start));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    state.counters["hits"] = static_cast<double>(hits);
    reportMedian(state, samples, "median_ms");
}

// The baseline: SQLite's own LIKE over the same notes, newest first, reading the visible rows.
void BM_SqliteLikeBaseline(benchmark::State& state) {
    const QString path = generatedStore(static_cast<int>(state.range(0)));
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    timeLikeQuery(state, db, "SELECT id, body FROM Note WHERE body LIKE ?1 ORDER BY modified DESC");
}

// The baseline of SQLite's full-text index: a trigram FTS5 table over the same notes (kept
// beside the generated store), queried with LIKE as the index allows, newest first, reading the
// visible rows. Trigrams fold case but not accents, and a search shorter than three characters
// scans every row.
void BM_SqliteTrigramBaseline(benchmark::State& state) {
    const QString path = generatedStore(static_cast<int>(state.range(0)));
    const QByteArray indexPath = (path + QStringLiteral(".trigram")).toUtf8();
    sqlite3* db = nullptr;
    if (!QFileInfo::exists(QString::fromUtf8(indexPath) + ".done")) {
        QFile::remove(QString::fromUtf8(indexPath));
        std::fprintf(stderr, "Indexing %s...\n", indexPath.constData());
        sqlite3_open(indexPath.constData(), &db);
        const std::string attach = "ATTACH '" + path.toStdString() + "' AS notes";
        for (const char* sql :
             {attach.c_str(),
              "CREATE VIRTUAL TABLE Note USING fts5(body, modified UNINDEXED, tokenize='trigram')",
              "INSERT INTO Note(rowid, body, modified) SELECT id, body, modified FROM notes.Note"})
            if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
                state.SkipWithError(sqlite3_errmsg(db));
                sqlite3_close(db);
                return;
            }
        sqlite3_close(db);
        QFile(QString::fromUtf8(indexPath) + ".done").open(QIODevice::WriteOnly);
    }
    sqlite3_open_v2(indexPath.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    timeLikeQuery(state, db,
                  "SELECT rowid, body FROM Note WHERE body LIKE ?1 ORDER BY modified DESC");
}

// The floor for a search keystroke: the folded texts (as the context holds them) scanned for the
// folded search text on two threads, each over half, counting the texts that hold it. The
// list's keystroke is measured against this in the same run.
void BM_FoldedScan(benchmark::State& state) {
    const QString path = generatedStore(static_cast<int>(state.range(0)));
    sqlite::Database db;
    FoldedSnapshot snapshot;
    const textfolding::Options options{true, true};
    if (db.openReadOnly(path) ||
        readFoldedSnapshot(db, "\"Note\"", "\"body\"", options, snapshot)) {
        state.SkipWithError("cannot read the store");
        return;
    }
    const std::string needle =
        textfolding::folded(QString::fromUtf8(searchText(state.range(1))), options);
    const auto scan = [&](size_t first, size_t end) {
        size_t hits = 0;
        const std::string_view text(snapshot.buffer);
        for (size_t at = snapshot.segmentStart[first]; at < snapshot.segmentStart[end];) {
            const size_t hit = text.find(needle, at);
            if (hit == std::string_view::npos || hit >= snapshot.segmentStart[end]) break;
            const auto next = std::upper_bound(snapshot.segmentStart.begin() + long(first),
                                               snapshot.segmentStart.begin() + long(end) + 1, hit);
            ++hits;
            at = *next;
        }
        return hits;
    };
    const size_t segments = snapshot.ids.size();
    std::vector<double> samples;
    size_t hits = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        size_t second = 0;
        std::thread other([&] { second = scan(segments / 2, segments); });
        hits = scan(0, segments / 2);
        other.join();
        hits += second;
        samples.push_back(millisecondsSince(start));
    }
    state.counters["hits"] = static_cast<double>(hits);
    reportMedian(state, samples, "median_ms");
}

class MoveCounter : public NSFetchedResultsControllerDelegate {
public:
    void controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(
        NSFetchedResultsController&, id, std::optional<NSIndexPath>,
        NSFetchedResultsChangeType type, std::optional<NSIndexPath> newIndexPath) override {
        if (type == NSFetchedResultsChangeType::Move && newIndexPath && newIndexPath->row == 0)
            ++moves;
    }
    size_t moves = 0;
};

// (c) One typed character in a note deep in the list: the editor sets body and modified, the
// context processes the change and the list's controller reports the move to the top.
void BM_TypedCharacter(benchmark::State& state) {
    const QString path = generatedStore(static_cast<int>(state.range(0)));
    auto container = loadNoteStore(path);
    auto context = container->viewContext();
    auto controller = makeNoteListController(context, std::nullopt);
    auto counter = std::make_shared<MoveCounter>();
    controller->setDelegate(counter);
    controller->performFetch(nullptr);
    const long deep = static_cast<long>(state.range(0) / 2);
    double now = 1.8e9;

    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        auto note = objc_cast<Note>(controller->objectAtIndexPath({0, deep}));
        QString body = note->body().value_or(QString()) + QLatin1Char('x');
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        note->setBody(body);
        note->setModified(NSDate(now += 1));
        context->processPendingChanges();
        samples.push_back(millisecondsSince(start));
    }
    state.counters["moves_reported"] = static_cast<double>(counter->moves);
    reportMedian(state, samples, "median_ms");
    MainQueue::discardAll();
}

} // namespace

const char* searchText(int64_t which) {
    switch (which) {
    case 0:
        return kOneLetter;
    case 1:
        return kCommonWord;
    case 2:
        return kRareWord;
    case 3:
        return kNoMatch;
    default:
        return kWithoutAccents;
    }
}

void searchArguments(benchmark::internal::Benchmark* b) {
    for (int64_t count : {10000, 100000, 1000000})
        for (int64_t which = 0; which < 5; ++which)
            b->Args({count, which});
}

BENCHMARK(BM_ColdStartFirstScreen)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_FirstSearch)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1000}})
    ->ArgNames({"notes", "after_ms"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_SearchKeystroke)->Apply(searchArguments)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SearchKeystrokeExtendingText)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK(BM_SqliteLikeBaseline)
    ->Apply(searchArguments)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_SqliteTrigramBaseline)
    ->Apply(searchArguments)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_FoldedScan)->Apply(searchArguments)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_TypedCharacter)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
