// The share sheet sends exactly the text it is given: to the clipboard, to a UTF-8 file, or
// into a new e-mail.
#include "WidgetTestSupport.h"

#include <UIKit/UIAlertController.h>
#include <UIKit/UIApplication.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

const QString kText = QStringLiteral("Groceries & more: café, 2+2 #1 ✓\r\nsecond line\n");

TEST(ShareSheet, CopyPutsExactlyTheTextOnTheClipboard) {
    auto sheet = UIActivityViewController::initWithActivityItems({kText}, nullptr);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    sheet->copyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kText);
}

TEST(ShareSheet, SaveWritesExactlyTheUtf8Bytes) {
    auto sheet = UIActivityViewController::initWithActivityItems({kText}, nullptr);
    const QString path = QDir::home().filePath(QStringLiteral("shared.txt"));
    ASSERT_TRUE(sheet->saveToFile(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kText.toUtf8());

    EXPECT_FALSE(
        sheet->saveToFile(QDir::home().filePath(QStringLiteral("no such folder/shared.txt"))));
}

TEST(ShareSheet, EmailCarriesTheTextAsTheBody) {
    QUrl opened;
    UIApplication::sharedApplication().urlOpener = [&](const QUrl& url) {
        opened = url;
        return true;
    };
    auto sheet = UIActivityViewController::initWithActivityItems({kText}, nullptr);
    sheet->composeEmail();
    UIApplication::sharedApplication().urlOpener = nullptr;

    EXPECT_EQ(opened.scheme(), "mailto");
    EXPECT_EQ(QUrlQuery(opened).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), kText);
}

class PresentedShareSheet : public ::testing::Test {
protected:
    void SetUp() override {
        bar = new QToolBar(root->view()->widget());
        bar->addAction(shareItem->qAction());
        bar->setGeometry(0, 560, 800, 40);
        bar->show();
        QApplication::processEvents();
        sheet->popoverPresentationController()->setBarButtonItem(shareItem);
        root->presentViewController(sheet, true, {});
        MainQueue::advance(1);
        QApplication::processEvents();
    }
    QWidget* panel() const { return sheet->view()->widget(); }
    void choose(const QString& activity) {
        auto* button = buttonNamed<QPushButton>(panel(), activity);
        ASSERT_TRUE(button) << activity.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        MainQueue::advance(1);
    }

    TestWindow shown;
    std::shared_ptr<UIViewController> root = shown.root;
    std::shared_ptr<UIBarButtonItem> shareItem =
        UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Action);
    std::shared_ptr<UIActivityViewController> sheet =
        UIActivityViewController::initWithActivityItems({kText}, nullptr);
    QToolBar* bar = nullptr;
};

template <typename T> T* visibleTopLevel() {
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible()) return found;
    return nullptr;
}

TEST_F(PresentedShareSheet, OpensAboveItsBarItem) {
    ASSERT_TRUE(panel()->isVisible());
    QWidget* button = bar->widgetForAction(shareItem->qAction());
    const QRect anchor(button->mapTo(shown.window->widget(), QPoint(0, 0)), button->size());
    const QRect at(panel()->mapTo(shown.window->widget(), QPoint(0, 0)), panel()->size());
    EXPECT_LE(at.bottom(), anchor.top());
    EXPECT_LE(std::abs(at.center().x() - anchor.center().x()), std::max(2, at.width() / 2));
}

TEST_F(PresentedShareSheet, CopyClosesTheSheet) {
    choose(QStringLiteral("Copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kText);
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(PresentedShareSheet, ReturnCopiesAndEscapeClosesWithNothingDone) {
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    MainQueue::advance(1);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    root->presentViewController(sheet, true, {});
    MainQueue::advance(1);
    EXPECT_EQ(QApplication::focusWidget(), buttonNamed<QPushButton>(panel(), "Copy"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    MainQueue::advance(1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kText);
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(PresentedShareSheet, SaveAsksForANameWithoutBlockingThenWritesThere) {
    choose(QStringLiteral("Save as Text File…"));
    EXPECT_FALSE(root->presentedViewController());
    auto* dialog = visibleTopLevel<QFileDialog>();
    ASSERT_TRUE(dialog) << "the dialog is open while the event loop goes on";

    const QString path = QDir::home().filePath(QStringLiteral("chosen.txt"));
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept(); // what the Save button does
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kText.toUtf8());
}

TEST_F(PresentedShareSheet, SaveStartsInTheDocumentsFolderOrElseHome) {
    // The program is started from a folder of its own, as a launcher or a terminal might.
    const QString started = QDir::currentPath();
    QDir::home().mkpath(QStringLiteral("elsewhere"));
    QDir::setCurrent(QDir::home().filePath(QStringLiteral("elsewhere")));
    for (const bool hasDocuments : {false, true}) {
        if (hasDocuments) QDir::home().mkpath(QStringLiteral("Documents"));
        if (!root->presentedViewController()) {
            root->presentViewController(sheet, true, {});
            MainQueue::advance(1);
        }
        choose(QStringLiteral("Save as Text File…"));
        auto* dialog = visibleTopLevel<QFileDialog>();
        ASSERT_TRUE(dialog);
        const QString expected =
            hasDocuments ? QDir::home().filePath(QStringLiteral("Documents")) : QDir::homePath();
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), expected.toStdString())
            << (hasDocuments ? "with" : "without") << " a documents folder";
        dialog->reject();
        QApplication::processEvents();
    }
    QDir::setCurrent(started);
}

TEST_F(PresentedShareSheet, EmailTellsTheUserOnlyWhenNoMailProgramTakesIt) {
    for (const bool handled : {true, false}) {
        UIApplication::sharedApplication().urlOpener = [handled](const QUrl&) { return handled; };
        if (!root->presentedViewController()) {
            root->presentViewController(sheet, true, {});
            MainQueue::advance(1);
        }
        choose(QStringLiteral("E-mail"));
        MainQueue::drain();
        UIApplication::sharedApplication().urlOpener = nullptr;
        EXPECT_FALSE(root->presentedViewController());

        auto* box = visibleTopLevel<QMessageBox>();
        if (handled) {
            EXPECT_FALSE(box) << "a mail program took the message";
            continue;
        }
        ASSERT_TRUE(box) << "the failure is not silent";
        EXPECT_TRUE(box->text().contains(QStringLiteral("e-mail"))) << box->text().toStdString();
        EXPECT_EQ(box->parentWidget(), shown.window->widget()) << "shown over the notes' window";
        box->accept();
        QApplication::processEvents();
    }
}

} // namespace
