// The lock when the passcode store cannot be read, and what the lock leaves reachable: a store
// that does not answer is never "no passcode", and behind the lock nothing of the notes can be
// seen, read or changed.
#include "LockDecisionSupport.h"

#include <Foundation/NSBundle.h>
#include <Security/Security.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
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
