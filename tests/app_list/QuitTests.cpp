// Quitting keeps what was typed: in the store, or in a recovery file when the store refuses it.
#include "AppFixture.h"
#include "StoreRefusal.h"

#include <Foundation/NSBundle.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

std::vector<QString> storedBodies(const QString& path) {
    std::vector<QString> bodies;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return bodies;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT body FROM \"Note\"", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            bodies.push_back(QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return bodies;
}

QString readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// The recovery file named on stderr.
QString recoveryPathIn(const QString& diagnostics) {
    const auto match =
        QRegularExpression(QStringLiteral("their text is in (.+)")).match(diagnostics);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

struct RefusedQuit {
    const char* mode;
};
void PrintTo(const RefusedQuit& c, std::ostream* os) {
    *os << c.mode;
}

class RefusedQuitTest : public ::testing::TestWithParam<RefusedQuit> {};

TEST_P(RefusedQuitTest, TheTextGoesToARecoveryFileAndTheStatusSaysSo) {
    const QString typed = QStringLiteral("Written on a full disk: café ✓");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(JOTTA_QUIT_PROGRAM), {typed, QLatin1String(GetParam().mode)});
    ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";

    const QString diagnostics = QString::fromUtf8(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1) << qPrintable(diagnostics);
    const QString recovery = recoveryPathIn(diagnostics);
    ASSERT_FALSE(recovery.isEmpty()) << qPrintable(diagnostics);
    EXPECT_TRUE(recovery.startsWith(NSBundle::mainBundle().dataDirectory()))
        << qPrintable(recovery);
    EXPECT_TRUE(readAll(recovery).contains(typed)) << qPrintable(readAll(recovery));
    EXPECT_EQ(QFile::permissions(recovery) & (QFile::ReadOther | QFile::ReadGroup), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, RefusedQuitTest,
    ::testing::Values(RefusedQuit{"refused-sigterm"}, RefusedQuit{"refused-ctrlq"}),
    [](const auto& info) {
        return QString::fromLatin1(info.param.mode).remove(QLatin1Char('-')).toStdString();
    });

TEST(QuitTest, SigtermWhileTypingKeepsEveryCharacter) {
    const QString typed =
        QStringLiteral("Before the session ends: café, Straße, naïve – ✓ 100% \"quoted\"");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(JOTTA_QUIT_PROGRAM), {typed});
    ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";

    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().constData();
    const QString store =
        QDir(NSBundle::mainBundle().dataDirectory()).filePath(QStringLiteral("Jotta.sqlite"));
    const auto bodies = storedBodies(store);
    ASSERT_EQ(bodies.size(), 1u) << qPrintable(store);
    EXPECT_EQ(bodies[0], typed);
}

// MARK: - In the test's own process

using QuitFixture = AppFixture;

TEST_F(QuitFixture, AQuitTheUserAsksForAfterAFailedSaveAsksFirstAndCanStay) {
    StoreRefusal refusal(storePath());
    auto note = addNote(QStringLiteral("not on disk yet"));

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(delegate->applicationShouldTerminate(application()));
    ::testing::internal::GetCapturedStderr();
    auto alert = objc_cast<UIAlertController>(window->topmostViewController());
    ASSERT_TRUE(alert) << "the user is asked";
    EXPECT_EQ(alert->title(), QStringLiteral("Notes Not Saved"));
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title(), QStringLiteral("Quit Anyway"));
    EXPECT_EQ(alert->actions()[0]->style(), UIAlertActionStyle::Destructive);
    EXPECT_EQ(alert->actions()[1]->title(), QStringLiteral("Don't Quit"));
    EXPECT_EQ(alert->actions()[1]->style(), UIAlertActionStyle::Cancel);

    alert->tapActionWithTitle(QStringLiteral("Don't Quit"));
    MainQueue::advance(1);
    EXPECT_TRUE(note->isInserted()) << "the note is still kept for the next save";
    EXPECT_TRUE(recoveryFiles().empty());

    refusal.allow();
    EXPECT_TRUE(delegate->applicationShouldTerminate(application())) << "saved: nothing to ask";
    EXPECT_EQ(storedBodies(),
              (std::vector<std::optional<NSString>>{QStringLiteral("not on disk yet")}));
}

