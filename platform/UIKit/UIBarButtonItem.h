#pragma once
#include "UIView.h"
#include <QAction>

enum class UIBarButtonSystemItem {
    Done = 0,
    Cancel = 1,
    Edit = 2,
    Save = 3,
    Add = 4,
    FlexibleSpace = 5,
    FixedSpace = 6,
    Compose = 7,
    Reply = 8,
    Action = 9,
    Organize = 10,
    Bookmarks = 11,
    Search = 12,
    Refresh = 13,
    Stop = 14,
    Camera = 15,
    Trash = 16,
    Play = 17,
    Pause = 18,
    Rewind = 19,
    FastForward = 20
};
enum class UIBarButtonItemStyle { Plain = 0, Bordered = 1, Done = 2 };

// A button of a navigation bar or toolbar. Bars show it through its QAction, which carries
// the accessible name ("Add", "Done", "Share", "Delete", "Back", or the title).
class UIBarButtonItem : public NSObject {
public:
    UIBarButtonItem(std::optional<UIBarButtonSystemItem> systemItem, NSString title,
                    UIBarButtonItemStyle style, SEL action);
    ~UIBarButtonItem() override;

    static std::shared_ptr<UIBarButtonItem> initWithBarButtonSystemItem(UIBarButtonSystemItem item,
                                                                        SEL action = {});
    static std::shared_ptr<UIBarButtonItem> initWithTitle(const NSString& title,
                                                          UIBarButtonItemStyle style, SEL action);

    std::optional<UIBarButtonSystemItem> systemItem() const { return systemItem_; }
    bool isFlexibleSpace() const { return systemItem_ == UIBarButtonSystemItem::FlexibleSpace; }
    NSString title() const { return title_; }
    UIBarButtonItemStyle style() const { return style_; }
    // The name a screen reader reads for the item: its accessibility label when set, else the
    // system item's name or the title.
    NSString accessibleName() const;
    void setAccessibilityLabel(const NSString& label);
    std::shared_ptr<UIColor> tintColor() const { return tintColor_; }
    void setTintColor(std::shared_ptr<UIColor> color);

    // Sends the action with the item as sender (a click on the item).
    void sendAction();
    void setAction(SEL action) { action_ = std::move(action); }
    // The Qt action bars put into their widgets; triggering it sends the action.
    QAction* qAction() const { return qAction_; }

private:
    std::optional<UIBarButtonSystemItem> systemItem_;
    NSString title_;
    NSString accessibilityLabel_;
    UIBarButtonItemStyle style_;
    SEL action_;
    std::shared_ptr<UIColor> tintColor_;
    QAction* qAction_;
};

// What a screen shows in the navigation bar while it is on top of a navigation controller.
class UINavigationItem : public NSObject {
public:
    NSString title() const { return title_; }
    void setTitle(const NSString& title);
    std::shared_ptr<UIView> titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<UIView> view);
    std::shared_ptr<UIBarButtonItem> leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item);
    std::shared_ptr<UIBarButtonItem> rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item);
    bool leftItemsSupplementBackButton() const { return supplementBack_; }
    void setLeftItemsSupplementBackButton(bool value);

    // Called whenever something shown changes; the bar showing the item redraws.
    std::function<void()> onChange;

private:
    void changed() {
        if (onChange) onChange();
    }
    NSString title_;
    std::shared_ptr<UIView> titleView_;
    std::shared_ptr<UIBarButtonItem> left_, right_;
    bool supplementBack_ = false;
};
