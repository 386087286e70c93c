#include "NoteCorpus.h"

#include "NoteList.h"

#include <Dispatch/Dispatch.h>

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <random>

namespace {

const char* const kWords[] = {
    "the",      "and",       "of",        "to",       "a",        "in",          "is",
    "it",       "you",       "that",      "was",      "for",      "on",          "are",
    "with",     "as",        "I",         "his",      "they",     "be",          "at",
    "one",      "have",      "this",      "from",     "meeting",  "notes",       "remember",
    "garden",   "letter",    "tomorrow",  "kitchen",  "window",   "recipe",      "travel",
    "idea",     "call",      "list",      "book",     "music",    "walk",        "river",
    "café",     "crème",     "brûlée",    "naïve",    "résumé",   "façade",      "déjà",
    "vu",       "piñata",    "mañana",    "jalapeño", "año",      "niño",        "über",
    "Straße",   "Müller",    "schön",     "Grüße",    "Fräulein", "smörgåsbord", "Åse",
    "Søren",    "København", "Łódź",      "źdźbło",   "żółw",     "gęś",         "İstanbul",
    "Işık",     "çiçek",     "şeker",     "ğ",        "ΣΟΦΟΣ",    "σοφία",       "καλημέρα",
    "Ελλάδα",   "Москва",    "привет",    "ёлка",     "Crème",    "Brûlée",      "CAFÉ",
    "Ångström", "ﬁle",       "oﬀice",     "Đorđe",    "ħajja",    "Ærø",         "cœur",
    "Œuvre",    "naïveté",   "coöperate", "São",      "Paulo",    "João",        "coração",
    "ação",     "très",      "où",        "Zürich",   "Ελένη",    "東京",        "日本語",
    "メモ",     "🍎",         "☕",         "résumés",  "fiancée",  "tête-à-tête", "über-cool",
    "Ça",       "va",
};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

QString makeBody(std::mt19937& random) {
    QString body;
    const int titleWords = 2 + static_cast<int>(random() % 5);
    for (int i = 0; i < titleWords; ++i) {
        if (i) body += QLatin1Char(' ');
        body += QString::fromUtf8(kWords[random() % kWordCount]);
    }
    body += QLatin1Char('\n');
    if (random() % 1000 == 0) body += QStringLiteral("zanzibar ");
    while (body.toUtf8().size() < 600) {
        body += QString::fromUtf8(kWords[random() % kWordCount]);
        body += random() % 12 == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    return body;
}

} // namespace

QString generatedStoreHome(int count) {
    // Large stores take minutes to generate: JOTTA_BENCH_STORE_DIR keeps them outside the build.
    const QString dir = qEnvironmentVariableIsEmpty("JOTTA_BENCH_STORE_DIR")
                            ? QStringLiteral(JOTTA_BENCH_STORE_DIR)
                            : qEnvironmentVariable("JOTTA_BENCH_STORE_DIR");
    return dir + QStringLiteral("/notes-%1").arg(count);
}

QString generatedStore(int count) {
    const QString path = generatedStoreHome(count) + QStringLiteral("/Jotta/Jotta.sqlite");
    const QString done = path + QStringLiteral(".done");
    if (QFileInfo::exists(done) && QFileInfo::exists(path)) return path;
    QDir().mkpath(QFileInfo(path).path());
    for (const QString& file : {path, path + "-wal", path + "-shm"})
        QFile::remove(file);

    std::fprintf(stderr, "Generating %d notes in %s...\n", count, qPrintable(path));
    auto container = loadNoteStore(path);
    if (!container) std::abort();
    auto context = container->viewContext();
    std::mt19937 random(20261214);
    const double start = 1.7e9;
    for (int i = 0; i < count; ++i) {
        auto note = NSManagedObject::initWithContext<Note>(context);
        note->setBody(makeBody(random));
        const NSDate when(start + static_cast<double>(random() % (365 * 24 * 3600)) +
                          (random() % 1000) / 1000.0);
        note->setCreated(when);
        note->setModified(when);
    }
    std::shared_ptr<NSError> error;
    if (!context->save(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error->description()));
        std::abort();
    }
    MainQueue::discardAll();
    QFile marker(done);
    marker.open(QIODevice::WriteOnly);
    return path;
}
