#pragma once
#include "UIBarButtonItem.h"
#include "UIView.h"

class UINavigationBarAppearance : public NSObject {
public:
    void configureWithOpaqueBackground();
    std::shared_ptr<UIColor> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::shared_ptr<UIColor> c) { backgroundColor_ = std::move(c); }
    bool isOpaque() const { return opaque_; }

private:
    std::shared_ptr<UIColor> backgroundColor_;
    bool opaque_ = false;
};

// The bar at the top of a navigation controller: a back button when the stack is deeper than
// one, the top screen's left item, its title or title view, and its right item.
class UINavigationBar : public UIView {
public:
    UINavigationBar();

    // The appearance proxy: what is set here applies to every navigation bar.
    class Appearance {
    public:
        std::shared_ptr<UIColor> tintColor() const { return tintColor_; }
        void setTintColor(std::shared_ptr<UIColor> color);

    private:
        std::shared_ptr<UIColor> tintColor_;
    };
    static Appearance& appearance();

    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t) { translucent_ = t; }
    std::shared_ptr<UIColor> barTintColor() const { return barTintColor_; }
    void setBarTintColor(std::shared_ptr<UIColor> color);
    std::shared_ptr<UIColor> tintColor() const;
    void setStandardAppearance(std::shared_ptr<UINavigationBarAppearance> a);
    void setScrollEdgeAppearance(std::shared_ptr<UINavigationBarAppearance> a) {
        scrollEdgeAppearance_ = std::move(a);
    }
    void setCompactAppearance(std::shared_ptr<UINavigationBarAppearance> a) {
        compactAppearance_ = std::move(a);
    }
    std::shared_ptr<UINavigationBarAppearance> standardAppearance() const {
        return standardAppearance_;
    }
    std::shared_ptr<UINavigationBarAppearance> scrollEdgeAppearance() const {
        return scrollEdgeAppearance_;
    }
    std::shared_ptr<UINavigationBarAppearance> compactAppearance() const {
        return compactAppearance_;
    }

    // Shows an item, and a back button (accessible name "Back") when showsBack is true.
    void showItem(std::shared_ptr<UINavigationItem> item, bool showsBack,
                  std::function<void()> onBack);
    std::shared_ptr<UINavigationItem> shownItem() const { return item_; }
    // The title as drawn (empty when a title view replaces it).
    NSString shownTitle() const;
    void traitCollectionDidChange() override;

private:
    void rebuild();
    bool translucent_ = true;
    std::shared_ptr<UIColor> barTintColor_;
    std::shared_ptr<UINavigationBarAppearance> standardAppearance_, scrollEdgeAppearance_,
        compactAppearance_;
    std::shared_ptr<UINavigationItem> item_;
    bool showsBack_ = false;
    std::function<void()> onBack_;
    struct Parts;
    std::shared_ptr<Parts> parts_;
};

enum class UIBarPosition { Any = 0, Bottom = 1, Top = 2, TopAttached = 3 };

class UIToolbar : public UIView {
public:
    UIToolbar();
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t) { translucent_ = t; }
    std::shared_ptr<UIColor> barTintColor() const { return barTintColor_; }
    void setBarTintColor(std::shared_ptr<UIColor> color);
    std::shared_ptr<UIColor> tintColor() const { return tintColor_; }
    void setTintColor(std::shared_ptr<UIColor> color);
    // An empty image removes the hairline along the toolbar's top edge.
    void setShadowImage(std::shared_ptr<UIImage> image, UIBarPosition position);
    bool showsShadow() const { return showsShadow_; }

    void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items);
    const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return items_; }
    void traitCollectionDidChange() override;

private:
    bool translucent_ = true;
    bool showsShadow_ = true;
    std::shared_ptr<UIColor> barTintColor_, tintColor_;
    std::vector<std::shared_ptr<UIBarButtonItem>> items_;
};
