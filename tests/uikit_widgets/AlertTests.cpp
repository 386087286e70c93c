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

// Every alert the application shows, by the shape of its actions: Escape is its cancel and
// Return its default, and the default is the button that has the keyboard when it opens.
struct AlertKeysCase {
    const char* name;
    std::vector<std::pair<QString, UIAlertActionStyle>> actions;
    QString escapeChooses; // empty: Escape leaves the alert up
    QString returnChooses;
};

void PrintTo(const AlertKeysCase& c, std::ostream* os) {
    *os << c.name;
}

class AlertKeys : public AlertTest, public ::testing::WithParamInterface<AlertKeysCase> {
protected:
    std::shared_ptr<UIAlertController> present() {
        auto alert = UIAlertController::alertControllerWithTitle(
            QString::fromLatin1(GetParam().name), std::nullopt, UIAlertControllerStyle::Alert);
        for (const auto& [title, style] : GetParam().actions)
            alert->addAction(UIAlertAction::actionWithTitle(
                title, style, [this](auto action) { events.push_back(action->title()); }));
        root->presentViewController(alert, true, {});
        MainQueue::advance(1);
        return alert;
    }
    std::vector<QString> expected(const QString& title) {
        return title.isEmpty() ? std::vector<QString>{} : std::vector<QString>{title};
    }
};

TEST_P(AlertKeys, EscapeIsTheCancelAndReturnTheDefault) {
    const auto& c = GetParam();
    auto alert = present();
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->text(), c.returnChooses) << "the default has the keyboard";
    EXPECT_TRUE(focused->isDefault()) << "and is drawn as the default";

    QTest::keyClick(focused, Qt::Key_Escape);
    MainQueue::advance(1);
    EXPECT_EQ(events, expected(c.escapeChooses));
    EXPECT_EQ(root->presentedViewController() == alert, c.escapeChooses.isEmpty());
    if (root->presentedViewController()) alert->tapAction(alert->actions().front());
    MainQueue::advance(1);

    events.clear();
    alert = present();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    MainQueue::advance(1);
    EXPECT_EQ(events, expected(c.returnChooses));
    EXPECT_FALSE(root->presentedViewController());
}

constexpr auto Default = UIAlertActionStyle::Default;
INSTANTIATE_TEST_SUITE_P(
    Shapes, AlertKeys,
    ::testing::Values(AlertKeysCase{"DeleteNote",
                                    {{"Delete", UIAlertActionStyle::Destructive},
                                     {"Cancel", UIAlertActionStyle::Cancel}},
                                    "Cancel",
                                    "Cancel"},
                      AlertKeysCase{"SetAPasscodeFirst", {{"OK", Default}}, "OK", "OK"},
                      AlertKeysCase{"PasscodeTime",
                                    {{"1 minute", Default},
                                     {"5 minutes", Default},
                                     {"1 hour", Default},
                                     {"8 hours", Default},
                                     {"Cancel", Default}},
                                    "Cancel",
                                    "Cancel"},
                      AlertKeysCase{
                          "TwoChoicesWithoutCancel",
                          {{"Keep", Default}, {"Discard", UIAlertActionStyle::Destructive}},
                          "",
                          "Keep"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlertTest, ReturnChoosesTheButtonTabReached) {
    auto alert = deleteAlert();
    root->presentViewController(alert, true, {});
    MainQueue::advance(1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), button(alert, QStringLiteral("Delete")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    MainQueue::advance(1);
    EXPECT_EQ(events, std::vector<QString>{"Delete"});
}

// Every alert draws its buttons with palettes the style has seen before, so that its cache of
// button faces does not grow with each alert shown.
TEST_F(AlertTest, ManyAlertsAddNoButtonFacesToTheStylesCache) {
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
    const FacePaletteGrowth growth = facePalettesOverCycles(cycle);
    ASSERT_GT(growth.afterFirst, 0u);
    EXPECT_EQ(growth.afterMore, growth.afterFirst);
}

} // namespace
