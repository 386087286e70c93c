// A failing save never takes the keyboard: the user goes on typing, is told once in the notice
// bar above the text which notes are not saved, and the notice goes with the next good save.
#include "AppFixture.h"
#include "DetailViewController.h"
#include "StoreRefusal.h"

#include <Foundation/NSBundle.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <sqlite3.h>

namespace {

class SaveNoticeTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // What an earlier test in this process left to tell: a save that succeeds ends its
        // failure, and closing takes the rest.
        saveContext();
        dismissStoreNotice();
    }
    void TearDown() override {
        saveContext();
        dismissStoreNotice();
        AppFixture::TearDown();
    }

    // The editor the list's segue opens for the note, on screen, its text focused.
    std::shared_ptr<DetailViewController> openEditor(const std::shared_ptr<Note>& note) {
        master()->performSegueWithIdentifier(QStringLiteral("showDetail"), note);
        drainMainQueue();
        MainQueue::advance(UIViewController::animationDuration);
        auto editor = currentDetail;
        EXPECT_TRUE(editor && editor->note == note);
        if (editor) editor->bodyTextView.lock()->becomeFirstResponder();
        return editor;
    }
    static QPlainTextEdit* textEditor(DetailViewController& editor) {
        return editor.bodyTextView.lock()->editor();
    }
    static void type(DetailViewController& editor, const QString& text) {
        textEditor(editor)->moveCursor(QTextCursor::End);
        // One key press per character, as a keyboard with these letters sends them.
        for (const QChar c : text) {
            if (c == QLatin1Char('\n')) {
                QTest::keyClick(textEditor(editor), Qt::Key_Return);
            } else {
                QTest::sendKeyEvent(QTest::Click, textEditor(editor), Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
            }
        }
    }
    // The notice as the editor shows it; empty while its bar is hidden.
    static QString shownNotice(DetailViewController& editor) {
        auto bar = editor.noticeBar.lock();
        auto label = editor.noticeLabel.lock();
        if (!bar || !label || bar->isHidden()) return QString();
        return label->text();
    }
    // Every alert on screen.
    size_t alertsShown() const {
        size_t alerts = 0;
        for (const auto& controller : window->presentedViewControllers())
            if (objc_cast<UIAlertController>(controller)) ++alerts;
        return alerts;
    }
};

TEST_F(SaveNoticeTest, TypingGoesOnWhileSavesFailAndTheNoticeNamesTheNote) {
    auto note = createNote();
    auto editor = openEditor(note);
    ASSERT_TRUE(editor);
    StoreRefusal refusal(storePath());
    const QString first = QStringLiteral("Shopping list\nmilk");
    const QString second = QStringLiteral(", eggs, café");

    ::testing::internal::CaptureStderr();
    type(*editor, first);
    MainQueue::advance(idleSaveDelay + 0.5); // the idle save fails
    const QString toldFirst = shownNotice(*editor);
    type(*editor, second);
    MainQueue::advance(idleSaveDelay + 0.5); // and fails again
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(textEditor(*editor)->toPlainText(), first + second) << "not a key was lost";
    EXPECT_EQ(note->body(), first + second);
    EXPECT_EQ(QApplication::focusWidget(), textEditor(*editor)) << "the text keeps the keyboard";
    EXPECT_EQ(alertsShown(), 0u);
    EXPECT_TRUE(toldFirst.contains(QStringLiteral("\u201CShopping list\u201D")))
        << qPrintable(toldFirst);
    EXPECT_TRUE(toldFirst.contains(QStringLiteral("database or disk is full")))
        << qPrintable(toldFirst);
    EXPECT_EQ(shownNotice(*editor), toldFirst) << "told once for the whole episode";
    EXPECT_NE(diagnostics.find("Unresolved error "), std::string::npos) << diagnostics;

    refusal.allow();
    type(*editor, QStringLiteral("!"));
    MainQueue::advance(idleSaveDelay + 0.5);
    EXPECT_EQ(shownNotice(*editor), QString()) << "a good save takes the notice away";
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{first + second + "!"}));
}

