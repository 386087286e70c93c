// Navigation stacks, bars and the split view.
#include "StyleProbe.h"
#include "TestSupport.h"
#include "UIKitTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <random>

namespace {

QToolButton* buttonNamed(const std::shared_ptr<UIView>& bar, const QString& name) {
    for (auto* button : bar->widget()->findChildren<QToolButton*>())
        if (button->accessibleName() == name && button->parentWidget() == bar->widget())
            return button;
    return nullptr;
}

} // namespace

TEST(UINavigationControllerTest, PushAndPopDeliverAppearanceInThePlatformsOrder) {
    Log log;
    auto list = std::make_shared<RecordingController>("List", log);
    auto nav = UINavigationController::initWithRootViewController(list);
    auto window = showWindow(nav);
    EXPECT_EQ(log, (Log{"List.viewDidLoad", "List.viewWillAppear", "List.viewDidAppear"}));

    log.clear();
    auto detail = std::make_shared<RecordingController>("Detail", log);
    nav->pushViewController(detail, true);
    EXPECT_EQ(log, (Log{"Detail.viewDidLoad", "List.viewWillDisappear", "Detail.viewWillAppear"}));
    MainQueue::advance(UIViewController::animationDuration);
    EXPECT_EQ(log, (Log{"Detail.viewDidLoad", "List.viewWillDisappear", "Detail.viewWillAppear",
                        "List.viewDidDisappear", "Detail.viewDidAppear"}));
    EXPECT_EQ(detail->navigationController(), nav);
    EXPECT_EQ(detail->parentViewController(), nav);

    log.clear();
    EXPECT_EQ(nav->popViewControllerAnimated(false), detail);
    EXPECT_EQ(log, (Log{"Detail.viewWillDisappear", "List.viewWillAppear",
                        "Detail.viewDidDisappear", "List.viewDidAppear"}));
    EXPECT_EQ(detail->parentViewController(), nullptr);
    EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr) << "the root stays";
}

// A screen with a control that takes the keyboard.
std::shared_ptr<RecordingController> screenWithField(const char* name, Log& log) {
    auto screen = std::make_shared<RecordingController>(name, log);
    auto* field = new QLineEdit(screen->view()->widget());
    field->setObjectName(QString::fromLatin1(name));
    return screen;
}

QString focusedScreen() {
    QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("<none>");
}

TEST(UINavigationControllerTest, TheScreenShownTakesTheKeyboardFromTheOneLeaving) {
    Log log;
    auto list = screenWithField("List", log);
    auto nav = UINavigationController::initWithRootViewController(list);
    auto window = showWindow(nav);
    QApplication::setActiveWindow(window->widget());
    auto* outside = new QLineEdit(window->widget());
    outside->setObjectName(QStringLiteral("Outside"));
    outside->show();
    list->view()->widget()->findChild<QLineEdit*>()->setFocus();

    nav->pushViewController(screenWithField("Detail", log), false);
    EXPECT_EQ(focusedScreen(), "Detail");
    nav->popViewControllerAnimated(false);
    EXPECT_EQ(focusedScreen(), "List");

    outside->setFocus();
    nav->pushViewController(screenWithField("Other", log), false);
    EXPECT_EQ(focusedScreen(), "Outside") << "the keyboard elsewhere stays where it is";

    outside->clearFocus();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    nav->popViewControllerAnimated(false);
    EXPECT_EQ(focusedScreen(), "List") << "a window with no control focused gives it the screen";
}

TEST(UINavigationControllerTest, PopToLeavesTheMiddleScreensAlone) {
    Log log;
    auto a = std::make_shared<RecordingController>("A", log);
    auto b = std::make_shared<RecordingController>("B", log);
    auto c = std::make_shared<RecordingController>("C", log);
    auto nav = UINavigationController::initWithRootViewController(a);
    auto window = showWindow(nav);
    nav->pushViewController(b, false);
    nav->pushViewController(c, false);
    log.clear();
    auto popped = nav->popToRootViewControllerAnimated(false);
    EXPECT_EQ(popped, (std::vector<std::shared_ptr<UIViewController>>{b, c}));
    EXPECT_EQ(log, (Log{"C.viewWillDisappear", "A.viewWillAppear", "C.viewDidDisappear",
                        "A.viewDidAppear"}));
}

