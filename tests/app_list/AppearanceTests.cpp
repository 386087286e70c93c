// The bars' look and the search bar's text helper.
#include "AppFixture.h"

namespace {

using AppearanceTest = AppFixture;

std::vector<std::shared_ptr<UIView>> hairlinesUnder(UIView& view) {
    std::vector<std::shared_ptr<UIView>> found;
    for (const auto& subview : view.subviews()) {
        if (subview->tag() == 123) found.push_back(subview);
        auto deeper = hairlinesUnder(*subview);
        found.insert(found.end(), deeper.begin(), deeper.end());
    }
    return found;
}

TEST_F(AppearanceTest, StylingOverAndOverLeavesOneHairlineAtTheBarsBottomEdge) {
    auto bar = master()->navigationController()->navigationBar();
    for (int pass = 0; pass < 100; ++pass)
        applyBarStyling(*master());

    const auto lines = hairlinesUnder(*bar);
    ASSERT_EQ(lines.size(), 1u);
    const CGRect frame = bar->frame();
    EXPECT_EQ(lines[0]->frame(), CGRectMake(0, frame.height() - 0.5, frame.width(), 0.5));
    EXPECT_EQ(lines[0]->backgroundColor(), accentColor());
    EXPECT_FALSE(bar->isTranslucent());
    EXPECT_EQ(bar->barTintColor(), UIColor::systemBackgroundColor());
    ASSERT_TRUE(bar->standardAppearance());
    EXPECT_TRUE(bar->standardAppearance()->isOpaque());
    EXPECT_EQ(bar->standardAppearance(), bar->scrollEdgeAppearance());
    EXPECT_EQ(bar->standardAppearance(), bar->compactAppearance());
    auto toolbar = master()->navigationController()->toolbar();
    EXPECT_FALSE(toolbar->isTranslucent());
    EXPECT_EQ(toolbar->barTintColor(), UIColor::systemBackgroundColor());
}

TEST_F(AppearanceTest, ABarThatChangesSizeGetsAFittingLineAtTheNextPass) {
    auto bar = master()->navigationController()->navigationBar();
    applyBarStyling(*master());
    const CGRect before = bar->frame();
    bar->setFrame(CGRectMake(0, 0, before.width() + 100, before.height()));
    applyBarStyling(*master());
    const auto lines = hairlinesUnder(*bar);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->frame(), CGRectMake(0, before.height() - 0.5, before.width() + 100, 0.5));
}

TEST(AppearanceHelpersTest, AControllerInNoNavigationControllerChangesNothing) {
    auto parent = std::make_shared<UIViewController>();
    auto controller = std::make_shared<UIViewController>();
    controller->setParentViewController(parent);
    applyBarStyling(*controller);
    EXPECT_TRUE(hairlinesUnder(*controller->view()).empty());
    EXPECT_TRUE(hairlinesUnder(*parent->view()).empty());
}

TEST(AppearanceHelpersTest, BottomBorderLiesAlongTheBottomEdge) {
    auto view = UIView::initWithFrame(CGRectMake(10, 20, 320, 44));
    addBottomBorder(*view, accentColor());
    ASSERT_EQ(view->subviews().size(), 1u);
    const auto& line = view->subviews().back();
    EXPECT_EQ(line->frame(), CGRectMake(0, 43.5, 320, 0.5));
    EXPECT_EQ(line->tag(), 123);
    EXPECT_TRUE(line->isOpaque());
    EXPECT_EQ(line->backgroundColor(), accentColor());
}

TEST(AppearanceHelpersTest, NonEmptyTextIsTheUntrimmedTextOrNone) {
    UISearchBar bar;
    EXPECT_EQ(nonEmptyText(bar), std::nullopt) << "absent";
    bar.setText(QStringLiteral(""));
    EXPECT_EQ(nonEmptyText(bar), std::nullopt) << "empty";
    bar.setText(QStringLiteral("  "));
    EXPECT_EQ(nonEmptyText(bar), QStringLiteral("  ")) << "two blanks";
    bar.setText(QStringLiteral("café"));
    EXPECT_EQ(nonEmptyText(bar), QStringLiteral("café"));
}

} // namespace
