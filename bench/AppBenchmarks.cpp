// Figures for the application's own list and editor at 10,000 and 100,000 notes: the list's
// first screen after launch, one search keystroke, one typed character, opening a note and
// stepping to the next. Each counter is the median (with p95 and worst) of wall-clock
// milliseconds.
#include "AppLaunch.h"
#include "BenchSupport.h"
#include "DetailViewController.h"
#include "NoteCorpus.h"

#include <CoreData/ContextStorage.h>
#include <Dispatch/Dispatch.h>

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

namespace {

void typeCharacter(DetailViewController& editor, char character) {
    QPlainTextEdit* text = editor.bodyTextView.lock()->editor();
    QTest::keyClick(text, character);
}

// (a) From nothing to the list's first screen: the delegate, the storyboard's split view in a
// window, the store opened and fetched, the window shown and its visible rows painted.
// "store_ms" is the store's part (opening and fetching).
void BM_AppColdStart(benchmark::State& state) {
    generatedStore(static_cast<int>(state.range(0)));
    std::vector<double> storeParts, totals;
    int rows = 0;
    for (auto _ : state) {
        LaunchedApp app(static_cast<int>(state.range(0)));
        storeParts.push_back(app.launchTimes().storeMs);
        totals.push_back(app.launchTimes().totalMs);
        rows = app.launchTimes().rowsFilled;
    }
    state.counters["rows_filled"] = rows;
    reportMedian(state, storeParts, "store_ms");
    reportMedian(state, totals, "total_ms");
}

// (b) One search keystroke in the list: the search bar's text changes as typing changes it, the
// list drops its controller, the table reloads and the next frame paints the visible rows (the
// new controller's full fetch happens as the table asks for its rows).
void BM_AppSearchKeystroke(benchmark::State& state) {
    LaunchedApp app(static_cast<int>(state.range(0)));
    auto list = app.master();
    const QString text = QString::fromUtf8(searchText(state.range(1)));
    // Typing starts once the texts are folded (see BM_FirstSearch for an early first keystroke).
    NSManagedObjectContextFinishFolding(*sharedContext);
    list->searchBar->setText(QStringLiteral("warm"));
    list->searchBarTextDidChange(*list->searchBar, QStringLiteral("warm"));
    app.paintList();
    MainQueue::drain();

    const std::string_view folded = NSManagedObjectContextFoldedText(
        *sharedContext, QStringLiteral("Note"), QStringLiteral("body"));

    std::vector<double> samples, floors;
    int rows = 0;
    for (auto _ : state) {
        // The floor is taken beside each keystroke, so that both meet the same load.
        floors.push_back(streamMilliseconds(folded));
        const auto start = std::chrono::steady_clock::now();
        list->searchBar->setText(text);
        list->searchBarTextDidChange(*list->searchBar, text);
        rows = app.paintList();
        samples.push_back(millisecondsSince(start));
    }
    state.counters["hits"] =
        static_cast<double>(list->fetchedResultsController()->fetchedObjects()->size());
    state.counters["rows_filled"] = rows;
    reportMedian(state, samples, "median_ms");
    reportMedian(state, floors, "stream_ms");
    state.counters["median_per_stream"] = state.counters["median_ms"] / state.counters["stream_ms"];
    state.counters["p95_per_stream"] =
        state.counters["median_ms_p95"] / state.counters["stream_ms"];
}

// (c) One typed character in the editor, each time in a note from the middle of the list: the
// text view's change sets body and modified, the turn of the main queue reports the move to the
// top and the table applies its batch. The list's controller must stay the one it had: no
// change fetches again.
void BM_AppTypedCharacter(benchmark::State& state) {
    LaunchedApp app(static_cast<int>(state.range(0)));
    auto list = app.master();
    auto table = app.table();
    const long deep = static_cast<long>(state.range(0) / 2);
    table->userSelectRow({0, deep});
    MainQueue::drain();
    auto editor = app.editor();
    const auto controller = list->fetchedResultsController();

    std::vector<double> samples, painted;
    int movedToTop = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Another note each time: the one now in the middle of the list.
        editor->note = objc_cast<Note>(controller->objectAtIndexPath({0, deep}));
        editor->configureView();
        editor->bodyTextView.lock()->editor()->moveCursor(QTextCursor::End);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        typeCharacter(*editor, 'x');
        MainQueue::drain();
        samples.push_back(millisecondsSince(start));
        app.paintList();
        painted.push_back(millisecondsSince(start));
        state.PauseTiming();
        if (controller->indexPathForObject(editor->note) == NSIndexPath{0, 0}) ++movedToTop;
        state.ResumeTiming();
    }
    state.counters["moved_to_top"] = movedToTop;
    state.counters["refetched"] = list->fetchedResultsController() != controller;
    reportMedian(state, samples, "median_ms");
    reportMedian(state, painted, "with_paint_ms");
}

// (d) Opening a note from the list: the row's selection performs "showDetail", the editor is
// made and loaded with the note, and its text is painted.
void BM_AppOpenNote(benchmark::State& state) {
    LaunchedApp app(static_cast<int>(state.range(0)));
    auto table = app.table();
    std::vector<double> samples;
    long row = 0;
    for (auto _ : state) {
        row = (row + 1) % 12;
        const auto start = std::chrono::steady_clock::now();
        table->userSelectRow({0, row});
        MainQueue::drain();
        if (!app.paintEditor()) state.SkipWithError("no editor");
        samples.push_back(millisecondsSince(start));
    }
    reportMedian(state, samples, "median_ms");
}

