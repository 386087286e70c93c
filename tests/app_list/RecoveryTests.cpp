// The text a run could not save comes back as notes at the next start, and its file goes only
// once the store holds them; the start stays usable and tells, without an alert.
#include "AppFixture.h"
#include "DetailViewController.h"
#include "PasscodeViewController.h"
#include "StoreRefusal.h"

#include <Foundation/NSBundle.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

const QString header = QStringLiteral("Jotta could not save these notes to its store on 1/1/26, "
                                      "12:00. Each note's whole text follows the line that names "
                                      "it.\n");

QString counted(const QString& body) {
    return QStringLiteral("\n===== Note made 1/1/26, 11:00, changed 1/1/26, 11:59 (%1 characters) "
                          "=====\n%2\n")
        .arg(body.size())
        .arg(body);
}
QString uncounted(const QString& body) {
    return QStringLiteral("\n===== Note made 1/1/26, 11:00, changed 1/1/26, 11:59 =====\n%1\n")
        .arg(body);
}

TEST(RecoveryText, GivesBackEachNoteWhole) {
    const QString markerInside =
        QStringLiteral("before\n\n===== Note made 1/1/26, 11:00, changed 1/1/26, 11:59 (3 "
                       "characters) =====\nafter");
    struct Case {
        const char* name;
        QString text;
        std::vector<NSString> notes;
    };
    const std::vector<Case> cases = {
        {"two counted notes",
         header + counted("first\nline") + counted("second"),
         {"first\nline", "second"}},
        {"empty and blank-line texts",
         header + counted("") + counted("\n\n") + counted("x\n"),
         {"", "\n\n", "x\n"}},
        {"a text holding a marker line",
         header + counted(markerInside) + counted("next"),
         {markerInside, "next"}},
        {"carriage returns and emoji", header + counted("a\r\nb 🍮"), {"a\r\nb 🍮"}},
        {"an earlier version's file",
         header + uncounted("one\ntwo") + uncounted("three"),
         {"one\ntwo", "three"}},
        {"a count the user's edit made wrong",
         header + counted("short").replace("(5 characters)", "(50 characters)") + counted("next"),
         {"short", "next"}},
        {"a text the user edited after its count",
         header + counted("grown").replace("grown\n", "grown by hand\n") + counted("next"),
         {"grown by hand", "next"}},
        {"no markers at all: one note",
         QStringLiteral("my own notes\nkept by hand\n"),
         {"my own notes\nkept by hand\n"}},
        {"an empty file", QString(), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(notesInRecoveryText(c.text), c.notes) << c.name;
}

// MARK: - Written at a failed last save, read at the next start

using RecoveryWriteTest = AppFixture;

TEST_F(RecoveryWriteTest, WhatTheWriterKeepsTheReaderGivesBackCharacterForCharacter) {
    const std::vector<NSString> bodies = {
        QStringLiteral("Plain"),
        QStringLiteral(""),
        QStringLiteral("Ends with a line feed\n"),
        QStringLiteral("\n\nBegins with blank lines"),
        QStringLiteral("Holds a marker\n\n===== Note made 1/1/26, 11:00, changed 1/1/26, 11:59 "
                       "=====\nand goes on"),
        QStringLiteral("Crème brûlée\r\n🍮 ✓"),
    };
    StoreRefusal refusal(storePath());
    for (const auto& body : bodies)
        addNote(body);
    ::testing::internal::CaptureStderr();
    const auto path = writeRecoveryFile();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(path);

    std::vector<NSString> read = notesInRecoveryText(readAll(*path));
    std::vector<NSString> expected = bodies;
    std::sort(read.begin(), read.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read, expected);
}

class RecoveredLaunchTest : public AppFixture {
protected:
    void SetUp() override {}
    void TearDown() override {
        forgetNotices();
        if (delegate) AppFixture::TearDown();
    }
    size_t alertsShown() const {
        size_t alerts = 0;
        for (const auto& controller : window->presentedViewControllers())
            if (objc_cast<UIAlertController>(controller)) ++alerts;
        return alerts;
    }
    // Ends what an earlier test of this process left to tell.
    static void forgetNotices() { dismissStoreNotice(); }
    QString dataFile() const {
        return NSBundle::mainBundle().dataDirectory() +
               QStringLiteral("/Jotta-recovered-20260101-120000.txt");
    }
    QString runtimeFile() const {
        return qEnvironmentVariable("XDG_RUNTIME_DIR") +
               QStringLiteral("/Jotta-recovered-20260101-120500.txt");
    }
};

TEST_F(RecoveredLaunchTest, TheTextComesBackAsNotesAndTheFilesGo) {
    writeFile(dataFile(), header + counted("Lost idea\nmore") + counted("Second"));
    writeFile(runtimeFile(), QStringLiteral("written by hand"));
    forgetNotices();
    launch();
    drainMainQueue();

    auto stored = storedBodies();
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::optional<NSString>>{"Lost idea\nmore", "Second",
                                                            "written by hand"}));
    EXPECT_FALSE(QFile::exists(dataFile()));
    EXPECT_FALSE(QFile::exists(runtimeFile()));
    EXPECT_FALSE(sharedContext->hasChanges());
    EXPECT_EQ(rowTitles().size(), 3u) << "the list shows them from its first look";
    EXPECT_EQ(alertsShown(), 0u) << "the window stays usable";
    for (QWidget* shown : QApplication::topLevelWidgets())
        if (shown->isVisible()) EXPECT_EQ(shown, window->widget()) << "no window of its own";
    EXPECT_TRUE(storeNotice().contains(QStringLiteral("3 notes"))) << qPrintable(storeNotice());
    auto editor = currentDetail;
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->noticeBar.lock()->isHidden());
    EXPECT_EQ(editor->noticeLabel.lock()->text(), storeNotice());

    // Told once: the next start has nothing to bring back or tell.
    AppFixture::TearDown();
    forgetNotices();
    launch();
    EXPECT_EQ(storeNotice(), QString());
    EXPECT_EQ(storedBodies().size(), 3u);
}

