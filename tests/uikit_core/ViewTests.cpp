// Views: frames, the subview tree, tags, painting and the gestures the editor relies on.
#include "TestSupport.h"
#include "UIKitTestSupport.h"

#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QColor pixelAt(QWidget* widget, int x, int y) {
    return widget->grab().toImage().pixelColor(x, y);
}

} // namespace

TEST(UIViewTest, SubviewsSitAtTheirFrameInFrontAndLeaveWithRemoveFromSuperview) {
    auto parent = UIView::initWithFrame(CGRectMake(0, 0, 300, 200));
    auto first = UIView::initWithFrame(CGRectMake(10, 20, 50, 40));
    auto second = UIView::initWithFrame(CGRectMake(10, 20, 50, 40));
    parent->addSubview(first);
    parent->addSubview(second);

    EXPECT_EQ(first->widget()->parentWidget(), parent->widget());
    EXPECT_EQ(first->widget()->geometry(), QRect(10, 20, 50, 40));
    EXPECT_EQ(parent->widget()->childAt(30, 30), second->widget()) << "the last added is in front";
    EXPECT_EQ(first->superview(), parent);
    EXPECT_EQ(first->bounds(), CGRectMake(0, 0, 50, 40));

    first->removeFromSuperview();
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(parent->subviews().size(), 1u);
    EXPECT_NE(first->widget()->parentWidget(), parent->widget());
}

TEST(UIViewTest, HalfPointFramesAreKeptAndStillCoverAPixel) {
    auto line = UIView::initWithFrame(CGRectMake(0, 43.5, 320, 0.5));
    EXPECT_EQ(line->frame(), CGRectMake(0, 43.5, 320, 0.5));
    EXPECT_EQ(line->widget()->geometry(), QRect(0, 43, 320, 1));
}

TEST(UIViewTest, ViewWithTagFindsItselfFirstThenDescendantsDepthFirst) {
    auto root = std::make_shared<UIView>();
    auto branch = std::make_shared<UIView>();
    auto leaf = std::make_shared<UIView>();
    auto sibling = std::make_shared<UIView>();
    root->setTag(7);
    branch->addSubview(leaf);
    root->addSubview(branch);
    root->addSubview(sibling);
    leaf->setTag(123);
    sibling->setTag(123);

    EXPECT_EQ(root->viewWithTag(7), root);
    EXPECT_EQ(root->viewWithTag(123), leaf);
    EXPECT_EQ(root->viewWithTag(99), nullptr);
    EXPECT_EQ(sibling->viewWithTag(123), sibling);
}

TEST(UIViewTest, DestroyingTheViewDestroysItsWidget) {
    QPointer<QWidget> widget;
    {
        auto view = std::make_shared<UIView>();
        widget = view->widget();
    }
    EXPECT_TRUE(widget.isNull());
}

TEST(UIViewTest, BackgroundAndBorderArePainted) {
    auto view = UIView::initWithFrame(CGRectMake(0, 0, 40, 40));
    view->setBackgroundColor(std::make_shared<UIColor>(QColor(Qt::red)));
    view->layer().borderWidth = 4;
    view->layer().borderColor = std::make_shared<UIColor>(QColor(Qt::blue));
    view->applyLayer();
    EXPECT_EQ(pixelAt(view->widget(), 20, 20), QColor(Qt::red));
    EXPECT_EQ(pixelAt(view->widget(), 1, 20), QColor(Qt::blue));
}

TEST(UIViewTest, DynamicColoursFollowTheDesktopPalette) {
    const QPalette original = QApplication::palette();
    auto label = std::make_shared<UILabel>();
    label->setFrame(CGRectMake(0, 0, 40, 40));
    label->setBackgroundColor(UIColor::systemBackgroundColor());
    label->setTextColor(UIColor::labelColor());
    EXPECT_EQ(pixelAt(label->widget(), 20, 20), QColor(Qt::white));

    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QApplication::setPalette(dark);
    EXPECT_EQ(UITraitCollection::current().userInterfaceStyle(), UIUserInterfaceStyle::Dark);
    EXPECT_EQ(pixelAt(label->widget(), 20, 20), QColor(Qt::black));
    EXPECT_EQ(label->widget()->palette().color(QPalette::WindowText), QColor(Qt::white));

    QApplication::setPalette(original);
    EXPECT_EQ(UITraitCollection::current().userInterfaceStyle(), UIUserInterfaceStyle::Light);
    EXPECT_EQ(label->widget()->palette().color(QPalette::WindowText), QColor(Qt::black));
}

TEST(UIViewTest, HsbColoursConvertToRgb) {
    auto color = UIColor::initWithHue(202.0 / 360, 0.63, 0.85, 1.0);
    double r, g, b, a;
    color->getRed(&r, &g, &b, &a);
    EXPECT_NEAR(r, 0.3145, 0.002);
    EXPECT_NEAR(g, 0.65365, 0.002);
    EXPECT_NEAR(b, 0.85, 0.002);
    EXPECT_DOUBLE_EQ(a, 1.0);
}