TEST(UINavigationBarTest, TheBarShowsTheTopScreensTitleItemsAndBack) {
    auto list = std::make_shared<UIViewController>();
    list->setTitle(QStringLiteral("notes"));
    int added = 0;
    list->navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithBarButtonSystemItem(
        UIBarButtonSystemItem::Add, [&](id) { ++added; }));
    list->navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithTitle(
        QStringLiteral("\u2699\uFE0F"), UIBarButtonItemStyle::Plain, {}));
    auto nav = UINavigationController::initWithRootViewController(list);
    auto window = showWindow(nav);
    auto bar = nav->navigationBar();

    EXPECT_EQ(bar->shownTitle(), QStringLiteral("notes"));
    EXPECT_EQ(buttonNamed(bar, QStringLiteral("Back")), nullptr);
    ASSERT_NE(buttonNamed(bar, QStringLiteral("Add")), nullptr);
    EXPECT_NE(buttonNamed(bar, QStringLiteral("\u2699\uFE0F")), nullptr);
    QTest::mouseClick(buttonNamed(bar, QStringLiteral("Add")), Qt::LeftButton);
    EXPECT_EQ(added, 1);

    auto editor = std::make_shared<UIViewController>();
    editor->navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Done));
    nav->pushViewController(editor, false);
    EXPECT_NE(buttonNamed(bar, QStringLiteral("Done")), nullptr);
    EXPECT_EQ(buttonNamed(bar, QStringLiteral("Add")), nullptr);
    auto* back = buttonNamed(bar, QStringLiteral("Back"));
    ASSERT_NE(back, nullptr);

    editor->setTitle(QStringLiteral("Edited"));
    EXPECT_EQ(bar->shownTitle(), QStringLiteral("Edited")) << "the bar follows the item";

    editor->navigationItem()->setLeftBarButtonItem(
        UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Trash));
    EXPECT_EQ(buttonNamed(bar, QStringLiteral("Back")), nullptr)
        << "a left item replaces the back button";
    editor->navigationItem()->setLeftItemsSupplementBackButton(true);
    ASSERT_NE(buttonNamed(bar, QStringLiteral("Back")), nullptr);
    EXPECT_NE(buttonNamed(bar, QStringLiteral("Delete")), nullptr);

    QTest::mouseClick(buttonNamed(bar, QStringLiteral("Back")), Qt::LeftButton);
    MainQueue::advance(1);
    EXPECT_EQ(nav->topViewController(), list);
}

// Hiding the old screen's buttons can move the keyboard focus, and the new screen may change its
// items when it takes the focus (the editor shows Done): the bar is rebuilt from inside its own
// rebuild, and ends with the new screen's buttons, once each.
TEST(UINavigationBarTest, AnItemChangedWhileTheOldButtonsGoIsShownOnce) {
    auto list = std::make_shared<UIViewController>();
    list->navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithTitle(
        QStringLiteral("Settings"), UIBarButtonItemStyle::Plain, {}));
    list->navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Add));
    auto nav = UINavigationController::initWithRootViewController(list);
    auto window = showWindow(nav);
    auto bar = nav->navigationBar();

    auto editor = std::make_shared<UIViewController>();
    editor->navigationItem()->setLeftBarButtonItem(
        UIBarButtonItem::initWithTitle(QStringLiteral("Sidebar"), UIBarButtonItemStyle::Plain, {}));
    editor->navigationItem()->setLeftItemsSupplementBackButton(true);
    editor->navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Add));
    class OnHide : public QObject {
    public:
        std::function<void()> run;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Hide && run) std::exchange(run, nullptr)();
            return false;
        }
    } onHide;
    onHide.run = [&] {
        editor->navigationItem()->setRightBarButtonItem(
            UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Done));
    };
    for (const char* name : {"Settings", "Add"})
        buttonNamed(bar, QLatin1String(name))->installEventFilter(&onHide);

    nav->pushViewController(editor, false);
    EXPECT_FALSE(onHide.run) << "the item changed while the old buttons went";
    EXPECT_EQ(buttonNamed(bar, QStringLiteral("Settings")), nullptr);
    EXPECT_EQ(buttonNamed(bar, QStringLiteral("Add")), nullptr);
    EXPECT_NE(buttonNamed(bar, QStringLiteral("Done")), nullptr);
    EXPECT_NE(buttonNamed(bar, QStringLiteral("Back")), nullptr);
    EXPECT_NE(buttonNamed(bar, QStringLiteral("Sidebar")), nullptr);
    EXPECT_EQ(bar->widget()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly).size(), 3)
        << "Back, Sidebar and Done, once each";
}

