#pragma once
#include <Foundation/NSObject.h>
#include <QColor>

enum class UIUserInterfaceStyle { Unspecified = 0, Light = 1, Dark = 2 };

// The light or dark style, read from the desktop's palette (a dark window colour means dark).
class UITraitCollection {
public:
    UIUserInterfaceStyle userInterfaceStyle() const { return style; }
    static UITraitCollection current();
    UIUserInterfaceStyle style = UIUserInterfaceStyle::Light;
};

// A colour: fixed, or dynamic (resolved against the current light or dark style when drawn).
class UIColor : public NSObject {
public:
    UIColor(QColor light, QColor dark) : light_(light), dark_(dark) {}
    explicit UIColor(QColor fixed) : light_(fixed), dark_(fixed) {}

    static std::shared_ptr<UIColor> initWithHue(double hue, double saturation, double brightness,
                                                double alpha);
    static std::shared_ptr<UIColor> colorWithWhite(double white, double alpha);
    static std::shared_ptr<UIColor> systemBackgroundColor();
    static std::shared_ptr<UIColor> labelColor();
    static std::shared_ptr<UIColor> clearColor();
    static std::shared_ptr<UIColor> blackColor();

    QColor resolvedColor(UIUserInterfaceStyle style) const {
        return style == UIUserInterfaceStyle::Dark ? dark_ : light_;
    }
    // The colour in the current style.
    QColor qColor() const {
        return resolvedColor(UITraitCollection::current().userInterfaceStyle());
    }
    bool isDynamic() const { return light_ != dark_; }
    // Red, green, blue and alpha from 0 to 1 in the light style.
    void getRed(double* r, double* g, double* b, double* a) const;

private:
    QColor light_, dark_;
};
