#include "UINavigationBar.h"
#include "UIKitPrivate.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVariant>
#include <set>
#include <utility>

namespace {

constexpr int barHeight = 44;

// Bars make their buttons anew with each item they show.
void paintText(QToolButton* button, const std::shared_ptr<UIColor>& color) {
    UIKitSetButtonTextColour(button, color ? color->qColor() : QColor());
}

// A bar button: the item's action in a flat tool button, named for screen readers. The
// item's own tint wins over the bar's.
QToolButton* makeButton(QWidget* parent, const std::shared_ptr<UIBarButtonItem>& item,
                        std::function<std::shared_ptr<UIColor>()> barTint) {
    auto* button = new QToolButton(parent);
    button->setDefaultAction(item->qAction());
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFocusPolicy(Qt::TabFocus);
    button->setAccessibleName(item->accessibleName());
    std::weak_ptr<UIBarButtonItem> weakItem = item;
    auto applyTint = [button, weakItem, barTint = std::move(barTint)] {
        auto item = weakItem.lock();
        paintText(button, item && item->tintColor() ? item->tintColor() : barTint());
        if (item) button->setAccessibleName(item->accessibleName());
    };
    applyTint();
    QObject::connect(item->qAction(), &QAction::changed, button, applyTint);
    return button;
}

void clearButtons(std::vector<QPointer<QToolButton>>& buttons) {
    // A button may be the one whose click rebuilt the bar: let it finish first.
    for (auto& button : buttons) {
        if (!button) continue;
        button->hide();
        button->setParent(nullptr);
        button->deleteLater();
    }
    buttons.clear();
}

std::set<UINavigationBar*>& liveBars() {
    static std::set<UINavigationBar*> bars;
    return bars;
}

} // namespace

void UINavigationBarAppearance::configureWithOpaqueBackground() {
    opaque_ = true;
    backgroundColor_ = UIColor::systemBackgroundColor();
}

struct UINavigationBar::Parts {
    explicit Parts(UINavigationBar* bar) : owner(bar) { liveBars().insert(bar); }
    ~Parts() { liveBars().erase(owner); }
    UINavigationBar* owner;
    QHBoxLayout* leftBox = nullptr;
    QHBoxLayout* centreBox = nullptr;
    QHBoxLayout* rightBox = nullptr;
    QLabel* titleLabel = nullptr;
    QPointer<QWidget> titleView;
    std::vector<QPointer<QToolButton>> buttons;
};

