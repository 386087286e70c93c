// View controllers: loading, layout, storyboards and segues.
#include "TestSupport.h"
#include "UIKitTestSupport.h"

#include <gtest/gtest.h>

TEST(UIViewControllerTest, TheViewLoadsOnceOnFirstUseThroughTheSceneBuilder) {
    Log log;
    auto controller = std::make_shared<RecordingController>("A", log);
    int built = 0;
    auto label = std::make_shared<UILabel>();
    controller->setLoadViewHandler([&](UIViewController& c) {
        ++built;
        c.setView(label);
    });
    EXPECT_FALSE(controller->isViewLoaded());
    EXPECT_EQ(controller->view(), label);
    EXPECT_EQ(controller->view(), label);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(log, Log{"A.viewDidLoad"});
}

TEST(UIViewControllerTest, LayoutIsReportedAfterEachResize) {
    Log log;
    auto controller = std::make_shared<RecordingController>("A", log);
    auto window = showWindow(controller);
    const int before = controller->layouts;
    EXPECT_GT(before, 0);
    window->widget()->resize(800, 600);
    EXPECT_GT(controller->layouts, before);
}

TEST(UIViewControllerTest, TheTitleIsAlsoTheNavigationItemsTitle) {
    auto controller = std::make_shared<UIViewController>();
    controller->setTitle(QStringLiteral("notes"));
    EXPECT_EQ(controller->navigationItem()->title(), QStringLiteral("notes"));
}

TEST(UIViewControllerTest, TheRootAppearsWhenTheWindowIsShown) {
    Log log;
    auto controller = std::make_shared<RecordingController>("A", log);
    auto window = showWindow(controller);
    EXPECT_EQ(log, (Log{"A.viewDidLoad", "A.viewWillAppear", "A.viewDidAppear"}));
    EXPECT_TRUE(controller->isOnScreen());
    EXPECT_EQ(controller->window(), window);
    EXPECT_EQ(controller->view()->widget()->geometry(), window->widget()->rect());
}

class StoryboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        UIStoryboard::registerStoryboard(QStringLiteral("Test"), [this](UIStoryboard& board) {
            board.addScene(QStringLiteral("Source"),
                           [this](UIStoryboard&) { return std::make_shared<Source>(log); });
            board.addScene(QStringLiteral("Destination"), [this](UIStoryboard&) {
                return std::make_shared<RecordingController>("Destination", log);
            });
            board.addScene(QStringLiteral("Stack"), [this](UIStoryboard&) {
                return UINavigationController::initWithRootViewController(
                    std::make_shared<Source>(log));
            });
            board.setInitialScene(QStringLiteral("Source"));
            board.addSegue(QStringLiteral("showDestination"), QStringLiteral("Destination"),
                           UIStoryboard::SegueKind::Show);
            board.addSegue(QStringLiteral("presentDestination"), QStringLiteral("Destination"),
                           UIStoryboard::SegueKind::Present);
        });
    }

    class Source : public RecordingController {
    public:
        explicit Source(Log& log) : RecordingController("Source", log) {}
        void prepareForSegue(std::shared_ptr<UIStoryboardSegue> segue, id sender) override {
            note("prepareForSegue");
            lastSegue = segue;
            lastSender = sender;
            destinationLoadedAtPrepare = segue->destinationViewController()->isViewLoaded();
        }
        std::shared_ptr<UIStoryboardSegue> lastSegue;
        id lastSender;
        bool destinationLoadedAtPrepare = true;
    };

    Log log;
};

TEST_F(StoryboardTest, EachInstantiationMakesANewControllerOfThatStoryboard) {
    auto board = UIStoryboard::storyboardWithName(QStringLiteral("Test"));
    ASSERT_NE(board, nullptr);
    auto first = board->instantiateInitialViewController();
    auto second = board->instantiateInitialViewController();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->storyboard(), board);
    EXPECT_EQ(board->instantiateViewControllerWithIdentifier(QStringLiteral("Nothing")), nullptr);
    EXPECT_EQ(UIStoryboard::storyboardWithName(QStringLiteral("Absent")), nullptr);

    auto stack = std::dynamic_pointer_cast<UINavigationController>(
        board->instantiateViewControllerWithIdentifier(QStringLiteral("Stack")));
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->topViewController()->storyboard(), board)
        << "screens built inside a scene belong to it too";
}

TEST_F(StoryboardTest, ControllersKeepTheirStoryboardAlive) {
    auto source =
        std::dynamic_pointer_cast<Source>(UIStoryboard::storyboardWithName(QStringLiteral("Test"))
                                              ->instantiateInitialViewController());
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source->storyboard(), nullptr);
    EXPECT_NE(source->storyboard()->segue(QStringLiteral("showDestination")), nullptr);
}

TEST_F(StoryboardTest, ASegueIsPreparedBeforeTheDestinationLoadsThenShown) {
    auto board = UIStoryboard::storyboardWithName(QStringLiteral("Test"));
    auto nav = std::dynamic_pointer_cast<UINavigationController>(
        board->instantiateViewControllerWithIdentifier(QStringLiteral("Stack")));
    auto source = std::dynamic_pointer_cast<Source>(nav->topViewController());
    auto window = showWindow(nav);
    log.clear();
    auto sender = std::make_shared<NSObject>();

    source->performSegueWithIdentifier(QStringLiteral("showDestination"), sender);

    ASSERT_NE(source->lastSegue, nullptr);
    EXPECT_EQ(source->lastSegue->identifier(), QStringLiteral("showDestination"));
    EXPECT_EQ(source->lastSegue->sourceViewController(), source);
    EXPECT_EQ(source->lastSender, sender);
    EXPECT_FALSE(source->destinationLoadedAtPrepare);
    EXPECT_EQ(nav->topViewController(), source->lastSegue->destinationViewController());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "Source.prepareForSegue");
    EXPECT_EQ(log[1], "Destination.viewDidLoad");
}

TEST_F(StoryboardTest, APresentSeguePresentsTheDestination) {
    auto board = UIStoryboard::storyboardWithName(QStringLiteral("Test"));
    auto source = std::dynamic_pointer_cast<Source>(board->instantiateInitialViewController());
    auto window = showWindow(source);
    source->performSegueWithIdentifier(QStringLiteral("presentDestination"), nullptr);
    ASSERT_NE(source->presentedViewController(), nullptr);
    EXPECT_EQ(source->presentedViewController(), source->lastSegue->destinationViewController());
    source->performSegueWithIdentifier(QStringLiteral("unknown"), nullptr);
}
