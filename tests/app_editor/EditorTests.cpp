// The note editor: what it shows, what typing writes, its add, Done and share buttons, the
// keyboard rule, and which editor is current.
#include "EditorHarness.h"

#include <Foundation/NSDateFormatter.h>
#include <Foundation/NSUserDefaults.h>

#include <QPlainTextEdit>
#include <QTest>

namespace {

NSString shortDateAndTime(const NSDate& date) {
    NSDateFormatter formatter;
    formatter.setDateStyle(NSDateFormatterStyle::ShortStyle);
    formatter.setTimeStyle(NSDateFormatterStyle::ShortStyle);
    return formatter.stringFromDate(date);
}

QColor colour(const std::shared_ptr<UIColor>& color) {
    return color ? color->qColor() : QColor();
}

} // namespace

// MARK: - Font size on loading

struct StoredFontSize {
    std::optional<float> stored; // none: the registered default
    CGFloat expectedPoints;
};
void PrintTo(const StoredFontSize& c, std::ostream* os) {
    *os << "stored " << (c.stored ? std::to_string(*c.stored) : std::string("nothing")) << " -> "
        << c.expectedPoints;
}

class EditorFontTest : public EditorTest, public ::testing::WithParamInterface<StoredFontSize> {};

TEST_P(EditorFontTest, LoadsTheStoredSizeButNeverBelowTheSmallest) {
    if (GetParam().stored)
        NSUserDefaults::standardUserDefaults().setFloatForKey(*GetParam().stored, "noteFontSize");
    auto editor = openEditor(addNote("text"));
    ASSERT_TRUE(editor);
    ASSERT_TRUE(textView(*editor)->font());
    EXPECT_DOUBLE_EQ(textView(*editor)->font()->pointSize(), GetParam().expectedPoints);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EditorFontTest,
                         ::testing::Values(StoredFontSize{std::nullopt, 16.0},
                                           StoredFontSize{10.0f, 16.0}, StoredFontSize{40.5f, 40.5},
                                           StoredFontSize{150.0f, 150.0},
                                           StoredFontSize{200.0f, 200.0},
                                           StoredFontSize{49151.0f, 49151.0},
                                           StoredFontSize{49152.0f, 16.0}));

// MARK: - Keyboard

TEST_F(EditorTest, BottomGapFollowsTheKeyboard) {
    auto editor = openEditor(addNote("text"));
    ASSERT_TRUE(editor);
    auto gap = editor->bottomConstraint.lock();
    ASSERT_TRUE(gap);
    ASSERT_TRUE(sharedKeyboard().listener);

    sharedKeyboard().listener({CGRectMake(0, 464, 1024, 336), true});
    EXPECT_DOUBLE_EQ(gap->constant(), 339.0);

    sharedKeyboard().listener({CGRectMake(0, 464, 1024, 336), false});
    EXPECT_DOUBLE_EQ(gap->constant(), 20.0);

    sharedKeyboard().listener({CGRectZero, false});
    EXPECT_DOUBLE_EQ(gap->constant(), 20.0);
}

TEST_F(EditorTest, SecondEditorTakesOverCurrentDetailAndTheKeyboard) {
    auto first = openEditor(addNote("first"));
    ASSERT_TRUE(first);
    EXPECT_EQ(currentDetail, first);
    // Held here, so that a report reaching the first editor would still show.
    auto firstGap = first->bottomConstraint.lock();
    ASSERT_TRUE(firstGap);
    const CGFloat gapBefore = firstGap->constant();

    auto second = openEditor(addNote("second"));
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(currentDetail, second);

    sharedKeyboard().listener({CGRectMake(0, 500, 800, 300), true});
    EXPECT_DOUBLE_EQ(second->bottomConstraint.lock()->constant(), 303.0);
    EXPECT_DOUBLE_EQ(firstGap->constant(), gapBefore);
}

// MARK: - Showing a note

TEST_F(EditorTest, ShowsTheBodyWithTheCreationDateAsTitle) {
    auto note = addNote("Groceries\nmilk");
    auto editor = openEditor(note);
    ASSERT_TRUE(editor);
    EXPECT_EQ(textView(*editor)->text(), "Groceries\nmilk");
    EXPECT_EQ(editor->title(), shortDateAndTime(*note->created()));
    EXPECT_EQ(editor->navigationItem()->rightBarButtonItem(), editor->addButton());
}

TEST_F(EditorTest, AbsentBodyShowsAsEmptyTextUnderTheCreationDate) {
    auto note = addNote(std::nullopt);
    testClock().advance(3600);
    auto editor = openEditor(note);
    ASSERT_TRUE(editor);
    EXPECT_EQ(textView(*editor)->text(), "");
    EXPECT_EQ(editor->title(), shortDateAndTime(*note->created()));
}

