// jotta_bench: the store's and the application's benchmarks, and headless commands over a
// store. Without a command it only prints its usage: the suite writes stores of up to 722 MB and
// runs for many minutes, so it starts only when asked for by name.
#include "MasterViewController.h"
#include "NoteCorpus.h"
#include "NoteList.h"
#include "Resources/Resources.h"

#include <CoreData/ContextStorage.h>
#include <Dispatch/Dispatch.h>
#include <Foundation/NSUserDefaults.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int importFolder(const QString& folder, const QString& storePath) {
    const QDir dir(folder);
    if (!dir.exists()) {
        std::fprintf(stderr, "No such folder: %s\n", qPrintable(folder));
        return 1;
    }
    auto container = loadNoteStore(storePath);
    if (!container) return 1;
    auto context = container->viewContext();
    int count = 0;
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files, QDir::Name)) {
        QFile input(file.filePath());
        if (!input.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "Skipped unreadable file %s\n", qPrintable(file.filePath()));
            continue;
        }
        const NSDate when(static_cast<double>(file.lastModified().toMSecsSinceEpoch()) / 1000.0);
        auto note = NSManagedObject::initWithContext<Note>(context);
        note->setBody(QString::fromUtf8(input.readAll()));
        note->setCreated(when);
        note->setModified(when);
        ++count;
    }
    std::shared_ptr<NSError> error;
    if (!context->save(&error)) {
        std::fprintf(stderr, "%s, %s\n", qPrintable(error->description()),
                     qPrintable(error->userInfoDescription()));
        return 1;
    }
    std::fprintf(stderr, "Imported %d notes.\n", count);
    return 0;
}

// The list itself answers: the storyboard's list controller on the store's context, its search
// bar holding the text, read through its own fetched-results controller. Its view loads but
// never appears, so nothing but the titles reaches stdout.
int search(const QString& storePath, const QString& text) {
    if (!QFileInfo(storePath).isFile()) {
        std::fprintf(stderr, "No such store: %s\n", qPrintable(storePath));
        return 1;
    }
    auto container = loadNoteStore(storePath);
    if (!container) return 1;
    sharedContext = container->viewContext();

    auto storyboard = UIStoryboard::storyboardWithName(QStringLiteral("Main"));
    auto split =
        storyboard
            ? objc_cast<UISplitViewController>(storyboard->instantiateInitialViewController())
            : nullptr;
    auto navigation =
        split ? objc_cast<UINavigationController>(split->viewControllers().at(0)) : nullptr;
    auto list =
        navigation ? objc_cast<MasterViewController>(navigation->topViewController()) : nullptr;
    if (!list) {
        std::fprintf(stderr, "The main storyboard has no note list\n");
        return 1;
    }
    list->managedObjectContext = sharedContext;
    list->view();
    // A window would show the rows as the folding completes them; this answers once, complete.
    NSManagedObjectContextFinishFolding(*sharedContext);
    // Loading the view already fetched for the empty search; the text arrives as typing
    // delivers it.
    list->searchBar->setText(text);
    list->searchBarTextDidChange(*list->searchBar, text);

    const auto controller = list->fetchedResultsController();
    const auto sections = controller->sections();
    const long rows =
        !sections || sections->empty() ? 0 : static_cast<long>((*sections)[0]->numberOfObjects());
    for (long row = 0; row < rows; ++row) {
        const QByteArray title =
            objc_cast<Note>(controller->objectAtIndexPath({0, row}))->noteTitle().toUtf8();
        std::fwrite(title.constData(), 1, static_cast<size_t>(title.size()), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    return 0;
}

void printUsage(std::FILE* out) {
    std::fprintf(
        out,
        "usage: jotta_bench run [--benchmark_filter=<regex>] [other Google Benchmark options]\n"
        "           the benchmarks; the first run generates stores of 10,000, 100,000 and\n"
        "           1,000,000 notes (the last 722 MB) under $JOTTA_BENCH_STORE_DIR, else under\n"
        "           %s\n"
        "       jotta_bench import <folder> <store.sqlite>\n"
        "           one note per UTF-8 text file\n"
        "       jotta_bench search <store.sqlite> <text>\n"
        "           titles of the matching notes, as the list shows them\n"
        "       jotta_bench generate <count>\n"
        "           the path of the generated store of <count> notes\n",
        JOTTA_BENCH_STORE_DIR);
}

bool is(const char* argument, const char* command) {
    return std::strcmp(argument, command) == 0;
}

int run(int argc, char** argv) {
    if (argc >= 2 && is(argv[1], "run")) {
        // Google Benchmark reads its options after the program's name: "run" is not one.
        argv[1] = argv[0];
        int benchmarkArgc = argc - 1;
        benchmark::Initialize(&benchmarkArgc, argv + 1);
        if (benchmark::ReportUnrecognizedArguments(benchmarkArgc, argv + 1)) return 2;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    if (argc == 4 && is(argv[1], "import"))
        return importFolder(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && is(argv[1], "search"))
        return search(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && is(argv[1], "generate")) {
        std::printf("%s\n", qPrintable(generatedStore(std::atoi(argv[2]))));
        return 0;
    }
    if (argc == 2 && (is(argv[1], "--help") || is(argv[1], "-h") || is(argv[1], "help"))) {
        printUsage(stdout);
        return 0;
    }
    printUsage(stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application's preferences and runtime files go to a home of this run, never the user's.
    QTemporaryDir home;
    for (const char* sub : {"config", "data", "runtime"})
        QDir(home.path()).mkpath(QLatin1String(sub));
    QFile::setPermissions(home.path() + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/runtime").toUtf8());

    QApplication app(argc, argv);
    // Everything runs on this thread; the main queue runs where the benchmarks say so.
    MainQueue::setManual(true);
    JottaRegisterResources();
    registerDefaults();
    // The review request was made long ago: the list says nothing on stdout when it appears.
    NSUserDefaults::standardUserDefaults().setBoolForKey(true, QStringLiteral("keyReviewAsked"));

    const int status = run(argc, argv);
    // The application's globals hold views that cannot outlive Qt: leave without destroying them.
    std::fflush(nullptr);
    std::_Exit(status);
}