TEST(UINavigationBarTest, ATitleViewReplacesTheTitle) {
    auto list = std::make_shared<UIViewController>();
    list->setTitle(QStringLiteral("notes"));
    auto image = UIImageView::initWithImage(nullptr);
    list->navigationItem()->setTitleView(image);
    auto nav = UINavigationController::initWithRootViewController(list);
    auto window = showWindow(nav);
    EXPECT_EQ(nav->navigationBar()->shownTitle(), QString());
    EXPECT_TRUE(nav->navigationBar()->widget()->isAncestorOf(image->widget()));
    EXPECT_TRUE(image->widget()->isVisible());
}

TEST(UINavigationBarTest, TheAppearanceProxyTintsEveryBarsButtons) {
    auto tint = std::make_shared<UIColor>(QColor(10, 120, 200));
    auto makeNav = [] {
        auto screen = std::make_shared<UIViewController>();
        screen->navigationItem()->setRightBarButtonItem(
            UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Add));
        auto nav = UINavigationController::initWithRootViewController(screen);
        nav->view();
        return nav;
    };
    auto before = makeNav();
    UINavigationBar::appearance().setTintColor(tint);
    auto after = makeNav();
    for (const auto& nav : {before, after}) {
        auto* add = buttonNamed(nav->navigationBar(), QStringLiteral("Add"));
        ASSERT_NE(add, nullptr);
        EXPECT_GT(pixelsOfColour(add, QColor(10, 120, 200)), 0);
    }
    UINavigationBar::appearance().setTintColor(nullptr);
}

// A tinted bar makes its buttons anew with every item it shows; they are drawn with palettes the
// style has seen before, so that its cache of button faces does not grow with each of them.
TEST(UINavigationBarTest, RebuiltButtonsAddNoButtonFacesToTheStylesCache) {
    UINavigationBar::appearance().setTintColor(std::make_shared<UIColor>(QColor(10, 120, 200)));
    auto screen = std::make_shared<UIViewController>();
    auto nav = UINavigationController::initWithRootViewController(screen);
    auto window = showWindow(nav);
    auto cycle = [&] {
        for (auto item : {UIBarButtonSystemItem::Done, UIBarButtonSystemItem::Add}) {
            screen->navigationItem()->setRightBarButtonItem(
                UIBarButtonItem::initWithBarButtonSystemItem(item));
            for (auto* button : nav->navigationBar()->widget()->findChildren<QToolButton*>()) {
                button->setDown(true); // the face is drawn only under the pointer or pressed
                button->grab();
                button->setDown(false);
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };
    const FacePaletteGrowth growth = facePalettesOverCycles(cycle);
    ASSERT_GT(growth.afterFirst, 0u);
    EXPECT_EQ(growth.afterMore, growth.afterFirst);
    UINavigationBar::appearance().setTintColor(nullptr);
}

TEST(UINavigationBarTest, BackgroundsArePaintedAndAHairlineIsDrawnAboveTheBar) {
    auto screen = std::make_shared<UIViewController>();
    screen->navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Add));
    auto nav = UINavigationController::initWithRootViewController(screen);
    auto window = showWindow(nav, {400, 300});
    auto bar = nav->navigationBar();
    auto appearance = std::make_shared<UINavigationBarAppearance>();
    appearance->configureWithOpaqueBackground();
    appearance->setBackgroundColor(std::make_shared<UIColor>(QColor(Qt::green)));
    bar->setStandardAppearance(appearance);
    bar->setTranslucent(false);

    const CGRect frame = bar->frame();
    EXPECT_EQ(frame.width(), 400);
    auto line = UIView::initWithFrame(CGRectMake(0, frame.height() - 0.5, frame.width(), 0.5));
    line->setBackgroundColor(std::make_shared<UIColor>(QColor(Qt::red)));
    line->setTag(123);
    bar->addSubview(line);
    EXPECT_EQ(bar->viewWithTag(123), line);

    const QImage image = bar->widget()->grab().toImage();
    EXPECT_EQ(image.pixelColor(200, 10), QColor(Qt::green));
    EXPECT_EQ(image.pixelColor(200, image.height() - 1), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(395, image.height() - 1), QColor(Qt::red))
        << "drawn over the buttons' corner too";

    screen->navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Done));
    EXPECT_EQ(bar->widget()->childAt(200, int(frame.height()) - 1), line->widget())
        << "still in front after a rebuild";
}

