// The lock when the passcode store cannot be read, and what the lock leaves reachable: a store
// that does not answer is never "no passcode", and behind the lock nothing of the notes can be
// seen, read or changed.
#include "LockDecisionSupport.h"

#include "DetailViewController.h"

#include <Foundation/NSBundle.h>
#include <Security/Security.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const NSString unavailable = QStringLiteral("Passcode store unavailable");

QByteArray itemsFile(const QByteArray& passcodeData) {
    return "{\"items\": [{\"service\": \"app.jotta.Jotta\", \"account\": \"passcode\", "
           "\"data\": \"" +
           passcodeData.toBase64() + "\"}]}";
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// What may be found at the keychain file's path instead of a file the store can trust.
struct Damage {
    const char* name;
    void (*make)(const QString& path, const QString& elsewhere);
};

const Damage damages[] = {
    {"CutShort",
     [](const QString& path, const QString&) { writeFile(path, itemsFile("1234").left(30)); }},
    {"DataNotBase64",
     [](const QString& path, const QString&) {
         writeFile(path, "{\"items\": [{\"service\": \"app.jotta.Jotta\", \"account\": "
                         "\"passcode\", \"data\": \"*not base64*\"}]}");
     }},
    {"PasscodeNotUtf8",
     [](const QString& path, const QString&) {
         writeFile(path, itemsFile(QByteArray("\xff\xfe\xfd\xfc", 4)));
     }},
    {"Fifo",
     [](const QString& path, const QString&) {
         QDir().mkpath(QFileInfo(path).absolutePath());
         ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
     }},
    // Another user's file holding a passcode the intruder knows.
    {"SymbolicLink",
     [](const QString& path, const QString& elsewhere) {
         writeFile(elsewhere, itemsFile("9999"));
         QDir().mkpath(QFileInfo(path).absolutePath());
         ASSERT_TRUE(QFile::link(elsewhere, path));
     }},
    {"OwnedByAnotherUser",
     [](const QString& path, const QString&) {
         writeFile(path, itemsFile("9999"));
         if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
         ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
     }},
};

class DamagedStoreTest : public LockedAppTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStoreTest, BringsUpTheLockThatSaysSoAndOpensToNoCode) {
    const QString path = SecKeychainFilePath();
    QTemporaryDir elsewhere;
    GetParam().make(path, elsewhere.filePath(QStringLiteral("items.json")));
    if (IsSkipped()) return;
    QFileInfo before(path);
    const QByteArray bytesBefore = before.isFile() ? [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }() : QByteArray();

    // An installation whose passcode has long been in the keychain.
    NSUserDefaults::standardUserDefaults().setBoolForKey(true,
                                                         QStringLiteral("passcodeInKeychain"));
    launchWithPasscode(std::nullopt);
    auto lock = master()->locker;
    ASSERT_TRUE(lock) << "a store that cannot be read opened the notes";
    EXPECT_EQ(window->topmostViewController(), lock);
    EXPECT_EQ(statusText(*lock), unavailable);
    EXPECT_FALSE(master()->view()->widget()->isVisible());