TEST_F(EditorTest, TypingWithoutANoteStartsANoteHoldingTheText) {
    auto kept = addAgedNote("kept", 60);
    save();
    auto editor = openEditor(nullptr);
    ASSERT_TRUE(editor);
    auto text = textView(*editor);
    EXPECT_EQ(editor->title(), "");
    EXPECT_EQ(text->text(), "");
    EXPECT_TRUE(text->isUserInteractionEnabled());
    EXPECT_TRUE(text->isFirstResponder());

    type(*editor, "new words");
    ASSERT_TRUE(editor->note);
    EXPECT_NE(editor->note, kept);
    EXPECT_EQ(editor->note->body(), "new words") << "every key lands, in order";
    EXPECT_EQ(text->text(), "new words");
    EXPECT_TRUE(editor->note->isInserted());
    ASSERT_TRUE(editor->note->created());
    EXPECT_EQ(editor->title(), shortDateAndTime(*editor->note->created()));
    EXPECT_EQ(kept->body(), "kept");

    drainMainQueue();
    EXPECT_EQ(rows(), (std::vector{editor->note, kept}));
    MainQueue::advance(idleSaveDelay);
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{"kept", "new words"}));
}

struct FocusCase {
    const char* body;
    bool focused;
};
void PrintTo(const FocusCase& c, std::ostream* os) {
    *os << '"' << c.body << (c.focused ? "\" focused" : "\" not focused");
}

class EditorFocusTest : public EditorTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(EditorFocusTest, ComingOnScreenFocusesOnlyAnEmptyText) {
    auto editor = openEditor(addNote(QString::fromUtf8(GetParam().body)));
    ASSERT_TRUE(editor);
    EXPECT_EQ(textView(*editor)->isFirstResponder(), GetParam().focused);
    EXPECT_EQ(editor->navigationItem()->rightBarButtonItem(),
              GetParam().focused ? editor->doneButton() : editor->addButton());
}

INSTANTIATE_TEST_SUITE_P(Bodies, EditorFocusTest,
                         ::testing::Values(FocusCase{"", true}, FocusCase{"words", false},
                                           FocusCase{" ", false}));

// MARK: - Typing

TEST_F(EditorTest, TypingWritesBodyAndModifiedAndTheNoteRisesToTheTop) {
    auto older = addAgedNote("older", 60);
    auto newer = addAgedNote("newer", 10);
    save();
    drainMainQueue();
    ASSERT_EQ(rows(), (std::vector{newer, older}));

    auto editor = openEditor(older);
    ASSERT_TRUE(editor);
    testClock().advance(5);
    type(*editor, "!");
    EXPECT_EQ(older->body(), "older!");
    EXPECT_EQ(older->modified(), NSDate::date());
    EXPECT_TRUE(sharedContext->hasChanges()); // nothing saved while typing

    testClock().advance(5);
    type(*editor, "?");
    EXPECT_EQ(older->body(), "older!?");
    EXPECT_EQ(older->modified(), NSDate::date());

    drainMainQueue();
    EXPECT_EQ(rows(), (std::vector{older, newer}));
}

// Keys pressed at the given moments (seconds); the store must take the typed text at exactly the
// given save moments: two quiet seconds after a last key, never while the typing goes on.
struct TypingRhythm {
    const char* name;
    std::vector<NSTimeInterval> keysAt;
    std::vector<NSTimeInterval> savesAt;
};
void PrintTo(const TypingRhythm& c, std::ostream* os) {
    *os << c.name;
}

class EditorIdleSaveTest : public EditorTest, public ::testing::WithParamInterface<TypingRhythm> {};

TEST_P(EditorIdleSaveTest, TypedTextIsStoredAfterTwoQuietSeconds) {
    auto note = addNote("");
    save();
    auto editor = openEditor(note);
    ASSERT_TRUE(editor);
    drainMainQueue();

    NSTimeInterval now = 0;
    int typed = 0;
    QString stored;
    auto keys = GetParam().keysAt.begin();
    for (const NSTimeInterval saveAt : GetParam().savesAt) {
        for (; keys != GetParam().keysAt.end() && *keys < saveAt; ++keys) {
            MainQueue::advance(*keys - now);
            now = *keys;
            type(*editor, "x");
            ++typed;
        }
        constexpr NSTimeInterval justBefore = 0.01;
        MainQueue::advance(saveAt - justBefore - now);
        EXPECT_EQ(storedBodies(), std::vector<std::optional<NSString>>{stored})
            << "stored before " << saveAt << " s";
        MainQueue::advance(justBefore);
        now = saveAt;
        stored = QString(typed, QLatin1Char('x'));
        EXPECT_EQ(storedBodies(), std::vector<std::optional<NSString>>{stored})
            << "not stored at " << saveAt << " s";
    }
    EXPECT_FALSE(sharedContext->hasChanges());
}