// (d) Stepping to the next note in the editor, and painting its text.
void BM_AppNextNote(benchmark::State& state) {
    LaunchedApp app(static_cast<int>(state.range(0)));
    app.table()->userSelectRow({0, 0});
    MainQueue::drain();
    auto editor = app.editor();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        editor->ffwdTapped();
        MainQueue::drain();
        app.paintEditor();
        samples.push_back(millisecondsSince(start));
    }
    reportMedian(state, samples, "median_ms");
}

// (d) The End key in the list, which opens the last (oldest) note: the first press after the
// launch ("first_ms", one per launch) and later presses that alternate with Home ("median_ms"),
// each to the list's and the editor's paint.
void BM_AppEndKey(benchmark::State& state) {
    std::vector<double> firsts, samples;
    for (auto _ : state) {
        LaunchedApp app(static_cast<int>(state.range(0)));
        auto* list = app.table()->itemView();
        list->setFocus();
        app.table()->userSelectRow({0, 0});
        MainQueue::drain();
        app.paintEditor();
        const auto press = [&](Qt::Key key) {
            const auto start = std::chrono::steady_clock::now();
            QTest::keyClick(list, key);
            MainQueue::drain();
            app.paintList();
            app.paintEditor();
            return millisecondsSince(start);
        };
        firsts.push_back(press(Qt::Key_End));
        for (int i = 0; i < 10; ++i) {
            press(Qt::Key_Home);
            samples.push_back(press(Qt::Key_End));
        }
        const NSIndexPath last{0, static_cast<NSInteger>(state.range(0) - 1)};
        if (app.table()->indexPathForSelectedRow() != last) state.SkipWithError("End missed");
    }
    reportMedian(state, firsts, "first_ms");
    reportMedian(state, samples, "median_ms");
}

// A body of `bytes` bytes of UTF-8 in lines of ordinary length.
QString longBody(qint64 bytes) {
    const QString line =
        QStringLiteral("Crème brûlée, façade and the quick brown fox, again and again.\n");
    const qint64 lineBytes = line.toUtf8().size();
    QString body;
    body.reserve(bytes);
    for (qint64 size = 0; size < bytes; size += lineBytes)
        body += line;
    return body;
}

double typeAndPaint(LaunchedApp& app, DetailViewController& editor, char character) {
    const auto start = std::chrono::steady_clock::now();
    typeCharacter(editor, character);
    MainQueue::drain();
    app.paintEditor();
    return millisecondsSince(start);
}

// (d) Typed characters at the end of a note of the second argument's size in MB, in a list of
// the first argument's size: each key's change, the note's date, the list's move report and
// batch, and the editor's text painted. Beside it in the same run: a key in a small note
// ("small_ms"), opening the long note from the list's segue to its first paint ("open_ms"), and
// saving after every tenth key, on a copy of the store: the time the save holds the main thread
// ("save_ms"), five keys typed while it is written ("key_during_save_ms"), and the time until
// it is written, those keys included ("save_written_ms").
void BM_AppTypeInLongNote(benchmark::State& state) {
    QTemporaryDir home;
    LaunchedApp app(static_cast<int>(state.range(0)), home.path());
    auto small = createNote();
    small->setBody(QStringLiteral("A short note"));
    auto note = createNote();
    note->setBody(longBody(state.range(1) * 1024 * 1024));
    saveContext();
    NSManagedObjectContextFinishSaving(*sharedContext);
    MainQueue::drain();

    std::vector<double> smallKeys, samples, opens, saves;
    app.master()->performSegueWithIdentifier(QStringLiteral("showDetail"), small);
    MainQueue::drain();
    auto editor = app.editor();
    editor->bodyTextView.lock()->editor()->moveCursor(QTextCursor::End);
    app.paintEditor();
    for (int i = 0; i < 20; ++i)
        smallKeys.push_back(typeAndPaint(app, *editor, 'x'));

    const auto start = std::chrono::steady_clock::now();
    app.master()->performSegueWithIdentifier(QStringLiteral("showDetail"), note);
    MainQueue::drain();
    editor = app.editor();
    if (!editor || editor->note != note || !app.paintEditor()) {
        state.SkipWithError("the long note did not open");
        return;
    }
    opens.push_back(millisecondsSince(start));
    editor->bodyTextView.lock()->editor()->moveCursor(QTextCursor::End);
    typeAndPaint(app, *editor, 'x'); // the first key lays out the end of the text

    int keys = 0;
    std::vector<double> keysDuringSave, written;
    for (auto _ : state) {
        samples.push_back(typeAndPaint(app, *editor, 'y'));
        if (++keys % 10 == 0) {
            const auto saveStart = std::chrono::steady_clock::now();
            saveContext();
            saves.push_back(millisecondsSince(saveStart));
            // A long note is written in the background: keys go on meanwhile.
            for (int key = 0; key < 5; ++key)
                keysDuringSave.push_back(typeAndPaint(app, *editor, 'z'));
            NSManagedObjectContextFinishSaving(*sharedContext);
            written.push_back(millisecondsSince(saveStart));
        }
    }
    saveContext();
    NSManagedObjectContextFinishSaving(*sharedContext);
    state.counters["body_chars"] = static_cast<double>(note->body()->size());
    reportMedian(state, samples, "median_ms");
    reportMedian(state, smallKeys, "small_ms");
    reportMedian(state, opens, "open_ms");
    reportMedian(state, saves, "save_ms");
    reportMedian(state, keysDuringSave, "key_during_save_ms");
    reportMedian(state, written, "save_written_ms");
}

} // namespace

BENCHMARK(BM_AppColdStart)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_AppSearchKeystroke)
    ->Apply(searchArguments)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK(BM_AppTypedCharacter)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK(BM_AppOpenNote)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_AppNextNote)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_AppEndKey)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AppTypeInLongNote)
    ->Args({100000, 1})
    ->Args({1000, 50})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
