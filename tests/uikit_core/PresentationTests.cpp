// Modal presentation over the window: layers, input, focus, appearance and completions.
#include "TestSupport.h"
#include "UIKitTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A screen with one text field, so that focus has somewhere to go.
class FieldController : public RecordingController {
public:
    using RecordingController::RecordingController;
    void loadView() override {
        auto view = std::make_shared<UIView>();
        field = new QLineEdit(view->widget());
        field->setGeometry(10, 10, 100, 24);
        setView(view);
    }
    QLineEdit* field = nullptr;
};

class PresentationTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_shared<FieldController>("Root", log);
        window = showWindow(root);
        root->field->setFocus();
        log.clear();
    }
    std::shared_ptr<FieldController>
    present(const char* name, UIModalPresentationStyle style,
            const std::shared_ptr<UIViewController>& presenter = nullptr) {
        auto controller = std::make_shared<FieldController>(name, log);
        controller->setModalPresentationStyle(style);
        (presenter ? presenter : root)->presentViewController(controller, false, {});
        MainQueue::drain();
        return controller;
    }
    QWidget* layerOf(const std::shared_ptr<UIViewController>& c) {
        return c->view()->widget()->parentWidget();
    }

    Log log;
    std::shared_ptr<FieldController> root;
    std::shared_ptr<UIWindow> window;
};

} // namespace

