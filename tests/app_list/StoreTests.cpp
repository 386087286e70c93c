// The note store's helpers: titles, new notes and saving.
#include "AppFixture.h"

#include "Resources/Resources.h"
#include "StoreRefusal.h"

#include <Foundation/NSBundle.h>
#include <Foundation/NSUserDefaults.h>
#include <Security/KeychainStore.h>

#include <QDir>
#include <QFile>

namespace {

using StoreTest = AppFixture;

struct TitleCase {
    const char* name;
    std::optional<NSString> body;
    NSString title;
};

TEST_F(StoreTest, NoteTitleIsTheBodyUpToTheFirstLineFeed) {
    const std::vector<TitleCase> cases = {
        {"absent body", std::nullopt, ""},
        {"empty body", QStringLiteral(""), ""},
        {"line feeds only", QStringLiteral("\n\n\n"), ""},
        {"begins with a line feed", QStringLiteral("\nsecond line"), ""},
        {"two lines", QStringLiteral("Groceries\nmilk, eggs"), QStringLiteral("Groceries")},
        {"no line feed, spaces kept", QStringLiteral("  padded  "), QStringLiteral("  padded  ")},
        {"carriage return stays", QStringLiteral("Windows line\r\nnext"),
         QStringLiteral("Windows line\r")},
        {"lone carriage return does not end it", QStringLiteral("a\rb"), QStringLiteral("a\rb")},
        {"line separator does not end it", QStringLiteral("a\u2028b"), QStringLiteral("a\u2028b")},
        {"next line does not end it", QStringLiteral("a\u0085b\nc"), QStringLiteral("a\u0085b")},
        {"long line", QString(5000, QLatin1Char('x')) + QStringLiteral("\ny"),
         QString(5000, QLatin1Char('x'))},
    };
    for (const auto& c : cases) {
        auto note = addNote(c.body);
        EXPECT_EQ(note->noteTitle(), c.title) << c.name;
    }
}

TEST_F(StoreTest, CreateNoteMakesAnEmptyPendingNote) {
    save();
    auto note = createNote();
    EXPECT_EQ(note->body(), QStringLiteral(""));
    ASSERT_TRUE(note->created().has_value());
    ASSERT_TRUE(note->modified().has_value());
    EXPECT_LE(*note->created(), *note->modified());
    EXPECT_DOUBLE_EQ(note->created()->timeIntervalSince1970(), testClock().now());
    EXPECT_TRUE(note->isInserted());
    EXPECT_TRUE(sharedContext->hasChanges());
    EXPECT_EQ(note->noteTitle(), QStringLiteral(""));
}

TEST_F(StoreTest, AnEmptyNoteIsStoredAtTheNextSavePointAndStaysEmptyNotAbsent) {
    createNote();
    saveContext();
    EXPECT_FALSE(sharedContext->hasChanges());

    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{QStringLiteral("")}));
}

TEST_F(StoreTest, AFailedSaveKeepsTheChangesTellsTheUserAndTheNextSaveStoresThem) {
    StoreRefusal refusal(storePath());
    auto note = addNote(QStringLiteral("Important thought"));

    ::testing::internal::CaptureStderr();
    saveContext();
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(diagnostics.find("Unresolved error "), std::string::npos) << diagnostics;
    EXPECT_TRUE(sharedContext->hasChanges());
    EXPECT_TRUE(note->isInserted());
    EXPECT_TRUE(storeNotice().contains(QStringLiteral("\u201CImportant thought\u201D")))
        << "the user is told which note: " << qPrintable(storeNotice());
    EXPECT_FALSE(objc_cast<UIAlertController>(window->topmostViewController()))
        << "without an alert that would take the keyboard";

    refusal.allow();
    saveContext();
    EXPECT_FALSE(sharedContext->hasChanges());
    EXPECT_EQ(storeNotice(), QString());
    EXPECT_EQ(storedBodies(),
              (std::vector<std::optional<NSString>>{QStringLiteral("Important thought")}));
}

