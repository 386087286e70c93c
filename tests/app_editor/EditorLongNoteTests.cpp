// A note too long to copy on every key: typing leaves its body alone until a save point or until
// the editor shows something else, and then the whole text arrives in the right note.
#include "EditorHarness.h"

#include <CoreData/ContextStorage.h>

#include <future>
#include <sqlite3.h>

namespace {

QString longText() {
    QString body;
    const QString line =
        QStringLiteral("The quick brown fox jumps over the lazy dog, again and again.\n");
    while (body.size() <= DetailViewController::bodyCopiedEachKeyLimit)
        body += line;
    return body;
}

class EditorLongNoteTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        other = addAgedNote("other", 60);
        note = addAgedNote(body, 30);
        save();
        editor = openEditor(note);
        ASSERT_TRUE(editor);
        drainMainQueue();
    }
    const QString body = longText();
    std::shared_ptr<Note> note, other;
    std::shared_ptr<DetailViewController> editor;
};

TEST_F(EditorLongNoteTest, KeysMoveTheNoteButLeaveItsBodyUncopied) {
    const QChar* stored = note->body()->constData();
    for (int key = 0; key < 10; ++key) {
        testClock().advance(1);
        type(*editor, "y");
        EXPECT_EQ(note->modified(), NSDate::date());
    }
    EXPECT_EQ(note->body()->constData(), stored) << "the body was copied while typing";
    EXPECT_TRUE(sharedContext->hasChanges());
    drainMainQueue();
    EXPECT_EQ(rows().front(), note);

    saveContext();
    EXPECT_EQ(note->body(), body + QString(10, QLatin1Char('y')));
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{
                                  "other", body + QString(10, QLatin1Char('y'))}));
}

// A note long enough for the editor to gather its lines into paragraphs comes back from the
// editor character for character, its own line separators and CR-LF breaks among them.
TEST_F(EditorLongNoteTest, ANoteOfMillionsOfCharactersIsSavedAsTyped) {
    QString huge = QStringLiteral("first\u2028line\r\n");
    while (huge.size() <= UITextView::linesGroupedFrom)
        huge += body;
    huge += QStringLiteral("last\r\n");
    const auto hugeNote = addAgedNote(huge, 10);
    save();
    editor = openEditor(hugeNote);
    ASSERT_TRUE(editor);
    drainMainQueue();
    type(*editor, "!");
    saveContext();
    EXPECT_EQ(hugeNote->body(), huge + "!");
}

// What the user does after typing into the long note; the typed text must end in that note and
// in no other.
struct AfterTyping {
    const char* name;
    std::function<void(DetailViewController&)> act;
    bool noteRemains;
    bool addsANote = false;
};
void PrintTo(const AfterTyping& c, std::ostream* os) {
    *os << c.name;
}

class EditorLongNoteAfterTypingTest : public EditorLongNoteTest,
                                      public ::testing::WithParamInterface<AfterTyping> {};