TEST(UIToolbarTest, TheToolbarShowsTheTopScreensItemsWhenAsked) {
    auto screen = std::make_shared<UIViewController>();
    auto nav = UINavigationController::initWithRootViewController(screen);
    auto window = showWindow(nav);
    EXPECT_TRUE(nav->isToolbarHidden());
    EXPECT_FALSE(nav->toolbar()->widget()->isVisible());

    auto share = UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Action);
    auto trash = UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::Trash);
    auto space = UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem::FlexibleSpace);
    screen->setToolbarItems({share, space, trash});
    nav->setToolbarHidden(false);
    auto toolbar = nav->toolbar();
    EXPECT_TRUE(toolbar->widget()->isVisible());
    auto* shareButton = buttonNamed(toolbar, QStringLiteral("Share"));
    auto* trashButton = buttonNamed(toolbar, QStringLiteral("Delete"));
    ASSERT_NE(shareButton, nullptr);
    ASSERT_NE(trashButton, nullptr);
    EXPECT_GT(trashButton->x() - shareButton->x(), toolbar->widget()->width() / 2)
        << "the space stretches";

    toolbar->setTintColor(std::make_shared<UIColor>(QColor(Qt::magenta)));
    EXPECT_GT(pixelsOfColour(shareButton, QColor(Qt::magenta)), 0);
    EXPECT_TRUE(toolbar->showsShadow());
    toolbar->setShadowImage(std::make_shared<UIImage>(QImage()), UIBarPosition::Any);
    EXPECT_FALSE(toolbar->showsShadow());
}

class SplitViewTest : public ::testing::Test {
protected:
    class Delegate : public UISplitViewControllerDelegate {
    public:
        bool splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(
            UISplitViewController&, std::shared_ptr<UIViewController>,
            std::shared_ptr<UIViewController>) override {
            ++asked;
            return false;
        }
        int asked = 0;
    };

    void SetUp() override {
        UIStoryboard::registerStoryboard(QStringLiteral("Split"), [this](UIStoryboard& board) {
            board.addScene(QStringLiteral("Root"), [this](UIStoryboard&) {
                auto split = std::make_shared<UISplitViewController>();
                split->setViewControllers({UINavigationController::initWithRootViewController(
                    std::make_shared<RecordingController>("List", log))});
                return split;
            });
            board.addScene(QStringLiteral("Detail"), [this](UIStoryboard&) {
                return UINavigationController::initWithRootViewController(
                    std::make_shared<RecordingController>("Editor", log));
            });
            board.setInitialScene(QStringLiteral("Root"));
            board.addSegue(QStringLiteral("showDetail"), QStringLiteral("Detail"),
                           UIStoryboard::SegueKind::ShowDetail);
        });
        split = std::dynamic_pointer_cast<UISplitViewController>(
            UIStoryboard::storyboardWithName(QStringLiteral("Split"))
                ->instantiateInitialViewController());
        split->setDelegate(delegate);
        split->setPreferredDisplayMode(UISplitViewControllerDisplayMode::AllVisible);
        primary = std::dynamic_pointer_cast<UINavigationController>(split->viewControllers()[0]);
        list = primary->topViewController();
    }

    std::shared_ptr<UIViewController> showEditor() {
        list->performSegueWithIdentifier(QStringLiteral("showDetail"), nullptr);
        MainQueue::advance(1);
        return editor();
    }
    std::shared_ptr<UIViewController> editor() {
        if (split->isCollapsed())
            return primary->viewControllers().size() > 1 ? primary->topViewController() : nullptr;
        if (split->viewControllers().size() < 2) return nullptr;
        auto detail =
            std::dynamic_pointer_cast<UINavigationController>(split->viewControllers()[1]);
        return detail ? detail->topViewController() : nullptr;
    }

    Log log;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<UISplitViewController> split;
    std::shared_ptr<UINavigationController> primary;
    std::shared_ptr<UIViewController> list;
};

