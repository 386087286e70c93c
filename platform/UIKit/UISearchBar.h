#pragma once
#include "UIView.h"
#include <optional>

class UISearchBar;
class QLineEdit;

class UISearchBarDelegate {
public:
    virtual ~UISearchBarDelegate() = default;
    virtual void searchBarTextDidBeginEditing(UISearchBar&) {}
    virtual void searchBarTextDidChange(UISearchBar&, const NSString& /*searchText*/) {}
    virtual void searchBarCancelButtonClicked(UISearchBar&) {}
    virtual void searchBarSearchButtonClicked(UISearchBar&) {}
};

// A search field over a Qt line edit. The delegate hears only the user's own edits (never text
// set by code); Return is the search key; the Cancel button shows on request, and Escape in the
// field is the Cancel button. Resigning hands the keyboard to the nearest control around the bar.
class UISearchBar : public UIView {
public:
    explicit UISearchBar(CGRect frame = CGRectZero);
    static std::shared_ptr<UISearchBar> initWithFrame(CGRect frame) {
        return std::make_shared<UISearchBar>(frame);
    }

    void setDelegate(std::weak_ptr<UISearchBarDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<UISearchBarDelegate> delegate() const { return delegate_.lock(); }
    // None when the text is absent (never set); the empty text once set and cleared.
    std::optional<NSString> text() const;
    void setText(const std::optional<NSString>& text);
    bool showsCancelButton() const { return showsCancel_; }
    void setShowsCancelButton(bool shows, bool animated = false);
    void setSearchTextPositionAdjustment(UIOffset offset);
    UIOffset searchTextPositionAdjustment() const { return adjustment_; }
    std::shared_ptr<UIColor> tintColor() const { return tintColor_; }
    void setTintColor(std::shared_ptr<UIColor> c);

    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const override;

    QLineEdit* lineEdit() const;

private:
    std::weak_ptr<UISearchBarDelegate> delegate_;
    bool showsCancel_ = false;
    bool hasText_ = false;
    UIOffset adjustment_;
    std::shared_ptr<UIColor> tintColor_;
    struct Parts;
    std::shared_ptr<Parts> parts_;
};