    for (const char* code : {"9999", "1234", "0000"}) {
        enterCode(*lock, code);
        MainQueue::advance(UIViewController::animationDuration);
        EXPECT_EQ(master()->locker, lock) << code;
        EXPECT_EQ(statusText(*lock), unavailable);
    }
    // Kept as it was found, for the user to look at or remove.
    if (!bytesBefore.isEmpty()) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytesBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(KeychainFile, DamagedStoreTest, ::testing::ValuesIn(damages),
                         [](const auto& info) { return std::string(info.param.name); });

using LockFailsClosedTest = LockedAppTest;

TEST_F(LockFailsClosedTest, ACodeIsCheckedAgainstTheStoreOnceItCanBeReadAgain) {
    writeFile(SecKeychainFilePath(), "{ damaged");
    launchWithPasscode(std::nullopt);
    auto lock = master()->locker;
    ASSERT_TRUE(lock);

    writeFile(SecKeychainFilePath(), itemsFile("1234"));
    enterCode(*lock, "4321");
    EXPECT_EQ(statusText(*lock), "Incorrect Passcode");
    EXPECT_EQ(master()->locker, lock);
    unlockWith(QStringLiteral("1234"));
}

TEST_F(LockFailsClosedTest, AStoreFoundWithoutAnItemAfterwardsHasNothingToGuard) {
    writeFile(SecKeychainFilePath(), "{ damaged");
    launchWithPasscode(std::nullopt);
    ASSERT_TRUE(master()->locker);
    ASSERT_TRUE(QFile::remove(SecKeychainFilePath()));
    unlockWith(QStringLiteral("0000"));
}

TEST_F(LockFailsClosedTest, LooseModesAreNarrowedWithANote) {
    storePasscode(QStringLiteral("1234"));
    const QString path = SecKeychainFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    ::chmod(QFile::encodeName(path).constData(), 0644);
    ::chmod(QFile::encodeName(folder).constData(), 0755);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(storedPasscode(), "1234");
    const std::string err = ::testing::internal::GetCapturedStderr();
    struct stat file {
    }, dir{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &dir), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
    EXPECT_NE(err.find("0644"), std::string::npos) << err;
    EXPECT_NE(err.find("0755"), std::string::npos) << err;
    EXPECT_EQ(err.find("1234"), std::string::npos);
}

// Every text an accessibility client can read from the interface and its descendants.
void collectAccessibleTexts(QAccessibleInterface* node, QStringList& texts, int depth = 0) {
    if (!node || depth > 64) return;
    texts << node->text(QAccessible::Name) << node->text(QAccessible::Value)
          << node->text(QAccessible::Description);
    if (auto* text = node->textInterface()) texts << text->text(0, text->characterCount());
    for (int i = 0; i < node->childCount(); ++i)
        collectAccessibleTexts(node->child(i), texts, depth + 1);
}

TEST_F(LockFailsClosedTest, BehindTheLockNoNoteCanBeSeenReadOrReached) {
    launchWithPasscode(std::nullopt);
    addNotesNewestFirst({QStringLiteral("Bank PIN 4417\nkept here"), QStringLiteral("Diary")});
    master()->performSegueWithIdentifier(
        QStringLiteral("showDetail"), (*master()->fetchedResultsController()->fetchedObjects())[0]);
    MainQueue::advance(UIViewController::animationDuration);
    // A dialog of its own, as the share sheet's file chooser opens.
    auto* dialog = new QDialog(window->widget());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    ASSERT_TRUE(dialog->isVisible());
    QPointer<QDialog> watched(dialog);

    ASSERT_TRUE(storePasscode(QStringLiteral("1234")));
    reactivate();
    ASSERT_TRUE(master()->locker);

    QWidget* notes = window->rootViewController()->view()->widget();
    EXPECT_FALSE(notes->isVisible()) << "the notes stay in the window's life behind the lock";
    QStringList texts;
    collectAccessibleTexts(QAccessible::queryAccessibleInterface(window->widget()), texts);
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains("4417")) << text.toStdString();
        EXPECT_FALSE(text.contains("Diary")) << text.toStdString();
    }
    EXPECT_TRUE(!watched || !watched->isVisible()) << "the dialog stays usable beside the lock";

    unlockWith(QStringLiteral("1234"));
    EXPECT_TRUE(notes->isVisible());
}

// A client of the window from before the lock: it has walked every widget (parentless ones
// too, such as the cells the list keeps for reuse) and holds each object's id, as a screen
// reader holds object paths; ids are handed out in sequence, so any id can also be guessed.
struct HeldClient {
    std::vector<QAccessible::Id> ids;
    QAccessible::Id editor = 0;