TEST_F(SplitViewTest, WideWindowsShowTheDetailBesideTheList) {
    auto window = showWindow(split, {1000, 700});
    EXPECT_FALSE(split->isCollapsed());
    EXPECT_EQ(split->displayMode(), UISplitViewControllerDisplayMode::AllVisible);
    auto shown = showEditor();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isOnScreen());
    EXPECT_TRUE(list->isOnScreen());
    EXPECT_EQ(shown->splitViewController(), split);
    EXPECT_NE(shown->navigationController(), primary);
    EXPECT_EQ(list->view()->widget()->width(), 320);
    EXPECT_GT(shown->view()->widget()->x() +
                  shown->view()->widget()->mapTo(window->widget(), QPoint()).x(),
              300);

    auto replaced = showEditor();
    EXPECT_NE(replaced, shown) << "a new detail replaces the second column";
    EXPECT_FALSE(shown->isOnScreen());
    EXPECT_TRUE(replaced->isOnScreen());
}

TEST_F(SplitViewTest, NarrowWindowsCollapseTheDetailOverTheListAndExpandBack) {
    auto window = showWindow(split, {1000, 700});
    auto shown = showEditor();
    window->widget()->resize(500, 700);
    MainQueue::advance(1);
    EXPECT_TRUE(split->isCollapsed());
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_EQ(primary->topViewController(), shown) << "the editor stands over the list";
    EXPECT_EQ(shown->navigationController(), primary);
    EXPECT_EQ(primary->viewControllers().front(), list);
    EXPECT_TRUE(shown->isOnScreen());
    EXPECT_FALSE(list->isOnScreen());

    window->widget()->resize(1000, 700);
    MainQueue::advance(1);
    EXPECT_FALSE(split->isCollapsed());
    EXPECT_EQ(primary->topViewController(), list);
    EXPECT_EQ(editor(), shown) << "the editor is back in the second column";
    EXPECT_TRUE(shown->isOnScreen());
    EXPECT_TRUE(list->isOnScreen());
}

TEST_F(SplitViewTest, TheSegueOnANarrowWindowPushesTheEditorOntoTheList) {
    auto window = showWindow(split, {500, 700});
    EXPECT_TRUE(split->isCollapsed());
    auto shown = showEditor();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(primary->viewControllers().size(), 2u);
    EXPECT_EQ(shown->navigationController(), primary);
    EXPECT_EQ(shown->splitViewController(), split);
    EXPECT_TRUE(shown->isOnScreen());

    primary->popViewControllerAnimated(false);
    MainQueue::advance(1);
    EXPECT_TRUE(list->isOnScreen());
}

TEST_F(SplitViewTest, TheDisplayModeButtonTogglesTheList) {
    auto window = showWindow(split, {1000, 700});
    auto item = split->displayModeButtonItem();
    item->sendAction();
    EXPECT_EQ(split->displayMode(), UISplitViewControllerDisplayMode::PrimaryHidden);
    EXPECT_FALSE(list->navigationController()->view()->widget()->isVisible());
    item->sendAction();
    EXPECT_EQ(split->displayMode(), UISplitViewControllerDisplayMode::AllVisible);
}

