// Quitting by signal keeps what was typed.
#include <Foundation/NSBundle.h>

#include <QDir>
#include <QProcess>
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

} // namespace