// Where the recovery file goes when the data folder, and then the runtime folder, cannot take
// it (each stands for a folder under a regular file, which no one can make).
struct RecoveryPlace {
    const char* name;
    bool dataFolderWritable;
    bool runtimeFolderWritable;
    const char* expectedUnder; // data, runtime or temp
};
void PrintTo(const RecoveryPlace& c, std::ostream* os) {
    *os << c.name;
}

class RecoveryPlaceTest : public AppFixture, public ::testing::WithParamInterface<RecoveryPlace> {};

TEST_P(RecoveryPlaceTest, AFailedSaveAtTerminationLeavesOnlyTheNotesInARecoveryFile) {
    storePasscode(QStringLiteral("4711"));
    auto stored = addNote(QStringLiteral("stored before"));
    save();
    StoreRefusal refusal(storePath());
    stored->setBody(QStringLiteral("stored before, changed after"));
    addNote(QStringLiteral("never stored\nsecond line"));

    const QString home = QDir::homePath();
    const QString blocker = home + QStringLiteral("/not-a-folder");
    QFile(blocker).open(QIODevice::WriteOnly);
    const QString tempFolder = home + QStringLiteral("/temp");
    QDir().mkpath(tempFolder);
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!GetParam().dataFolderWritable) qputenv("XDG_DATA_HOME", (blocker + "/data").toUtf8());
    if (!GetParam().runtimeFolderWritable)
        qputenv("XDG_RUNTIME_DIR", (blocker + "/runtime").toUtf8());
    qputenv("TMPDIR", tempFolder.toUtf8());
    const QString dataFolder = NSBundle::mainBundle().dataDirectory();

    ::testing::internal::CaptureStderr();
    delegate->applicationWillTerminate(application());
    const QString diagnostics = QString::fromStdString(::testing::internal::GetCapturedStderr());
    qputenv("XDG_DATA_HOME", dataHome);
    qunsetenv("TMPDIR");

    EXPECT_NE(exitStatusAfterRun(0), 0);
    const QString recovery = recoveryPathIn(diagnostics);
    ASSERT_FALSE(recovery.isEmpty()) << qPrintable(diagnostics);
    const QString expectedFolder =
        QString::fromLatin1(GetParam().expectedUnder) == "data"      ? dataFolder
        : QString::fromLatin1(GetParam().expectedUnder) == "runtime" ? runtimeFolder
                                                                     : tempFolder;
    EXPECT_TRUE(recovery.startsWith(expectedFolder + QLatin1Char('/')))
        << qPrintable(recovery) << " not in " << qPrintable(expectedFolder);
    const QString text = readAll(recovery);
    EXPECT_TRUE(text.contains(QStringLiteral("stored before, changed after"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("never stored\nsecond line"))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("4711"))) << "never the passcode";
}

INSTANTIATE_TEST_SUITE_P(Folders, RecoveryPlaceTest,
                         ::testing::Values(RecoveryPlace{"DataFolder", true, true, "data"},
                                           RecoveryPlace{"RuntimeFolder", false, true, "runtime"},
                                           RecoveryPlace{"TemporaryFolder", false, false, "temp"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuitFixture, TerminationWithoutAFailureWritesNoRecoveryFile) {
    addNote(QStringLiteral("saved on the way out"));
    delegate->applicationWillTerminate(application());
    EXPECT_EQ(exitStatusAfterRun(0), 0);
    EXPECT_TRUE(recoveryFiles().empty());
    EXPECT_EQ(storedBodies(),
              (std::vector<std::optional<NSString>>{QStringLiteral("saved on the way out")}));
}

TEST_F(QuitFixture, WithoutRecoveryFilesTheLaunchTellsNothing) {
    drainMainQueue();
    EXPECT_FALSE(objc_cast<UIAlertController>(window->topmostViewController()));
    EXPECT_EQ(storeNotice(), QString());
}

} // namespace