TEST_F(SaveNoticeTest, OnlyTheNotesTheStoreRefusedAreNamed) {
    auto refused = addNote(QStringLiteral("Forbidden plan\nsecret"));
    addNote(QStringLiteral("Harmless"));
    sqlite3* db = nullptr;
    sqlite3_open(storePath().toUtf8().constData(), &db);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON \"Note\" WHEN NEW.body LIKE "
                           "'Forbidden%' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    ::testing::internal::CaptureStderr();
    saveContext();
    ::testing::internal::GetCapturedStderr();
    sqlite3_exec(db, "DROP TRIGGER refuse", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    EXPECT_TRUE(storeNotice().contains(QStringLiteral("\u201CForbidden plan\u201D")))
        << qPrintable(storeNotice());
    EXPECT_FALSE(storeNotice().contains(QStringLiteral("Harmless"))) << "that one was saved";
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{QStringLiteral("Harmless")}));
    EXPECT_TRUE(refused->isInserted());
}

TEST_F(SaveNoticeTest, ANoticeTheUserClosedStaysClosedUntilTheFailuresEnd) {
    auto editor = openEditor(createNote());
    ASSERT_TRUE(editor);
    StoreRefusal refusal(storePath());
    ::testing::internal::CaptureStderr();
    editor->note->setBody(QStringLiteral("first"));
    saveContext();
    ASSERT_FALSE(shownNotice(*editor).isEmpty());

    editor->noticeCloseButton.lock()->sendActions();
    EXPECT_EQ(shownNotice(*editor), QString());
    EXPECT_EQ(QApplication::focusWidget(), textEditor(*editor));
    editor->note->setBody(QStringLiteral("second"));
    saveContext();
    EXPECT_EQ(shownNotice(*editor), QString()) << "the same episode is not told again";

    refusal.allow();
    saveContext();
    StoreRefusal again(storePath());
    editor->note->setBody(QStringLiteral("third"));
    saveContext();
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(shownNotice(*editor).isEmpty()) << "a new episode is told";
}

// The quit question is the one alert on screen, however the user gets to it.
struct QuitRoad {
    const char* name;
    bool deleteQuestionUp;
    int quitRequests;
};
void PrintTo(const QuitRoad& road, std::ostream* os) {
    *os << road.name;
}

class QuitQuestionTest : public SaveNoticeTest, public ::testing::WithParamInterface<QuitRoad> {};

TEST_P(QuitQuestionTest, NeverStacksOverAnotherAlert) {
    addNotesNewestFirst({QStringLiteral("Old note")});
    StoreRefusal refusal(storePath());
    addNote(QStringLiteral("typed on a full disk"));
    drainMainQueue();
    if (GetParam().deleteQuestionUp) {
        master()->tableViewCommitEditingStyleForRowAtIndexPath(
            *table(), UITableViewCellEditingStyle::Delete,
            NSIndexPath::indexPathForRowInSection(1, 0));
        ASSERT_EQ(alertsShown(), 1u);
    }

    ::testing::internal::CaptureStderr();
    for (int request = 0; request < GetParam().quitRequests; ++request)
        EXPECT_FALSE(delegate->applicationShouldTerminate(application()));
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(alertsShown(), 1u);
    auto alert = objc_cast<UIAlertController>(window->topmostViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), QStringLiteral("Notes Not Saved"));
    alert->tapActionWithTitle(QStringLiteral("Don't Quit"));
    MainQueue::advance(1);
    EXPECT_EQ(alertsShown(), 0u);
    EXPECT_EQ(rowTitles().size(), 2u) << "the delete given way to was not carried out";
}