TEST(UIViewTest, ButtonClickSendsItsActionsWithTheButtonAsSender) {
    auto button = std::make_shared<UIButton>();
    button->setFrame(CGRectMake(0, 0, 80, 30));
    button->setTitleForState(QStringLiteral("OK"));
    std::vector<id> senders;
    button->addTarget([&](id sender) { senders.push_back(sender); });
    QTest::mouseClick(button->widget(), Qt::LeftButton);
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], button);
    EXPECT_EQ(button->widget()->accessibleName(), QStringLiteral("OK"));
}

TEST(UIViewTest, ImagesComeFromTheRegistryByName) {
    UIImage::registerImageNamed(QStringLiteral("Dot"), [] {
        QImage image(4, 3, QImage::Format_ARGB32);
        image.fill(Qt::green);
        return image;
    });
    auto image = UIImage::imageNamed(QStringLiteral("Dot"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size().width, 4);
    EXPECT_EQ(UIImage::imageNamed(QStringLiteral("Missing")), nullptr);
    auto imageView = UIImageView::initWithImage(image);
    EXPECT_EQ(imageView->frame().size.width, 4);
    EXPECT_FALSE(imageView->isUserInteractionEnabled());
}

TEST(UIViewTest, TapReachesTheRecogniserOnlyWhileInteractionIsEnabled) {
    auto view = UIImageView::initWithImage(nullptr);
    view->setFrame(CGRectMake(0, 0, 60, 30));
    int taps = 0;
    view->addGestureRecognizer(UITapGestureRecognizer::initWithTarget([&](id) { ++taps; }));

    view->setUserInteractionEnabled(false);
    EXPECT_TRUE(view->widget()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTest::mouseClick(view->widget(), Qt::LeftButton);
    EXPECT_EQ(taps, 0);

    view->setUserInteractionEnabled(true);
    QTest::mouseClick(view->widget(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
}

class PinchTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = UIView::initWithFrame(CGRectMake(0, 0, 300, 200));
        editor = new QPlainTextEdit(view->widget());
        editor->setGeometry(0, 0, 300, 200);
        pinch = UIPinchGestureRecognizer::initWithTarget([this](id sender) {
            auto recognizer = objc_cast<UIPinchGestureRecognizer>(sender);
            velocities.push_back(recognizer ? recognizer->velocity() : 0);
        });
        view->addGestureRecognizer(pinch);
    }
    std::shared_ptr<UIView> view;
    QPlainTextEdit* editor = nullptr;
    std::shared_ptr<UIPinchGestureRecognizer> pinch;
    std::vector<double> velocities;
};

TEST_F(PinchTest, EachDesktopZoomStepIsOneMessagePastTheThreshold) {
    struct Step {
        const char* name;
        std::function<void(QWidget*)> act;
        double sign;
    };
    auto key = [](Qt::Key k, Qt::KeyboardModifiers extra = {}) {
        return [k, extra](QWidget* target) {
            QTest::keyClick(target, k, Qt::ControlModifier | extra);
        };
    };
    auto wheel = [](int delta) {
        return [delta](QWidget* target) {
            QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &event);
        };
    };
    const std::vector<Step> steps = {
        {"Ctrl+Plus", key(Qt::Key_Plus, Qt::ShiftModifier), 1},
        {"Ctrl+Equal", key(Qt::Key_Equal), 1},
        {"Ctrl+Minus", key(Qt::Key_Minus), -1},
        {"Ctrl+wheel up", wheel(120), 1},
        {"Ctrl+wheel down", wheel(-120), -1},
    };
    for (const auto& step : steps) {
        velocities.clear();
        step.act(editor->viewport());
        step.act(editor);
        ASSERT_EQ(velocities.size(), 2u) << step.name;
        for (double v : velocities) {
            EXPECT_GT(v * step.sign, 2.5) << step.name;
        }
    }
    EXPECT_EQ(editor->toPlainText(), QString()) << "the zoom keys never type";
}

TEST_F(PinchTest, TouchpadScrollAddsUpToOneStepAndPlainKeysPassThrough) {
    for (int i = 0; i < 4; ++i) {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(0, 3), QPoint(0, 30),
                          Qt::NoButton, Qt::ControlModifier, Qt::ScrollUpdate, false);
        QApplication::sendEvent(editor->viewport(), &event);
    }
    EXPECT_EQ(velocities.size(), 1u);
    QTest::keyClick(editor, Qt::Key_Plus);
    EXPECT_EQ(velocities.size(), 1u);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("+"));
}

TEST_F(PinchTest, ZoomKeysOutsideTheViewAreNotItsConcern) {
    QPlainTextEdit elsewhere;
    QTest::keyClick(&elsewhere, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_TRUE(velocities.empty());
}
