// jotta_bench: the store's benchmarks, and two headless commands over a store.
//   jotta_bench import <folder> <store.sqlite>   one note per UTF-8 text file
//   jotta_bench search <store.sqlite> <text>      titles of the matching notes, newest first
#include "NoteList.h"

#include <Dispatch/Dispatch.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <cstdio>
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
        std::fprintf(stderr, "%s, %s\n", qPrintable(error->description()), qPrintable(error->userInfoDescription()));
        return 1;
    }
    std::fprintf(stderr, "Imported %d notes.\n", count);
    return 0;
}

int search(const QString& storePath, const QString& text) {
    if (!QFileInfo(storePath).isFile()) {
        std::fprintf(stderr, "No such store: %s\n", qPrintable(storePath));
        return 1;
    }
    auto container = loadNoteStore(storePath);
    if (!container) return 1;
    auto controller = makeNoteListController(container->viewContext(), text.isEmpty() ? std::nullopt : std::optional(text));
    std::shared_ptr<NSError> error;
    if (!controller->performFetch(&error)) {
        std::fprintf(stderr, "%s, %s\n", qPrintable(error->description()), qPrintable(error->userInfoDescription()));
        return 1;
    }
    const auto sections = controller->sections();
    const long rows = sections->empty() ? 0 : static_cast<long>((*sections)[0]->numberOfObjects());
    for (long row = 0; row < rows; ++row) {
        const QByteArray title = objc_cast<Note>(controller->objectAtIndexPath({0, row}))->noteTitle().toUtf8();
        std::fwrite(title.constData(), 1, static_cast<size_t>(title.size()), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Everything runs on this thread; changes are processed where the benchmarks say so.
    MainQueue::setManual(true);
    registerNoteModel();
    if (argc == 4 && std::strcmp(argv[1], "import") == 0) return importFolder(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "search") == 0) return search(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc >= 2 && (std::strcmp(argv[1], "import") == 0 || std::strcmp(argv[1], "search") == 0)) {
        std::fprintf(stderr, "usage: %s import <folder> <store.sqlite>\n       %s search <store.sqlite> <text>\n", argv[0], argv[0]);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
