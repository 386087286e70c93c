#pragma once
// Views: each UIView owns one Qt widget and keeps the platform's tree of subviews beside Qt's
// tree of child widgets. Frames are in points, in the superview's coordinates.
#include "UIColor.h"
#include <Foundation/CGGeometry.h>
#include <Foundation/NSObject.h>
#include <QPointer>
#include <QWidget>
#include <vector>

class UIGestureRecognizer;

class UIResponder : public NSObject {
public:
    virtual bool becomeFirstResponder() { return false; }
    virtual bool resignFirstResponder() { return true; }
    virtual bool isFirstResponder() const { return false; }
};

// Drawing properties of a view's layer: rounded corners and a border.
class CALayer {
public:
    CGFloat cornerRadius = 0;
    std::shared_ptr<UIColor> borderColor;
    CGFloat borderWidth = 0;
};

class UIView : public UIResponder {
public:
    // A plain view with a new, empty widget.
    explicit UIView(CGRect frame = CGRectZero);
    ~UIView() override;

    static std::shared_ptr<UIView> initWithFrame(CGRect frame) {
        return std::make_shared<UIView>(frame);
    }

    QWidget* widget() const { return widget_; }

    CGRect frame() const;
    void setFrame(CGRect frame);
    CGRect bounds() const;

    std::shared_ptr<UIColor> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::shared_ptr<UIColor> color);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag) { tag_ = tag; }
    bool isHidden() const;
    void setHidden(bool hidden);
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    virtual void setUserInteractionEnabled(bool enabled);
    // What a screen reader reads for the view, in place of the name its control gives itself
    // (a label's text, a button's title); empty: that name.
    NSString accessibilityLabel() const { return accessibilityLabel_; }
    virtual void setAccessibilityLabel(const NSString& label);
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips) {
        clipsToBounds_ = clips;
        applyLayer();
    }
    // Layer properties take effect at applyLayer(), which the setters above and the owner call.
    CALayer& layer() { return layer_; }
    void applyLayer();

    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    // Adds the view as the frontmost subview, at its frame (no layout manages it).
    void addSubview(const std::shared_ptr<UIView>& view);
    void removeFromSuperview();
    // This view or the first of its descendants (depth first) with the tag.
    std::shared_ptr<UIView> viewWithTag(NSInteger tag);

    void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const {
        return recognizers_;
    }

    UITraitCollection traitCollection() const { return UITraitCollection::current(); }

    // Re-resolves dynamic colours after the desktop's palette changed.
    virtual void traitCollectionDidChange();

protected:
    // For subclasses that bring their own widget; the view takes ownership of it.
    explicit UIView(QWidget* widget);
    void applyBackground();

private:
    void installWatcher();
    QPointer<QWidget> widget_;
    CGRect frame_; // the frame as set, in fractional points; the widget holds it rounded
    std::shared_ptr<UIColor> backgroundColor_;
    bool opaque_ = true;
    NSInteger tag_ = 0;
    bool userInteractionEnabled_ = true;
    NSString accessibilityLabel_;
    bool clipsToBounds_ = false;
    CALayer layer_;
    std::weak_ptr<UIView> superview_;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
};

class UIImage : public NSObject {
public:
    explicit UIImage(QImage image, NSString name = {})
        : image_(std::move(image)), name_(std::move(name)) {}
    // An image of the application's resources by name; empty when there is none.
    static std::shared_ptr<UIImage> imageNamed(const NSString& name);
    // Registers a resource image under a name (the application's asset catalogue).
    static void registerImageNamed(const NSString& name, std::function<QImage()> make);
    const QImage& qImage() const { return image_; }
    CGSize size() const { return {double(image_.width()), double(image_.height())}; }
    // The resource name it was loaded by (empty for images made in code).
    NSString name() const { return name_; }

private:
    QImage image_;
    NSString name_;
};

class UIImageView : public UIView {
public:
    explicit UIImageView(std::shared_ptr<UIImage> image);
    static std::shared_ptr<UIImageView> initWithImage(std::shared_ptr<UIImage> image) {
        return std::make_shared<UIImageView>(std::move(image));
    }
    std::shared_ptr<UIImage> image() const { return image_; }

private:
    std::shared_ptr<UIImage> image_;
};

class UILabel : public UIView {
public:
    UILabel();
    NSString text() const;
    void setText(const NSString& text);
    std::shared_ptr<UIColor> textColor() const { return textColor_; }
    void setTextColor(std::shared_ptr<UIColor> color);
    void traitCollectionDidChange() override;

private:
    std::shared_ptr<UIColor> textColor_;
};

enum class UIControlState { Normal = 0 };

// A push button; its action is sent with the button as sender.
class UIButton : public UIView {
public:
    UIButton();
    NSString titleForState(UIControlState) const;
    void setTitleForState(const NSString& title, UIControlState state = UIControlState::Normal);
    void setTitleColorForState(std::shared_ptr<UIColor> color,
                               UIControlState state = UIControlState::Normal);
    void addTarget(SEL action);
    // What a tap does: sends the actions.
    void sendActions();
    void traitCollectionDidChange() override;

private:
    std::vector<SEL> actions_;
    std::shared_ptr<UIColor> titleColor_;
};