UINavigationBar::UINavigationBar() : parts_(std::make_shared<Parts>(this)) {
    QWidget* bar = widget();
    bar->setFixedHeight(barHeight);
    bar->setAccessibleName(QStringLiteral("Navigation Bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    parts_->leftBox = new QHBoxLayout;
    parts_->centreBox = new QHBoxLayout;
    parts_->rightBox = new QHBoxLayout;
    parts_->rightBox->addStretch(1);
    parts_->leftBox->setSpacing(4);
    parts_->rightBox->setSpacing(4);
    row->addLayout(parts_->leftBox, 1);
    row->addLayout(parts_->centreBox, 0);
    row->addLayout(parts_->rightBox, 1);
    parts_->leftBox->addStretch(1);
    parts_->titleLabel = new QLabel(bar);
    parts_->titleLabel->setAlignment(Qt::AlignCenter);
    QFont font = parts_->titleLabel->font();
    font.setBold(true);
    parts_->titleLabel->setFont(font);
    parts_->centreBox->addWidget(parts_->titleLabel);
}

UINavigationBar::Appearance& UINavigationBar::appearance() {
    static Appearance proxy;
    return proxy;
}

void UINavigationBar::Appearance::setTintColor(std::shared_ptr<UIColor> color) {
    tintColor_ = std::move(color);
    for (auto* bar : liveBars())
        bar->rebuild();
}

void UINavigationBar::setBarTintColor(std::shared_ptr<UIColor> color) {
    barTintColor_ = std::move(color);
    traitCollectionDidChange();
}

std::shared_ptr<UIColor> UINavigationBar::tintColor() const {
    return appearance().tintColor();
}

void UINavigationBar::setStandardAppearance(std::shared_ptr<UINavigationBarAppearance> a) {
    standardAppearance_ = std::move(a);
    traitCollectionDidChange();
}

void UINavigationBar::showItem(std::shared_ptr<UINavigationItem> item, bool showsBack,
                               std::function<void()> onBack) {
    item_ = std::move(item);
    showsBack_ = showsBack;
    onBack_ = std::move(onBack);
    rebuild();
}

NSString UINavigationBar::shownTitle() const {
    if (!item_ || item_->titleView()) return {};
    return item_->title();
}

void UINavigationBar::traitCollectionDidChange() {
    std::shared_ptr<UIColor> background = barTintColor_;
    if (standardAppearance_ && standardAppearance_->backgroundColor())
        background = standardAppearance_->backgroundColor();
    if (background != backgroundColor()) setBackgroundColor(background);
    for (auto& button : parts_->buttons) {
        if (!button) continue;
        // Item buttons re-tint from their action; the back button takes the bar's tint.
        if (auto* action = button->defaultAction())
            emit action->changed();
        else
            paintText(button, tintColor());
    }
    UIView::traitCollectionDidChange();
}

void UINavigationBar::rebuild() {
    QWidget* bar = widget();
    if (!bar) return;
    // Hiding a button can move the keyboard focus, and whoever hears of that may change the item
    // and rebuild the bar from inside the loop: take the row out before clearing it, and clear a
    // row built meanwhile too, since this rebuild reads the item afresh below.
    // The button with the keyboard hands it to the button built in its place (back, left or
    // right), so that Tab goes on from there and not from wherever the focus fell meanwhile.
    const char* const place = "uikitBarPlace";
    QVariant focusedPlace;
    for (const auto& button : parts_->buttons)
        if (button && button->hasFocus()) focusedPlace = button->property(place);
    while (!parts_->buttons.empty()) {
        auto row = std::exchange(parts_->buttons, {});
        clearButtons(row);
    }
    auto tint = [] { return UINavigationBar::appearance().tintColor(); };

    // Left: the back button, then the left item (which replaces the back button unless it
    // supplements it).
    int leftIndex = 0;
    const auto left = item_ ? item_->leftBarButtonItem() : nullptr;
    const bool back = showsBack_ && (!left || item_->leftItemsSupplementBackButton());
    if (back) {
        auto* button = new QToolButton(bar);
        button->setText(QStringLiteral("\u2039 Back"));
        button->setAccessibleName(QStringLiteral("Back"));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::TabFocus);
        paintText(button, tint());
        auto onBack = onBack_;
        QObject::connect(button, &QToolButton::clicked, button, [onBack] {
            if (onBack) onBack();
        });
        button->setProperty(place, 0);
        parts_->leftBox->insertWidget(leftIndex++, button);
        parts_->buttons.push_back(button);
    }
    if (left) {
        auto* button = makeButton(bar, left, tint);
        button->setProperty(place, 1);
        parts_->leftBox->insertWidget(leftIndex++, button);
        parts_->buttons.push_back(button);
    }
    if (const auto right = item_ ? item_->rightBarButtonItem() : nullptr) {
        auto* button = makeButton(bar, right, tint);
        button->setProperty(place, 2);
        parts_->rightBox->addWidget(button);
        parts_->buttons.push_back(button);
    }
    for (const auto& button : parts_->buttons)
        if (focusedPlace.isValid() && button->property(place) == focusedPlace)
            button->setFocus(Qt::OtherFocusReason);

    // Centre: the title view, or the title.
    QWidget* titleView = item_ && item_->titleView() ? item_->titleView()->widget() : nullptr;
    if (parts_->titleView && parts_->titleView != titleView &&
        parts_->titleView->parentWidget() == bar) {
        parts_->centreBox->removeWidget(parts_->titleView);
        parts_->titleView->hide();
        parts_->titleView->setParent(nullptr);
    }
    parts_->titleView = titleView;
    if (titleView && titleView->parentWidget() != bar) {
        titleView->setParent(bar);
        parts_->centreBox->addWidget(titleView);
        titleView->show();
    }
    parts_->titleLabel->setVisible(!titleView);
    parts_->titleLabel->setText(shownTitle());
    parts_->titleLabel->setAccessibleName(shownTitle());

    // Views added by the application (the hairline) stay above the bar's own widgets.
    for (const auto& sub : subviews())
        if (sub->widget()) sub->widget()->raise();
    traitCollectionDidChange();
}

// UIToolbar

namespace {

class ToolbarWidget : public QWidget {
public:
    explicit ToolbarWidget(const bool* showsShadow) : showsShadow_(showsShadow) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (!*showsShadow_) return;
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.2f);
        painter.fillRect(QRect(0, 0, width(), 1), line);
    }

private:
    const bool* showsShadow_;
};

} // namespace

UIToolbar::UIToolbar() : UIView(new ToolbarWidget(&showsShadow_)) {
    QWidget* bar = widget();
    bar->setFixedHeight(barHeight);
    bar->setAccessibleName(QStringLiteral("Toolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
}

void UIToolbar::setBarTintColor(std::shared_ptr<UIColor> color) {
    barTintColor_ = color;
    setBackgroundColor(std::move(color));
}

void UIToolbar::setTintColor(std::shared_ptr<UIColor> color) {
    tintColor_ = std::move(color);
    traitCollectionDidChange();
}

void UIToolbar::setShadowImage(std::shared_ptr<UIImage> image, UIBarPosition) {
    showsShadow_ = !image || !image->qImage().isNull();
    if (widget()) widget()->update();
}

void UIToolbar::setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) {
    // Navigation sets the same items again at each change of its bar: keep the buttons, and
    // with them the keyboard focus.
    if (items == items_ && widget() && widget()->layout()->count() == int(items_.size())) return;
    items_ = std::move(items);
    QWidget* bar = widget();
    if (!bar) return;
    auto* row = static_cast<QHBoxLayout*>(bar->layout());
    while (auto* entry = row->takeAt(0)) {
        if (auto* w = entry->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete entry;
    }
    std::weak_ptr<UIToolbar> weakSelf =
        std::static_pointer_cast<UIToolbar>(weak_from_this().lock());
    auto tint = [weakSelf] {
        auto self = weakSelf.lock();
        return self ? self->tintColor() : nullptr;
    };
    for (const auto& item : items_) {
        if (!item) continue;
        if (item->isFlexibleSpace()) {
            row->addStretch(1);
        } else if (item->systemItem() == UIBarButtonSystemItem::FixedSpace) {
            row->addSpacing(16);
        } else {
            row->addWidget(makeButton(bar, item, tint));
        }
    }
}

void UIToolbar::traitCollectionDidChange() {
    QWidget* bar = widget();
    if (bar)
        for (auto* button : bar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
            if (auto* action = button->defaultAction()) emit action->changed();
    UIView::traitCollectionDidChange();
}