TEST_F(RecoveredLaunchTest, WithAPasscodeTheLockComesFirstAndNoAlertGoesOverIt) {
    storePasscode(QStringLiteral("1234"));
    writeFile(dataFile(), header + counted("Private text"));
    forgetNotices();
    launch();
    drainMainQueue();
    ASSERT_TRUE(QTest::qWaitFor([this] { return master() && master()->locker; }, 5000));

    EXPECT_EQ(window->topmostViewController().get(), master()->locker.get());
    EXPECT_EQ(alertsShown(), 0u);
    EXPECT_FALSE(storeNotice().contains(QStringLiteral("Private text")))
        << "the notice names no note's text";
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{"Private text"}));
}

TEST_F(RecoveredLaunchTest, AStoreThatRefusesKeepsTheFileForTheNextStart) {
    launch(); // makes the store, so that it can be made to refuse
    AppFixture::TearDown();
    StoreRefusal refusal(storePath());
    const QString text = header + counted("Not yet back");
    writeFile(dataFile(), text);
    forgetNotices();

    ::testing::internal::CaptureStderr();
    launch();
    ::testing::internal::GetCapturedStderr();
    drainMainQueue();

    EXPECT_EQ(readAll(dataFile()), text) << "left as it was";
    EXPECT_FALSE(sharedContext->hasChanges()) << "nothing waits to be saved twice";
    EXPECT_TRUE(rowTitles().empty());
    EXPECT_TRUE(storeNotice().contains(dataFile())) << qPrintable(storeNotice());
    EXPECT_EQ(alertsShown(), 0u);

    refusal.allow();
    AppFixture::TearDown();
    forgetNotices();
    launch();
    EXPECT_EQ(storedBodies(), (std::vector<std::optional<NSString>>{"Not yet back"}));
    EXPECT_FALSE(QFile::exists(dataFile()));
}

} // namespace
