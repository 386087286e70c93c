// Alerts over a window: a tap dismisses and then runs the handler; Escape chooses cancel.
#include "StyleProbe.h"
#include "WidgetTestSupport.h"

#include <UIKit/UIAlertController.h>
#include <UIKit/UIApplication.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class AlertTest : public ::testing::Test {
protected:
    std::shared_ptr<UIAlertController> deleteAlert() {
        auto alert = UIAlertController::alertControllerWithTitle(QStringLiteral("Delete Note?"),
                                                                 QStringLiteral("Groceries"),
                                                                 UIAlertControllerStyle::Alert);
        alert->addAction(UIAlertAction::actionWithTitle(
            QStringLiteral("Delete"), UIAlertActionStyle::Destructive, [this](auto action) {
                events.push_back(action->title());
                stillPresented.push_back(root->presentedViewController() != nullptr);
            }));
        alert->addAction(UIAlertAction::actionWithTitle(
            QStringLiteral("Cancel"), UIAlertActionStyle::Cancel,
            [this](auto action) { events.push_back(action->title()); }));
        return alert;
    }
    QPushButton* button(const std::shared_ptr<UIAlertController>& alert, const QString& name) {
        return buttonNamed<QPushButton>(alert->view()->widget(), name);
    }

    TestWindow shown;
    std::shared_ptr<UIViewController> root = shown.root;
    std::vector<QString> events;
    std::vector<bool> stillPresented;
};

TEST_F(AlertTest, ShowsTitleMessageAndActions) {
    auto alert = deleteAlert();
    EXPECT_EQ(alert->title(), "Delete Note?");
    EXPECT_EQ(alert->message(), "Groceries");
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->preferredStyle(), UIAlertControllerStyle::Alert);

    root->presentViewController(alert, true, {});
    MainQueue::advance(1);
    EXPECT_TRUE(alert->view()->widget()->isVisible());
    QPushButton* destructive = button(alert, QStringLiteral("Delete"));
    ASSERT_TRUE(destructive);
    ASSERT_TRUE(button(alert, QStringLiteral("Cancel")));
    const QColor red(255, 59, 48);
    EXPECT_GT(pixelsOfColour(destructive, red), 0) << "the destructive title is red";
    EXPECT_EQ(pixelsOfColour(button(alert, QStringLiteral("Cancel")), red), 0);
    EXPECT_TRUE(alert->view()->widget()->isAncestorOf(QApplication::focusWidget()))
        << "the alert takes the keyboard";
}

TEST_F(AlertTest, TitleAndMessageShowAsWritten) {
    auto alert = UIAlertController::alertControllerWithTitle(QStringLiteral("<b>Delete</b>"),
                                                             QStringLiteral("<i>a & b</i>"),
                                                             UIAlertControllerStyle::Alert);
    alert->loadView();
    QStringList shown;
    for (auto* label : alert->view()->widget()->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        shown << label->text();
    }
    EXPECT_EQ(shown, (QStringList{"<b>Delete</b>", "<i>a & b</i>"}));
}

TEST_F(AlertTest, ClickDismissesFirstAndThenRunsTheHandlerOnce) {
    auto alert = deleteAlert();
    root->presentViewController(alert, true, {});
    MainQueue::advance(1);

    QTest::mouseClick(button(alert, QStringLiteral("Delete")), Qt::LeftButton);
    EXPECT_FALSE(root->presentedViewController()) << "dismissed at the tap";
    alert->tapActionWithTitle(QStringLiteral("Delete"));
    MainQueue::advance(1);

    EXPECT_EQ(events, std::vector<QString>{"Delete"});
    EXPECT_EQ(stillPresented, std::vector<bool>{false});
}

TEST_F(AlertTest, EscapeChoosesTheCancelAction) {
    auto alert = deleteAlert();
    root->presentViewController(alert, true, {});
    MainQueue::advance(1);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    MainQueue::advance(1);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(events, std::vector<QString>{"Cancel"});
}

// Every alert draws its buttons with palettes the style has seen before, so that its cache of
// button faces does not grow with each alert shown.
TEST_F(AlertTest, ManyAlertsAddNoButtonFacesToTheStylesCache) {
    FacePaletteRecorder recorder;
    auto cycle = [this] {
        auto alert = deleteAlert();
        root->presentViewController(alert, true, {});
        MainQueue::advance(1);
        for (const char* name : {"Delete", "Cancel"}) {
            QPushButton* shown = button(alert, QString::fromLatin1(name));
            shown->grab();
            shown->setDown(true);
            shown->grab();
            shown->setDown(false);
        }
        QTest::mouseClick(button(alert, QStringLiteral("Delete")), Qt::LeftButton);
        MainQueue::advance(1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    cycle();
    const size_t palettes = recorder.palettes();
    ASSERT_GT(palettes, 0u);
    for (int i = 0; i < 10; ++i)
        cycle();
    EXPECT_EQ(recorder.palettes(), palettes);
}

TEST_F(AlertTest, EscapeWithoutACancelActionKeepsTheAlert) {
    auto alert = UIAlertController::alertControllerWithTitle(
        QStringLiteral("Set a Passcode first"), std::nullopt, UIAlertControllerStyle::Alert);
    alert->addAction(
        UIAlertAction::actionWithTitle(QStringLiteral("OK"), UIAlertActionStyle::Default));
    root->presentViewController(alert, true, {});
    MainQueue::advance(1);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    MainQueue::advance(1);
    EXPECT_EQ(root->presentedViewController(), alert);
    alert->tapActionWithTitle(QStringLiteral("OK"));
    EXPECT_FALSE(root->presentedViewController());
}

} // namespace
