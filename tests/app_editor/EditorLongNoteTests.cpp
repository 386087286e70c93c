// A note too long to copy on every key: typing leaves its body alone until a save point or until
// the editor shows something else, and then the whole text arrives in the right note.
#include "EditorHarness.h"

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

} // namespace