TEST_F(StoreTest, AFailedIdleSaveIsReportedAndTheNextChangeSavesAgain) {
    StoreRefusal refusal(storePath());
    auto note = createNote();
    note->setBody(QStringLiteral("first draft"));

    ::testing::internal::CaptureStderr();
    MainQueue::advance(idleSaveDelay);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find("Unresolved error "), std::string::npos) << diagnostics;
    EXPECT_TRUE(note->isInserted());
    EXPECT_TRUE(storeNotice().contains(QStringLiteral("\u201Cfirst draft\u201D")))
        << "the user is told: " << qPrintable(storeNotice());

    refusal.allow();
    note->setBody(QStringLiteral("second draft"));
    MainQueue::advance(idleSaveDelay);
    EXPECT_FALSE(sharedContext->hasChanges());
    EXPECT_EQ(storedBodies(),
              (std::vector<std::optional<NSString>>{QStringLiteral("second draft")}));
}

TEST_F(StoreTest, SaveContextWithoutChangesDoesNotTouchTheStore) {
    StoreRefusal refusal(storePath());
    ::testing::internal::CaptureStderr();
    saveContext();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(objc_cast<UIAlertController>(window->topmostViewController()));
    EXPECT_EQ(storeNotice(), QString());
}

// The stop closes the store, which joins the store's own threads: a child forked from this
// threaded program has none of them to join, so each of these runs in a program of its own.
class StoreStopTest : public AppFixture {
protected:
    void SetUp() override {
        savedStyle_ = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        AppFixture::SetUp();
    }
    void TearDown() override {
        AppFixture::TearDown();
        GTEST_FLAG_SET(death_test_style, savedStyle_);
    }

private:
    std::string savedStyle_;
};

// A failed fetch of the list, like any other stop, ends the program with what the user wrote
// saved, or in a recovery file when the store refuses it.
TEST_F(StoreStopTest, StoppingTheProgramFirstSavesWhatIsPending) {
    addNote(QStringLiteral("written before the stop"));
    EXPECT_EXIT(fatalError(QStringLiteral("the list cannot be fetched")),
                ::testing::ExitedWithCode(1), "Fatal error: the list cannot be fetched");
    EXPECT_EQ(storedBodies(),
              (std::vector<std::optional<NSString>>{QStringLiteral("written before the stop")}));
}

TEST_F(StoreStopTest, StoppingTheProgramWithTheStoreRefusingKeepsARecoveryFile) {
    StoreRefusal refusal(storePath());
    addNote(QStringLiteral("written before the stop"));
    EXPECT_EXIT(fatalError(QStringLiteral("the list cannot be fetched")),
                ::testing::ExitedWithCode(1), "their text is in");
    const std::vector<NSString> files = recoveryFiles();
    ASSERT_EQ(files.size(), 1u);
    QFile file(files.front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("written before the stop"));
}

// Earlier versions left the notes, the preferences and the passcode under these names; a version
// that named any of them otherwise would start empty beside what the user has.
TEST_F(StoreTest, EverythingStoredKeepsTheNamesEarlierVersionsGaveIt) {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    addNote(QStringLiteral("kept"));
    save();
    NSUserDefaults::standardUserDefaults().setIntegerForKey(5, QStringLiteral("passcodeTime"));
    ASSERT_TRUE(storePasscode(QStringLiteral("1234")));

    EXPECT_EQ(storePath(), data + QStringLiteral("/Jotta/Jotta.sqlite"));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/Jotta/Jotta.sqlite")));
    EXPECT_TRUE(QFile::exists(config + QStringLiteral("/Jotta/preferences.json")));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/Jotta/keychain/items.json")));
    // The passcode item's service, and the desktop entry and icon the window is matched with.
    EXPECT_EQ(NSBundle::mainBundle().bundleIdentifier(), QStringLiteral("app.jotta.Jotta"));
    // Stored with every item in the desktop's keyring.
    EXPECT_EQ(secretServiceSchemaName(NSBundle::mainBundle().bundleIdentifier()),
              QStringLiteral("app.jotta.GenericPassword"));
}

TEST(StoreDeathTest, AStoreThatCannotBeLoadedStopsTheLaunchAndIsLeftAsItWas) {
    JottaRegisterResources();
    const QString dir = NSBundle::mainBundle().dataDirectory();
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/Jotta.sqlite");
    const QByteArray garbage(4096, 'x');
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }

    EXPECT_EXIT(AppDelegate().persistentContainer(), ::testing::ExitedWithCode(1),
                "Unresolved error ");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), garbage);
}

} // namespace