    void walk(QWidget* editorWidget) {
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* node = QAccessible::queryAccessibleInterface(widget)) {
                ids.push_back(QAccessible::uniqueId(node));
                if (widget == editorWidget) editor = ids.back();
                for (int i = 0; i < node->childCount(); ++i)
                    if (auto* child = node->child(i)) ids.push_back(QAccessible::uniqueId(child));
            }
    }

    // Every text of every object whose id lies in the range handed out so far, and a little
    // beyond.
    QStringList readAll() const {
        QStringList texts;
        const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
        for (QAccessible::Id id = *low; id <= *high + 2000; ++id)
            if (auto* node = QAccessible::accessibleInterface(id)) {
                texts << node->text(QAccessible::Name) << node->text(QAccessible::Value);
                if (auto* text = node->textInterface())
                    texts << text->text(0, text->characterCount());
            }
        return texts;
    }
};

TEST_F(LockFailsClosedTest, WhileLockedNoClientReadsOrChangesANote) {
    launchWithPasscode(std::nullopt);
    const auto notes = addNotesNewestFirst(
        {QStringLiteral("Bank PIN 4417\nkept here"), QStringLiteral("Diary of 2026")});
    for (int i = 0; i < 100; ++i)
        addNote(QStringLiteral("Filler %1").arg(i), NSDate(1000.0 - i));
    saveContext();
    MainQueue::drain();
    window->widget()->show();
    master()->performSegueWithIdentifier(QStringLiteral("showDetail"), notes[0]);
    MainQueue::advance(UIViewController::animationDuration);
    QApplication::processEvents();
    auto editor = currentDetail->bodyTextView.lock();
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->text(), "Bank PIN 4417\nkept here");
    // Rows scrolled past leave their cells for reuse.
    QAbstractItemView* list = table()->itemView();
    for (const bool bottom : {true, false}) {
        if (bottom)
            list->scrollToBottom();
        else
            list->scrollToTop();
        list->viewport()->repaint();
        QApplication::processEvents();
    }

    HeldClient client;
    client.walk(editor->widget());
    ASSERT_NE(client.editor, 0u);
    const QString before = client.readAll().join('\n');
    ASSERT_TRUE(before.contains("Diary of 2026")) << "the client reads the notes before the lock";
    ASSERT_TRUE(before.contains("Filler 0")) << "the client reads the rows on screen";

    ASSERT_TRUE(storePasscode(QStringLiteral("1234")));
    reactivate();
    ASSERT_TRUE(master()->locker);
    for (const QString& text : client.readAll()) {
        EXPECT_FALSE(text.contains("4417")) << text.toStdString();
        EXPECT_FALSE(text.contains("Diary")) << text.toStdString();
        EXPECT_FALSE(text.contains("Filler")) << text.toStdString();
    }
    // The editor's object, held from before, takes no change to the note.
    if (auto* held = QAccessible::accessibleInterface(client.editor)) {
        held->setText(QAccessible::Value, QStringLiteral("overwritten"));
        if (auto* editable = held->editableTextInterface())
            editable->insertText(0, QStringLiteral("overwritten"));
    }
    MainQueue::advance(idleSaveDelay + 1);

    unlockWith(QStringLiteral("1234"));
    EXPECT_EQ(editor->text(), "Bank PIN 4417\nkept here");
    EXPECT_EQ(notes[0]->body(), "Bank PIN 4417\nkept here");
    EXPECT_TRUE(editor->isUserInteractionEnabled());
    QApplication::processEvents();
    HeldClient after;
    after.walk(editor->widget());
    EXPECT_TRUE(after.readAll().join('\n').contains("Diary of 2026")) << "the list is back";
    EXPECT_EQ(table()->indexPathForSelectedRow(), (NSIndexPath{0, 0})) << "the note shown";
}

