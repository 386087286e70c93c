// Recovery files: the text of notes the store would not take as Jotta ended, and taking it
// back into the store at the next start.
#include "Helpers.h"

#include <Foundation/NSBundle.h>
#include <Foundation/NSDateFormatter.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

namespace {

const NSString recoveryFilePrefix = QStringLiteral("Jotta-recovered-");
const NSString recoveryFileSuffix = QStringLiteral(".txt");
const NSString recoveryMarker = QStringLiteral("=====");

// Where a recovery file may go, the first that takes it: beside the store, else places that
// stay writable when the data folder's disk is full or read-only.
QStringList recoveryFolders() {
    QStringList folders{NSBundle::mainBundle().dataDirectory()};
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) folders << runtime;
    folders << QDir::tempPath();
    folders.removeDuplicates();
    return folders;
}

NSString shortDateAndTime(const std::optional<NSDate>& date) {
    if (!date) return QStringLiteral("unknown");
    NSDateFormatter formatter;
    formatter.setDateStyle(NSDateFormatterStyle::ShortStyle);
    formatter.setTimeStyle(NSDateFormatterStyle::ShortStyle);
    return formatter.stringFromDate(*date);
}

QByteArray recoveryText() {
    std::vector<std::shared_ptr<Note>> notes;
    // The store's file gone or replaced and not written again: the saved notes are in no file
    // the user can reach either.
    const bool storeLost = sharedContainer && sharedContainer->persistentStoreFileState() !=
                                                  NSPersistentContainer::StoreFileState::InPlace;
    std::optional<NSManagedObjectContext::ObjectList> everyNote;
    if (storeLost) everyNote = sharedContext->executeFetchRequest(*Note::fetchRequest(), nullptr);
    if (everyNote) {
        for (const auto& object : *everyNote)
            if (auto note = objc_cast<Note>(object)) notes.push_back(note);
    } else {
        for (const auto& list : {sharedContext->insertedObjects(), sharedContext->updatedObjects()})
            for (const auto& object : list)
                if (auto note = objc_cast<Note>(object)) notes.push_back(note);
    }
    if (notes.empty()) return {};
    QString text =
        QStringLiteral("Jotta could not save these notes to its store on %1. Each note's whole "
                       "text follows the line that names it.\n")
            .arg(shortDateAndTime(NSDate::date()));
    // The length lets the next start take each text back whole, whatever lines it holds.
    for (const auto& note : notes) {
        const NSString body = note->body().value_or(NSString());
        text += QStringLiteral("\n%1 Note made %2, changed %3 (%4 characters) %1\n%5\n")
                    .arg(recoveryMarker, shortDateAndTime(note->created()),
                         shortDateAndTime(note->modified()), QString::number(body.size()), body);
    }
    return text.toUtf8();
}

// A new file only the user can read, written whole or not at all.
bool writeNewPrivateFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        return false;
    const bool written =
        file.write(contents) == contents.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (written && file.error() == QFile::NoError) return true;
    file.remove();
    return false;
}

} // namespace

std::optional<NSString> writeRecoveryFile() {
    requireSharedContext();
    const QByteArray contents = recoveryText();
    if (contents.isEmpty()) return std::nullopt;
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(qint64(NSDate::date().timeIntervalSince1970() * 1000))
            .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (const QString& folder : recoveryFolders()) {
        QDir().mkpath(folder);
        for (int attempt = 1; attempt <= 100; ++attempt) {
            const QString name = recoveryFilePrefix + stamp +
                                 (attempt > 1 ? QStringLiteral("-%1").arg(attempt) : QString()) +
                                 recoveryFileSuffix;
            const QString path = QDir(folder).filePath(name);
            if (QFileInfo::exists(path)) continue;
            if (writeNewPrivateFile(path, contents)) return path;
            break;
        }
    }
    // No folder took it: the text goes where the user can still copy it from.
    std::fwrite(contents.constData(), 1, size_t(contents.size()), stderr);
    std::fflush(stderr);
    return std::nullopt;
}

