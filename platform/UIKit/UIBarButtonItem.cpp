#include "UIBarButtonItem.h"

namespace {

struct SystemItemLook {
    const char* text;       // what the bar shows
    const char* accessible; // what a screen reader says
};

SystemItemLook lookOf(UIBarButtonSystemItem item) {
    switch (item) {
    case UIBarButtonSystemItem::Done:
        return {"Done", "Done"};
    case UIBarButtonSystemItem::Cancel:
        return {"Cancel", "Cancel"};
    case UIBarButtonSystemItem::Edit:
        return {"Edit", "Edit"};
    case UIBarButtonSystemItem::Save:
        return {"Save", "Save"};
    case UIBarButtonSystemItem::Add:
        return {"+", "Add"};
    case UIBarButtonSystemItem::FlexibleSpace:
        return {"", ""};
    case UIBarButtonSystemItem::FixedSpace:
        return {"", ""};
    case UIBarButtonSystemItem::Compose:
        return {"\u270E", "Compose"};
    case UIBarButtonSystemItem::Reply:
        return {"Reply", "Reply"};
    case UIBarButtonSystemItem::Action:
        return {"Share", "Share"};
    case UIBarButtonSystemItem::Organize:
        return {"Organize", "Organize"};
    case UIBarButtonSystemItem::Bookmarks:
        return {"Bookmarks", "Bookmarks"};
    case UIBarButtonSystemItem::Search:
        return {"Search", "Search"};
    case UIBarButtonSystemItem::Refresh:
        return {"\u21BB", "Refresh"};
    case UIBarButtonSystemItem::Stop:
        return {"Stop", "Stop"};
    case UIBarButtonSystemItem::Camera:
        return {"Camera", "Camera"};
    case UIBarButtonSystemItem::Trash:
        return {"Delete", "Delete"};
    case UIBarButtonSystemItem::Play:
        return {"\u25B6", "Play"};
    case UIBarButtonSystemItem::Pause:
        return {"\u23F8", "Pause"};
    case UIBarButtonSystemItem::Rewind:
        return {"\u23EA", "Rewind"};
    case UIBarButtonSystemItem::FastForward:
        return {"\u23E9", "Fast Forward"};
    }
    return {"", ""};
}

} // namespace

UIBarButtonItem::UIBarButtonItem(std::optional<UIBarButtonSystemItem> systemItem, NSString title,
                                 UIBarButtonItemStyle style, SEL action)
    : systemItem_(systemItem), title_(std::move(title)), style_(style), action_(std::move(action)),
      qAction_(new QAction) {
    qAction_->setText(systemItem_ ? QString::fromUtf8(lookOf(*systemItem_).text) : title_);
    qAction_->setToolTip(accessibleName());
    if (style_ == UIBarButtonItemStyle::Done) {
        QFont font = qAction_->font();
        font.setBold(true);
        qAction_->setFont(font);
    }
    QObject::connect(qAction_, &QAction::triggered, qAction_, [this] { sendAction(); });
}

UIBarButtonItem::~UIBarButtonItem() {
    delete qAction_;
}

std::shared_ptr<UIBarButtonItem>
UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItem item, SEL action) {
    return std::make_shared<UIBarButtonItem>(item, NSString(), UIBarButtonItemStyle::Plain,
                                             std::move(action));
}

std::shared_ptr<UIBarButtonItem>
UIBarButtonItem::initWithTitle(const NSString& title, UIBarButtonItemStyle style, SEL action) {
    return std::make_shared<UIBarButtonItem>(std::nullopt, title, style, std::move(action));
}

NSString UIBarButtonItem::accessibleName() const {
    if (!accessibilityLabel_.isEmpty()) return accessibilityLabel_;
    if (systemItem_) return QString::fromUtf8(lookOf(*systemItem_).accessible);
    return title_;
}

void UIBarButtonItem::setAccessibilityLabel(const NSString& label) {
    accessibilityLabel_ = label;
    qAction_->setToolTip(accessibleName());
    // Bars that show the item rename their button from the action's change signal.
    emit qAction_->changed();
}

void UIBarButtonItem::setTintColor(std::shared_ptr<UIColor> color) {
    tintColor_ = std::move(color);
    // Bars that show the item repaint from the action's change signal.
    emit qAction_->changed();
}

void UIBarButtonItem::sendAction() {
    if (action_) action_(weak_from_this().lock());
}

// UINavigationItem

void UINavigationItem::setTitle(const NSString& title) {
    if (title_ == title) return;
    title_ = title;
    changed();
}

void UINavigationItem::setTitleView(std::shared_ptr<UIView> view) {
    titleView_ = std::move(view);
    changed();
}

void UINavigationItem::setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item) {
    left_ = std::move(item);
    changed();
}

void UINavigationItem::setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item) {
    right_ = std::move(item);
    changed();
}

void UINavigationItem::setLeftItemsSupplementBackButton(bool value) {
    supplementBack_ = value;
    changed();
}