// The list's question before a delete names the note. It stays open behind the lock, as the
// editor and the list keep their place, but holds the name only before and after.
TEST_F(LockFailsClosedTest, ADeleteQuestionOpenBehindTheLockNamesNoNote) {
    launchWithPasscode(std::nullopt);
    const auto notes = addNotesNewestFirst({QStringLiteral("Bank PIN 4417\nkept here")});
    window->widget()->show();
    table()->userCommitDelete({0, 0});
    MainQueue::advance(UIViewController::animationDuration);
    auto alert = objc_cast<UIAlertController>(master()->presentedViewController());
    ASSERT_TRUE(alert);
    ASSERT_EQ(alert->message(), "Bank PIN 4417");
    HeldClient client;
    client.walk(nullptr);
    ASSERT_TRUE(client.readAll().join('\n').contains("4417")) << "the client reads the question";

    ASSERT_TRUE(storePasscode(QStringLiteral("1234")));
    reactivate();
    ASSERT_TRUE(master()->locker);
    EXPECT_EQ(master()->presentedViewController(), alert) << "the question stays open";
    EXPECT_FALSE(alert->message().value_or(NSString()).contains("4417"));
    for (const QString& text : client.readAll())
        EXPECT_FALSE(text.contains("4417")) << text.toStdString();
    for (QLabel* label : alert->view()->widget()->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains("4417")) << label->text().toStdString();

    unlockWith(QStringLiteral("1234"));
    EXPECT_EQ(alert->message(), "Bank PIN 4417");
    QStringList shown;
    for (QLabel* label : alert->view()->widget()->findChildren<QLabel*>())
        if (label->isVisible()) shown << label->text();
    EXPECT_TRUE(shown.contains("Bank PIN 4417")) << shown.join('|').toStdString();
    alert->tapActionWithTitle(QStringLiteral("Delete"));
    MainQueue::advance(UIViewController::animationDuration);
    EXPECT_TRUE(notes[0]->isDeleted());
}

} // namespace

namespace {

// Records, from the first show on, which widgets paint: whether any of the notes' widgets has
// painted, and whether it did before the lock screen first painted.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(std::function<bool(QWidget*)> isNotes) : isNotes_(std::move(isNotes)) {
        qApp->installEventFilter(this);
    }
    ~PaintRecorder() override { qApp->removeEventFilter(this); }

    std::function<QWidget*()> lockView;
    int notesPaints = 0;
    int notesPaintsBeforeLock = 0;
    int lockPaints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        QWidget* lock = lockView ? lockView() : nullptr;
        if (lock && (widget == lock || lock->isAncestorOf(widget))) ++lockPaints;
        if (isNotes_(widget)) {
            ++notesPaints;
            if (lockPaints == 0) ++notesPaintsBeforeLock;
        }
        return false;
    }

private:
    std::function<bool(QWidget*)> isNotes_;
};

class LockPaintTest : public LockedAppTest {
protected:
    void SetUp() override {
        LockedAppTest::SetUp();
        // Notes in the store before the launch, as a person's notes are.
        launch();
        addNotesNewestFirst({QStringLiteral("Bank PIN 4417"), QStringLiteral("Diary")});
        AppFixture::TearDown();
    }
    void TearDown() override { LockedAppTest::TearDown(); }
};

TEST_F(LockPaintTest, NothingOfTheNotesIsPaintedBeforeOrBehindTheLock) {
    storePasscode(QStringLiteral("1234"));
    std::shared_ptr<UIWindow> shown;
    PaintRecorder paints([&shown](QWidget* widget) {
        if (!shown || !shown->rootViewController()) return false;
        QWidget* notes = shown->rootViewController()->view()->widget();
        return widget == notes || notes->isAncestorOf(widget);
    });
    paints.lockView = [this]() -> QWidget* {
        return master() && master()->locker ? master()->locker->view()->widget() : nullptr;
    };
    launch();
    shown = window;
    MainQueue::drain();
    for (int turn = 0; turn < 5; ++turn) {
        window->widget()->repaint();
        QApplication::processEvents();
    }
    ASSERT_TRUE(master()->locker);
    EXPECT_GT(paints.lockPaints, 0) << "the lock never painted";
    EXPECT_EQ(paints.notesPaintsBeforeLock, 0);
    EXPECT_EQ(paints.notesPaints, 0) << "the notes painted behind the lock";

    unlockWith(QStringLiteral("1234"));
    window->widget()->repaint();
    QApplication::processEvents();
    EXPECT_GT(paints.notesPaints, 0) << "the recorder sees the notes once they are open";
}

} // namespace