bool saveBeforeExit() {
    if (!trySaveContext()) return true;
    // The store refuses the last save: the text goes to a recovery file rather than away.
    if (const auto path = writeRecoveryFile())
        std::fprintf(stderr, "Jotta could not save your latest changes; their text is in %s\n",
                     qPrintable(*path));
    else
        std::fprintf(stderr, "Jotta could not save your latest changes, nor write a recovery "
                             "file.\n");
    std::fflush(stderr);
    return false;
}

std::vector<NSString> recoveryFiles() {
    std::vector<NSString> files;
    for (const QString& folder : recoveryFolders()) {
        const QFileInfoList found = QDir(folder).entryInfoList(
            {recoveryFilePrefix + QLatin1Char('*') + recoveryFileSuffix}, QDir::Files, QDir::Name);
        for (const QFileInfo& file : found)
            if (file.ownerId() == ::getuid()) files.push_back(file.absoluteFilePath());
    }
    return files;
}

std::vector<NSString> notesInRecoveryText(const NSString& text) {
    // The line before each note's text; the length is absent from files of earlier versions.
    static const QRegularExpression markerLine(
        QStringLiteral("\n%1 Note made [^\n]*, changed [^\n]*?(?: \\((\\d+) characters\\))? %1\n")
            .arg(QRegularExpression::escape(recoveryMarker)));
    std::vector<NSString> notes;
    QRegularExpressionMatch marker = markerLine.match(text);
    if (!marker.hasMatch()) {
        if (!text.trimmed().isEmpty()) notes.push_back(text);
        return notes;
    }
    while (marker.hasMatch()) {
        const qsizetype start = marker.capturedEnd();
        bool counted = false;
        const qsizetype length = marker.captured(1).toLongLong(&counted);
        // A counted text ends with the line feed the writer put after it, then the next marker
        // or the end; anything else means the file was edited, and the markers decide.
        if (counted && start + length < text.size() && text[start + length] == QLatin1Char('\n')) {
            const qsizetype after = start + length + 1;
            const QRegularExpressionMatch next = markerLine.match(text, after);
            if (after == text.size() || (next.hasMatch() && next.capturedStart() == after)) {
                notes.push_back(text.mid(start, length));
                marker = next;
                continue;
            }
        }
        const QRegularExpressionMatch next = markerLine.match(text, start);
        qsizetype end = next.hasMatch() ? next.capturedStart() : text.size();
        // The line feed the writer put after the text.
        if (end > start && text[end - 1] == QLatin1Char('\n')) --end;
        notes.push_back(text.mid(start, end - start));
        marker = next;
    }
    return notes;
}

size_t restoreRecoveryFiles() {
    requireSharedContext();
    size_t restored = 0;
    QStringList kept;
    for (const NSString& path : recoveryFiles()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            kept << path;
            continue;
        }
        const std::vector<NSString> texts = notesInRecoveryText(QString::fromUtf8(file.readAll()));
        file.close();
        // One save per file: a file goes only once the store holds all of its notes.
        std::vector<std::shared_ptr<Note>> notes;
        for (const NSString& text : texts) {
            auto note = createNote();
            note->setBody(text);
            notes.push_back(note);
        }
        std::shared_ptr<NSError> error;
        if (!sharedContext->save(&error)) {
            // Left for the next start; nothing of it stays pending to be saved twice.
            for (const auto& note : notes)
                if (note->isInserted()) sharedContext->deleteObject(note);
            sharedContext->processPendingChanges();
            kept << path;
            if (error) std::fprintf(stderr, "%s\n", qPrintable(unresolvedErrorMessage(*error)));
            continue;
        }
        restored += notes.size();
        if (!QFile::remove(path)) kept << path;
    }
    if (restored > 0)
        tellAboutStore(
            restored == 1
                ? QStringLiteral("A note that Jotta could not save when it last quit is back in "
                                 "the list.")
                : QStringLiteral("%1 notes that Jotta could not save when it last quit are back "
                                 "in the list.")
                      .arg(restored));
    if (!kept.isEmpty())
        tellAboutStore(QStringLiteral("Text that Jotta could not save when it last quit is still "
                                      "in %1; Jotta tries to take it back at the next start.")
                           .arg(kept.join(QStringLiteral(", "))));
    return restored;
}