// The second column's placeholder leaves the splitter whenever an editor takes its place; it
// must go with the split view all the same, whichever column it was in at the end.
TEST_F(SplitViewTest, NoWidgetOfTheSplitViewOutlivesIt) {
    const auto topLevel = [] {
        QSet<QWidget*> widgets;
        for (QWidget* widget : QApplication::allWidgets())
            if (!widget->parentWidget()) widgets.insert(widget);
        return widgets;
    };
    const QSet<QWidget*> before = topLevel();
    for (const bool narrowedAtTheEnd : {false, true}) {
        SCOPED_TRACE(narrowedAtTheEnd ? "placeholder back in the splitter" : "editor shown");
        SetUp();
        {
            auto window = showWindow(split, {1000, 700});
            showEditor();
            window->widget()->resize(500, 700);
            MainQueue::advance(1);
            window->widget()->resize(1000, 700);
            MainQueue::advance(1);
            showEditor();
            if (narrowedAtTheEnd) {
                window->widget()->resize(500, 700);
                MainQueue::advance(1);
            }
            split.reset();
            primary.reset();
            list.reset();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList left;
        for (QWidget* widget : topLevel() - before)
            left << QString::fromLatin1(widget->metaObject()->className());
        EXPECT_EQ(left, QStringList());
    }
}

// What the user does to a split view that starts as the application's does, with an editor
// beside the list: "narrow" and "wide" resize the window across the compact width, "open" shows
// a new editor, "back" leaves the editor stacked over the list, "sidebar" hides or shows the list.
struct SplitSequence {
    const char* name;
    std::vector<std::string> steps;
};

void PrintTo(const SplitSequence& sequence, std::ostream* os) {
    *os << sequence.name;
}

class SplitViewSequence : public SplitViewTest,
                          public ::testing::WithParamInterface<SplitSequence> {
protected:
    static constexpr int kWide = 1100, kNarrow = 500, kHeight = 740;

    void resize(int width) {
        window->widget()->resize(width, kHeight);
        QApplication::processEvents();
        MainQueue::advance(1);
    }
    void perform(const std::string& step) {
        if (step == "narrow") return resize(kNarrow);
        if (step == "wide") return resize(kWide);
        if (step == "open") {
            shownEditor = showEditor();
            return;
        }
        if (step == "back") {
            ASSERT_TRUE(split->isCollapsed());
            ASSERT_GT(primary->viewControllers().size(), 1u) << "no editor over the list";
            primary->popViewControllerAnimated(false);
            MainQueue::advance(1);
            return;
        }
        ASSERT_EQ(step, "sidebar");
        split->displayModeButtonItem()->sendAction();
    }

    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIViewController> shownEditor;
};

TEST_P(SplitViewSequence, EndsWithBothColumnsWholeOrOneFillingTheWindow) {
    shownEditor = std::make_shared<RecordingController>("Editor", log);
    split->setViewControllers(
        {primary, UINavigationController::initWithRootViewController(shownEditor)});
    window = showWindow(split, {kWide, kHeight});
    for (const auto& step : GetParam().steps) {
        SCOPED_TRACE(step);
        ASSERT_NO_FATAL_FAILURE(perform(step));
    }
    const QWidget* whole = split->view()->widget();
    const QWidget* listColumn = primary->view()->widget();
    if (split->isCollapsed()) {
        EXPECT_EQ(listColumn->width(), whole->width()) << "one column fills the window";
        EXPECT_EQ(primary->topViewController(), shownEditor) << "the editor stands over the list";
        return;
    }
    ASSERT_EQ(editor(), shownEditor) << "the editor is back in its column";
    const QWidget* editorColumn = split->viewControllers()[1]->view()->widget();
    EXPECT_TRUE(editorColumn->isVisible());
    if (split->displayMode() == UISplitViewControllerDisplayMode::PrimaryHidden) {
        EXPECT_FALSE(listColumn->isVisible());
        EXPECT_EQ(editorColumn->width(), whole->width()) << "the editor takes the window";
    } else {
        EXPECT_EQ(listColumn->width(), 320) << "the list at its preferred width";
        EXPECT_GT(editorColumn->x(), listColumn->x() + listColumn->width() - 1);
        EXPECT_TRUE(list->isOnScreen());
    }
    EXPECT_EQ(editorColumn->mapTo(whole, QPoint(editorColumn->width(), 0)).x(), whole->width())
        << "the editor takes the rest";
    EXPECT_EQ(shownEditor->view()->widget()->width(), editorColumn->width());
    EXPECT_TRUE(shownEditor->isOnScreen());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SplitViewSequence,
    ::testing::Values(
        SplitSequence{"NarrowWide", {"narrow", "wide"}},
        SplitSequence{"NarrowBackWide", {"narrow", "back", "wide"}},
        SplitSequence{"OpenNarrowWide", {"open", "narrow", "wide"}},
        SplitSequence{"OpenNarrowBackWide", {"open", "narrow", "back", "wide"}},
        SplitSequence{"NarrowOpenWide", {"narrow", "open", "wide"}},
        SplitSequence{"NarrowOpenBackWide", {"narrow", "open", "back", "wide"}},
        SplitSequence{"NarrowBackOpenWide", {"narrow", "back", "open", "wide"}},
        SplitSequence{"NarrowWideNarrow", {"narrow", "wide", "narrow"}},
        SplitSequence{"NarrowBackWideNarrow", {"narrow", "back", "wide", "narrow"}},
        SplitSequence{"TwiceOver", {"open", "narrow", "back", "wide", "narrow", "wide"}},
        SplitSequence{"OpenWhileWideAfterBack",
                      {"narrow", "back", "wide", "open", "narrow", "wide"}},
        SplitSequence{"SidebarHiddenAndShown", {"sidebar", "sidebar"}},
        SplitSequence{"SidebarHiddenAcrossNarrow", {"sidebar", "narrow", "wide"}},
        SplitSequence{"SidebarShownAfterNarrow", {"sidebar", "narrow", "wide", "sidebar"}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// An editor as the application's: it shows its navigation controller's toolbar as it appears.
class ToolbarScreen : public RecordingController {
public:
    using RecordingController::RecordingController;
    void viewWillAppear(bool animated) override {
        RecordingController::viewWillAppear(animated);
        if (auto nav = navigationController()) nav->setToolbarHidden(false);
    }
};

// Random walks of the window's width back and forth across the compact width, with editors
// opened and Back taken on the way; true: an editor stands beside the list from the start.
class SplitViewWalk : public SplitViewTest, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr int kHeight = 700, kMinWidth = 320, kMaxWidth = 1500;

    void open() {
        split->showDetailViewController(UINavigationController::initWithRootViewController(
                                            std::make_shared<ToolbarScreen>("Editor", log)),
                                        nullptr);
        MainQueue::advance(1);
    }
    void resize(int width) {
        window->widget()->resize(width, kHeight);
        QApplication::processEvents();
        MainQueue::advance(1);
    }
    // One column fills the window; two are the list's width and the rest, both full height, and
    // the list's own screen reaches the bottom.
    void expectWholeColumns() {
        const QWidget* whole = split->view()->widget();
        const QWidget* listColumn = primary->view()->widget();
        if (split->isCollapsed()) {
            EXPECT_EQ(listColumn->size(), whole->size()) << "one column fills the window";
            return;
        }
        EXPECT_EQ(listColumn->width(), 320) << "the list at its width";
        EXPECT_EQ(listColumn->height(), whole->height());
        const QWidget* listScreen = list->view()->widget();
        EXPECT_EQ(listScreen->mapTo(whole, QPoint(0, listScreen->height())).y(), whole->height())
            << "nothing under the list";
        if (split->viewControllers().size() < 2) return;
        const QWidget* editorColumn = split->viewControllers()[1]->view()->widget();
        EXPECT_TRUE(editorColumn->isVisible());
        EXPECT_EQ(editorColumn->height(), whole->height());
        const int left = editorColumn->mapTo(whole, QPoint(0, 0)).x();
        EXPECT_GE(left, 320);
        EXPECT_LE(left, 330) << "the editor starts at the list's edge";
        EXPECT_EQ(left + editorColumn->width(), whole->width()) << "the editor takes the rest";
    }

    std::shared_ptr<UIWindow> window;
};

TEST_P(SplitViewWalk, TwoColumnsAreAlwaysTheListsWidthAndTheRestAtFullHeight) {
    if (GetParam())
        split->setViewControllers({primary, UINavigationController::initWithRootViewController(
                                                std::make_shared<ToolbarScreen>("Editor", log))});
    window = showWindow(split, {1100, kHeight});
    std::mt19937 random(GetParam() ? 1215 : 1216);
    int width = 1100;
    for (int walk = 0; walk < 25 && !HasFailure(); ++walk) {
        std::string trail;
        for (int step = 0; step < 16 && !HasFailure(); ++step) {
            const unsigned choice = random() % 20;
            if (choice == 0) {
                open();
                trail += "open ";
            } else if (choice == 1 && split->isCollapsed() &&
                       primary->viewControllers().size() > 1) {
                primary->popViewControllerAnimated(false);
                MainQueue::advance(1);
                trail += "back ";
            } else {
                // Mostly small steps of a drag, now and then a jump (maximise, restore).
                const int step =
                    choice < 4 ? int(random() % 1200) - 600 : int(random() % 400) - 200;
                width = std::clamp(width + step, kMinWidth, kMaxWidth);
                resize(width);
                trail += std::to_string(width) + " ";
            }
            SCOPED_TRACE(trail);
            expectWholeColumns();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NoteOpen, SplitViewWalk, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "EditorBeside" : "ListAlone");
});

} // namespace