INSTANTIATE_TEST_SUITE_P(
    Rhythms, EditorIdleSaveTest,
    ::testing::Values(TypingRhythm{"OneKey", {0}, {2}},
                      TypingRhythm{"SteadyTyping", {0, 0.5, 1, 1.5, 2, 2.5}, {4.5}},
                      TypingRhythm{"PausesJustUnderTwoSeconds", {0, 1.9, 3.8}, {5.8}},
                      TypingRhythm{"TwoBurstsTwoSaves", {0, 0.3, 5, 5.4}, {2.3, 7.4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, TypingAfterClearingWritesNothing) {
    auto note = addNote("text");
    save();
    auto editor = openEditor(note);
    ASSERT_TRUE(editor);
    editor->clearNote();
    editor->textViewDidChange(*textView(*editor));
    EXPECT_EQ(note->body(), "text");
    EXPECT_FALSE(sharedContext->hasChanges());
}

// MARK: - Clearing

TEST_F(EditorTest, ClearingLeavesTheEditorAsItIsAtStart) {
    auto note = addNote("text");
    auto editor = openEditor(note);
    ASSERT_TRUE(editor);
    auto text = textView(*editor);
    text->setTextColor(UIColor::blackColor());

    editor->clearNote();
    EXPECT_FALSE(editor->note);
    EXPECT_EQ(text->text(), "");
    EXPECT_EQ(editor->title(), "");
    EXPECT_TRUE(text->isUserInteractionEnabled()) << "it takes typing, as at start";
    EXPECT_EQ(colour(editor->view()->backgroundColor()), colour(UIColor::systemBackgroundColor()));
    EXPECT_EQ(colour(text->textColor()), colour(UIColor::labelColor()));

    QTest::keyClicks(text->editor(), QStringLiteral("new"));
    ASSERT_TRUE(editor->note) << "typing starts a new note";
    EXPECT_NE(editor->note, note);
    EXPECT_EQ(editor->note->body(), "new");
    EXPECT_EQ(note->body(), "text");
}

// MARK: - Add and Done

TEST_F(EditorTest, AddStartsANewNoteAndLeavesTheShownOneAlone) {
    auto shown = addAgedNote("shown", 30);
    save();
    const auto modifiedBefore = shown->modified();
    auto editor = openEditor(shown);
    ASSERT_TRUE(editor);

    testClock().advance(10);
    editor->addTapped();
    ASSERT_TRUE(editor->note);
    EXPECT_NE(editor->note, shown);
    EXPECT_EQ(editor->note->body(), "");
    EXPECT_EQ(textView(*editor)->text(), "");
    EXPECT_TRUE(textView(*editor)->isFirstResponder());
    EXPECT_EQ(editor->navigationItem()->rightBarButtonItem(), editor->doneButton());

    EXPECT_EQ(shown->body(), "shown");
    EXPECT_EQ(shown->modified(), modifiedBefore);
    EXPECT_FALSE(shown->isUpdated());
    EXPECT_TRUE(editor->note->isInserted()); // waits for the next save point
    EXPECT_TRUE(sharedContext->hasChanges());
}

namespace {
// Stands between the text view and the editor, to see what the store held when editing ended.
class EndEditingSpy : public UITextViewDelegate {
public:
    explicit EndEditingSpy(std::shared_ptr<DetailViewController> editor)
        : editor_(std::move(editor)) {}
    std::optional<bool> changesWhenEditingEnded;
    void textViewDidBeginEditing(UITextView& textView) override {
        editor_->textViewDidBeginEditing(textView);
    }
    void textViewDidChange(UITextView& textView) override { editor_->textViewDidChange(textView); }
    void textViewDidEndEditing(UITextView& textView) override {
        changesWhenEditingEnded = sharedContext->hasChanges();
        editor_->textViewDidEndEditing(textView);
    }

private:
    std::shared_ptr<DetailViewController> editor_;
};
} // namespace

TEST_F(EditorTest, DoneSavesFirstThenEndsEditing) {
    auto editor = openEditor(addNote(""));
    ASSERT_TRUE(editor);
    auto text = textView(*editor);
    ASSERT_TRUE(text->isFirstResponder());
    type(*editor, "kept");
    ASSERT_TRUE(sharedContext->hasChanges());

    auto spy = std::make_shared<EndEditingSpy>(editor);
    text->setDelegate(spy);
    editor->doneTapped();

    EXPECT_EQ(spy->changesWhenEditingEnded, std::optional<bool>(false));
    EXPECT_FALSE(sharedContext->hasChanges());
    EXPECT_FALSE(text->isFirstResponder());
    EXPECT_EQ(editor->navigationItem()->rightBarButtonItem(), editor->addButton());
}

// MARK: - Share

TEST_F(EditorTest, ShareWithEmptyTextPresentsNothing) {
    auto editor = openEditor(addNote(""));
    ASSERT_TRUE(editor);
    editor->shareTapped();
    EXPECT_FALSE(editor->presentedViewController());
}

TEST_F(EditorTest, ShareHandsOverExactlyTheTextAnchoredAtTheShareButton) {
    const NSString body = QStringLiteral("  Line one\nLine two — ünïcode 📝\n");
    auto editor = openEditor(addNote(body));
    ASSERT_TRUE(editor);
    editor->shareTapped();
    auto sheet = objc_cast<UIActivityViewController>(editor->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->activityItems(), std::vector<NSString>{body});
    ASSERT_TRUE(sheet->popoverPresentationController());
    EXPECT_EQ(sheet->popoverPresentationController()->barButtonItem(), editor->shareButton());
}
