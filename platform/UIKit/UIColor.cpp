#include "UIColor.h"
#include "UIFont.h"

#include <QGuiApplication>
#include <QPalette>

UITraitCollection UITraitCollection::current() {
    UITraitCollection traits;
    if (!qGuiApp) return traits;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    traits.style =
        window.lightness() < 128 ? UIUserInterfaceStyle::Dark : UIUserInterfaceStyle::Light;
    return traits;
}

std::shared_ptr<UIColor> UIColor::initWithHue(double hue, double saturation, double brightness,
                                              double alpha) {
    return std::make_shared<UIColor>(
        QColor::fromHsvF(float(hue), float(saturation), float(brightness), float(alpha)));
}

std::shared_ptr<UIColor> UIColor::colorWithWhite(double white, double alpha) {
    return std::make_shared<UIColor>(
        QColor::fromRgbF(float(white), float(white), float(white), float(alpha)));
}

std::shared_ptr<UIColor> UIColor::systemBackgroundColor() {
    static const auto color = std::make_shared<UIColor>(QColor(Qt::white), QColor(Qt::black));
    return color;
}

std::shared_ptr<UIColor> UIColor::labelColor() {
    static const auto color = std::make_shared<UIColor>(QColor(Qt::black), QColor(Qt::white));
    return color;
}

std::shared_ptr<UIColor> UIColor::clearColor() {
    static const auto color = std::make_shared<UIColor>(QColor(Qt::transparent));
    return color;
}

std::shared_ptr<UIColor> UIColor::blackColor() {
    static const auto color = std::make_shared<UIColor>(QColor(Qt::black));
    return color;
}

void UIColor::getRed(double* r, double* g, double* b, double* a) const {
    float rf, gf, bf, af;
    light_.getRgbF(&rf, &gf, &bf, &af);
    if (r) *r = rf;
    if (g) *g = gf;
    if (b) *b = bf;
    if (a) *a = af;
}

std::shared_ptr<UIFont> UIFont::systemFontOfSize(CGFloat pointSize) {
    QFont font = qGuiApp ? QGuiApplication::font() : QFont();
    font.setPointSizeF(pointSize);
    return std::make_shared<UIFont>(font);
}

std::shared_ptr<UIFont> UIFont::fontWithSize(CGFloat pointSize) const {
    QFont font = font_;
    font.setPointSizeF(pointSize);
    return std::make_shared<UIFont>(font);
}