INSTANTIATE_TEST_SUITE_P(Roads, QuitQuestionTest,
                         ::testing::Values(QuitRoad{"AskedTwice", false, 2},
                                           QuitRoad{"OverADeleteQuestion", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// MARK: - The store's file removed or replaced while Jotta runs

QStringList bodiesIn(const QString& path) {
    QStringList bodies;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT body FROM \"Note\" ORDER BY id", -1, &statement,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                bodies << QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return bodies;
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct FileRoad {
    const char* name;
    bool replaced;     // else removed, with its log
    bool atActivation; // else at a save
};
void PrintTo(const FileRoad& road, std::ostream* os) {
    *os << road.name;
}

class StoreFileTest : public SaveNoticeTest, public ::testing::WithParamInterface<FileRoad> {};

TEST_P(StoreFileTest, NothingIsLostAndTheUserIsToldWhereTheNotesAre) {
    addNotesNewestFirst({QStringLiteral("Saved long ago")});
    const QString path = storePath();
    QByteArray othersFile;
    if (GetParam().replaced) {
        const QString other = path + QStringLiteral(".other");
        sqlite3* db = nullptr;
        sqlite3_open(other.toUtf8().constData(), &db);
        sqlite3_exec(db, "CREATE TABLE Other (x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        othersFile = contentsOf(other);
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::rename(other, path));
    } else {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
    }
    addNote(QStringLiteral("Typed after"));

    ::testing::internal::CaptureStderr();
    if (GetParam().atActivation) {
        delegate->applicationDidBecomeActive(application());
    } else {
        saveContext();
    }
    const QString diagnostics = QString::fromStdString(::testing::internal::GetCapturedStderr());

    EXPECT_FALSE(sharedContext->hasChanges()) << qPrintable(diagnostics);
    const QString holder = sharedContainer->persistentStoreURL().toLocalFile();
    EXPECT_EQ(bodiesIn(holder), (QStringList{"Saved long ago", "Typed after"}));
    EXPECT_TRUE(storeNotice().contains(holder)) << qPrintable(storeNotice());
    EXPECT_TRUE(diagnostics.contains(holder)) << qPrintable(diagnostics);
    if (GetParam().replaced) {
        EXPECT_NE(holder, path);
        EXPECT_EQ(QFileInfo(holder).absolutePath(), QFileInfo(path).absolutePath());
        EXPECT_EQ(contentsOf(path), othersFile) << "the file that took the place is left alone";
    } else {
        EXPECT_EQ(holder, path);
    }
    EXPECT_EQ(alertsShown(), 0u);

    // Later saves go on in the same file.
    addNote(QStringLiteral("Later"));
    saveContext();
    EXPECT_EQ(bodiesIn(holder).size(), 3);
}

TEST_F(SaveNoticeTest, AStoreFileThatCannotBeWrittenAgainLeavesEveryNoteInTheRecoveryFile) {
    addNotesNewestFirst({QStringLiteral("Saved long ago")});
    const QString path = storePath();
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    // Where the copy would be written first: a folder, which no file can replace.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".partial")));
    addNote(QStringLiteral("Typed after"));

    ::testing::internal::CaptureStderr();
    saveContext();
    EXPECT_TRUE(sharedContext->hasChanges());
    EXPECT_TRUE(storeNotice().contains(QStringLiteral("\u201CTyped after\u201D")))
        << qPrintable(storeNotice());
    delegate->applicationWillTerminate(application());
    const QString diagnostics = QString::fromStdString(::testing::internal::GetCapturedStderr());

    EXPECT_NE(exitStatusAfterRun(0), 0) << "the status says the notes are not in the store";
    const auto files = recoveryFiles();
    ASSERT_EQ(files.size(), 1u) << qPrintable(diagnostics);
    const QString kept = QString::fromUtf8(contentsOf(files.front()));
    EXPECT_TRUE(kept.contains(QStringLiteral("Saved long ago"))) << "its file is gone too";
    EXPECT_TRUE(kept.contains(QStringLiteral("Typed after")));
    QDir(path + QStringLiteral(".partial")).removeRecursively();
}

INSTANTIATE_TEST_SUITE_P(Roads, StoreFileTest,
                         ::testing::Values(FileRoad{"RemovedThenSaved", false, false},
                                           FileRoad{"ReplacedThenSaved", true, false},
                                           FileRoad{"RemovedThenActivated", false, true},
                                           FileRoad{"ReplacedThenActivated", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