TEST_F(PresentationTest, FullScreenCoversTheWindowAndKeepsTheKeyboard) {
    auto cover = present("Cover", UIModalPresentationStyle::FullScreen);
    QWidget* layer = layerOf(cover);
    EXPECT_EQ(layer->parentWidget(), window->widget());
    EXPECT_EQ(layer->geometry(), window->widget()->rect());
    EXPECT_EQ(cover->view()->widget()->geometry(), layer->rect());
    EXPECT_EQ(window->widget()->childAt(15, 15), cover->field)
        << "what is under the pointer is the cover";
    EXPECT_EQ(window->widget()->focusWidget(), cover->field) << "focus moved into the cover";

    root->field->setFocus();
    EXPECT_NE(window->widget()->focusWidget(), root->field) << "nothing behind takes focus";
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(window->widget()->focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(layer->isAncestorOf(window->widget()->focusWidget())) << "Tab stays inside";

    QTest::keyClick(cover->field, Qt::Key_Escape);
    MainQueue::advance(1);
    EXPECT_EQ(root->presentedViewController(), cover)
        << "Escape does not close a full-screen screen";
}

TEST_F(PresentationTest, FormSheetIsCentredOverADimmedWindowAndEscapeClosesIt) {
    auto sheet = present("Sheet", UIModalPresentationStyle::FormSheet);
    EXPECT_EQ(layerOf(sheet)->geometry(), window->widget()->rect()) << "the veil covers the window";
    EXPECT_EQ(sheet->view()->widget()->geometry(),
              QRect((1000 - 540) / 2, (700 - 620) / 2, 540, 620));
    EXPECT_FALSE(root->view()->widget()->isEnabled()) << "nothing behind takes input";
    EXPECT_EQ(window->topmostViewController(), sheet);

    window->widget()->resize(500, 400);
    EXPECT_LE(sheet->view()->widget()->width(), 500);
    EXPECT_LE(sheet->view()->widget()->height(), 400);

    QTest::keyClick(sheet->field, Qt::Key_Escape);
    MainQueue::advance(1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(root->view()->widget()->isEnabled());
    EXPECT_EQ(window->widget()->focusWidget(), root->field) << "focus goes back where it was";
}

TEST_F(PresentationTest, ASheetTakesThePreferredSizeOfItsContent) {
    auto panel = std::make_shared<FieldController>("Panel", log);
    panel->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
    panel->setPreferredContentSize({300, 160});
    root->presentViewController(panel, false, {});
    EXPECT_EQ(panel->view()->widget()->geometry(), QRect(350, 270, 300, 160));
}

TEST_F(PresentationTest, APresenterPresentsOneAtATime) {
    auto first = present("First", UIModalPresentationStyle::FormSheet);
    auto second = std::make_shared<FieldController>("Second", log);
    bool completed = false;
    root->presentViewController(second, false, [&] { completed = true; });
    MainQueue::advance(1);
    EXPECT_FALSE(completed);
    EXPECT_EQ(root->presentedViewController(), first);
    EXPECT_EQ(second->presentingViewController(), nullptr);
    EXPECT_FALSE(second->isViewLoaded());
}

TEST_F(PresentationTest, CompletionsRunOnTheMainQueueOnceTheTransitionEnded) {
    auto sheet = std::make_shared<FieldController>("Sheet", log);
    sheet->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
    bool presented = false;
    root->presentViewController(sheet, true, [&] { presented = true; });
    EXPECT_FALSE(presented);
    MainQueue::drain();
    EXPECT_FALSE(presented) << "an animated transition takes its time";
    MainQueue::advance(UIViewController::animationDuration);
    EXPECT_TRUE(presented);

    bool dismissed = false;
    sheet->dismissViewControllerAnimated(false, [&] { dismissed = true; });
    EXPECT_FALSE(dismissed);
    MainQueue::drain();
    EXPECT_TRUE(dismissed);
}

TEST_F(PresentationTest, AppearanceCallsGoToThePresentedAndToWhatAFullScreenCovers) {
    struct Case {
        UIModalPresentationStyle style;
        Log presenting, dismissing;
    };
    const std::vector<Case> cases = {
        {UIModalPresentationStyle::FullScreen,
         {"P.viewDidLoad", "P.viewWillAppear", "Root.viewWillDisappear", "P.viewDidAppear",
          "Root.viewDidDisappear"},
         {"P.viewWillDisappear", "Root.viewWillAppear", "P.viewDidDisappear",
          "Root.viewDidAppear"}},
        {UIModalPresentationStyle::FormSheet,
         {"P.viewDidLoad", "P.viewWillAppear", "P.viewDidAppear"},
         {"P.viewWillDisappear", "P.viewDidDisappear"}},
    };
    for (const auto& c : cases) {
        log.clear();
        auto presented = present("P", c.style);
        EXPECT_EQ(log, c.presenting);
        log.clear();
        presented->dismissViewControllerAnimated(false, {});
        MainQueue::drain();
        EXPECT_EQ(log, c.dismissing);
    }
}

TEST_F(PresentationTest, PresentedScreensStackAndDismissingALowerOneTakesThoseAbove) {
    auto sheet = present("Sheet", UIModalPresentationStyle::FormSheet);
    auto alert = present("Alert", UIModalPresentationStyle::FormSheet, sheet);
    EXPECT_EQ(sheet->presentedViewController(), alert);
    EXPECT_EQ(window->topmostViewController(), alert);
    EXPECT_FALSE(layerOf(sheet)->isEnabled()) << "only the top layer takes input";
    EXPECT_TRUE(layerOf(alert)->isEnabled());

    auto lock = present("Lock", UIModalPresentationStyle::FullScreen, alert);
    EXPECT_EQ(window->topmostViewController(), lock);
    QWidget* top = window->widget()->childAt(500, 350);
    EXPECT_TRUE(top == layerOf(lock) || layerOf(lock)->isAncestorOf(top));

    root->dismissViewControllerAnimated(false, {});
    MainQueue::drain();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(window->presentedViewControllers().size(), 0u);
    EXPECT_EQ(lock->presentingViewController(), nullptr);
    EXPECT_TRUE(root->view()->widget()->isEnabled());
}

TEST_F(PresentationTest, APresentedScreenDismissesItselfFromItsPresenter) {
    auto sheet = present("Sheet", UIModalPresentationStyle::FormSheet);
    sheet->dismissViewControllerAnimated(false, {});
    MainQueue::drain();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(sheet->isOnScreen());
}

TEST_F(PresentationTest, APresentedNavigationControllerPushesInside) {
    auto first = std::make_shared<RecordingController>("First", log);
    auto nav = UINavigationController::initWithRootViewController(first);
    nav->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
    root->presentViewController(nav, false, {});
    MainQueue::drain();
    EXPECT_TRUE(first->isOnScreen());
    auto second = std::make_shared<RecordingController>("Second", log);
    nav->pushViewController(second, false);
    EXPECT_TRUE(second->isOnScreen());
    EXPECT_FALSE(first->isOnScreen());
    EXPECT_EQ(second->navigationController(), nav);
    EXPECT_TRUE(layerOf(nav)->isAncestorOf(second->view()->widget()));
}
