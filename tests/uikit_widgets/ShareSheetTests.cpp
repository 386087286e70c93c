// The share sheet sends exactly the text it is given: to the clipboard, to a UTF-8 file, or
// into a new e-mail.
#include "WidgetTestSupport.h"

#include <UIKit/UIAlertController.h>
#include <UIKit/UIApplication.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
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

    EXPECT_FALSE(sheet->saveToFile(QDir::home().filePath(QStringLiteral("no such folder/shared.txt"))));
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

TEST(ShareSheet, PresentedAtItsBarItemCopyClosesTheSheet) {
    auto window = std::make_shared<UIWindow>();
    auto root = std::make_shared<UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    window->widget()->resize(800, 600);
    auto shareItem = UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Action);
    auto* bar = new QToolBar(root->view()->widget());
    bar->addAction(shareItem->qAction());
    bar->setGeometry(0, 560, 800, 40);
    bar->show();
    QApplication::processEvents();

    auto sheet = UIActivityViewController::initWithActivityItems({kText}, nullptr);
    sheet->popoverPresentationController()->setBarButtonItem(shareItem);
    root->presentViewController(sheet, true, {});
    MainQueue::advance(1);
    QApplication::processEvents();

    QWidget* panel = sheet->view()->widget();
    ASSERT_TRUE(panel->isVisible());
    const QRect anchor(bar->widgetForAction(shareItem->qAction())->mapTo(window->widget(), QPoint(0, 0)),
                       bar->widgetForAction(shareItem->qAction())->size());
    const QRect shown(panel->mapTo(window->widget(), QPoint(0, 0)), panel->size());
    EXPECT_LE(shown.bottom(), anchor.top()) << "the sheet opens above the item";
    EXPECT_LE(std::abs(shown.center().x() - anchor.center().x()), std::max(2, shown.width() / 2));

    QPushButton* copy = nullptr;
    for (auto* b : panel->findChildren<QPushButton*>())
        if (b->accessibleName() == "Copy") copy = b;
    ASSERT_TRUE(copy);
    QTest::mouseClick(copy, Qt::LeftButton);
    MainQueue::advance(1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kText);
    EXPECT_FALSE(root->presentedViewController());
    window->widget()->hide();
}

} // namespace