TEST_P(EditorLongNoteAfterTypingTest, TheTypedTextReachesItsOwnNote) {
    type(*editor, "!");
    GetParam().act(*editor);
    EXPECT_EQ(other->body(), "other");
    if (GetParam().noteRemains) {
        EXPECT_EQ(note->body(), body + "!");
    }
    saveContext();
    std::vector<std::optional<NSString>> stored{"other"};
    if (GetParam().noteRemains) stored.push_back(body + "!");
    if (GetParam().addsANote) stored.push_back("");
    EXPECT_EQ(storedBodies(), stored);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, EditorLongNoteAfterTypingTest,
    ::testing::Values(
        AfterTyping{"IdleSave", [](DetailViewController&) { MainQueue::advance(idleSaveDelay); },
                    true},
        AfterTyping{"NextNote", [](DetailViewController& e) { e.ffwdTapped(); }, true},
        AfterTyping{"AddNote", [](DetailViewController& e) { e.addTapped(); }, true, true},
        AfterTyping{"ClearedByTheList", [](DetailViewController& e) { e.clearNote(); }, true},
        AfterTyping{"NoteSetBeforeShowing",
                    [](DetailViewController& e) {
                        e.note = currentMaster->noteAfter(e.note);
                        e.configureView();
                    },
                    true},
        AfterTyping{"TextWithheldBehindTheLock",
                    [](DetailViewController& e) { e.setTextWithheld(true); }, true},
        AfterTyping{"Deleted", [](DetailViewController& e) { e.deleteCurrentNote(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The long note's saves are written on another thread: the window goes on taking keys, and a
// key typed meanwhile is neither lost nor taken for saved.
class EditorBackgroundSaveTest : public EditorLongNoteTest {
protected:
    void SetUp() override {
        // The note counts as long enough to be written in the background.
        setLargeTextLength(size_t(DetailViewController::bodyCopiedEachKeyLimit));
        EditorLongNoteTest::SetUp();
    }
    void TearDown() override {
        setBackgroundSaveHook({});
        EditorLongNoteTest::TearDown();
        setLargeTextLength(0);
    }
    // Makes the store refuse changed notes, as a full disk does, until the trigger goes.
    void refuseUpdates(bool refuse) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(storePath().toUtf8().constData(), &db), SQLITE_OK);
        const char* sql = refuse ? "CREATE TRIGGER refuse BEFORE UPDATE ON \"Note\" BEGIN SELECT "
                                   "RAISE(ABORT, 'database or disk is full'); END"
                                 : "DROP TRIGGER refuse";
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

TEST_F(EditorBackgroundSaveTest, KeysTypedWhileTheIdleSaveIsWrittenReachTheNextSave) {
    type(*editor, "a");
    // The write waits until the keys are typed, so that they come while it is under way.
    std::promise<void> typed;
    std::shared_future<void> released = typed.get_future().share();
    setBackgroundSaveHook([released] { released.wait(); });
    MainQueue::advance(idleSaveDelay + 0.5);
    EXPECT_EQ(note->body(), body + "a") << "the save point took the whole text";
    EXPECT_TRUE(note->isUpdated()) << "pending until written";
    testClock().advance(1);
    type(*editor, "bc");
    drainMainQueue();
    typed.set_value();
    NSManagedObjectContextFinishSaving(*sharedContext);

    EXPECT_EQ(textView(*editor)->text(), body + "abc");
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{"other", body + "a"}));
    EXPECT_TRUE(sharedContext->hasChanges()) << "the keys typed meanwhile are not saved yet";
    EXPECT_EQ(storeNotice(), QString());

    MainQueue::advance(idleSaveDelay + 0.5);
    NSManagedObjectContextFinishSaving(*sharedContext);
    EXPECT_FALSE(sharedContext->hasChanges());
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{"other", body + "abc"}));
}

TEST_F(EditorBackgroundSaveTest, AFailedWriteIsToldAndTheNextGoodSaveTakesEverything) {
    refuseUpdates(true);
    ::testing::internal::CaptureStderr();
    type(*editor, "a");
    MainQueue::advance(idleSaveDelay + 0.5);
    type(*editor, "b");
    NSManagedObjectContextFinishSaving(*sharedContext);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(diagnostics.find("Unresolved error "), std::string::npos) << diagnostics;
    const QString told = storeNotice();
    EXPECT_TRUE(told.startsWith(QStringLiteral("Not saved (database or disk is full): "
                                               "\u201CThe quick brown fox")))
        << qPrintable(told);
    EXPECT_TRUE(note->isUpdated());
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{"other", body}));

    refuseUpdates(false);
    type(*editor, "c");
    MainQueue::advance(idleSaveDelay + 0.5);
    NSManagedObjectContextFinishSaving(*sharedContext);
    EXPECT_EQ(storeNotice(), QString()) << "a good save takes the notice away";
    EXPECT_FALSE(sharedContext->hasChanges());
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{"other", body + "abc"}));
}

// The session ends (or the user quits) while the idle save is being written.
TEST_F(EditorBackgroundSaveTest, TheQuitWaitsForTheWriteAndSavesTheRest) {
    type(*editor, "a");
    MainQueue::advance(idleSaveDelay + 0.5);
    type(*editor, "b");
    delegate->applicationWillTerminate(application());
    EXPECT_EQ(exitStatusAfterRun(0), 0);
    EXPECT_FALSE(sharedContext->hasChanges());
    EXPECT_TRUE(recoveryFiles().empty());
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{"other", body + "ab"}));
}

TEST_F(EditorBackgroundSaveTest, AQuitWhileAFailingWriteRunsKeepsTheTextInARecoveryFile) {
    refuseUpdates(true);
    type(*editor, "a");
    MainQueue::advance(idleSaveDelay + 0.5);
    type(*editor, "b");
    ::testing::internal::CaptureStderr();
    delegate->applicationWillTerminate(application());
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(exitStatusAfterRun(0), 0);
    ASSERT_EQ(recoveryFiles().size(), 1u);
    QFile recovery(recoveryFiles().front());
    ASSERT_TRUE(recovery.open(QIODevice::ReadOnly));
    const auto notes = notesInRecoveryText(QString::fromUtf8(recovery.readAll()));
    recovery.remove();
    EXPECT_EQ(notes, (std::vector<NSString>{body + "ab"}));
    refuseUpdates(false);
}

} // namespace
