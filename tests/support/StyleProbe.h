#pragma once
// What a widget looks like once drawn, and which palettes the style draws with: widgets that
// each bring a palette of their own make the style cache new faces for each of them.
#include <QApplication>
#include <QImage>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <functional>
#include <set>

// The widget's pixels within a small distance of `colour` (glyphs are antialiased).
inline int pixelsOfColour(QWidget* widget, const QColor& colour) {
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                40)
                ++count;
        }
    return count;
}

// While it lives, the application's style is Fusion behind a proxy that notes the palette of
// every button face it draws (which Fusion keeps in Qt's pixmap cache by that palette).
class FacePaletteRecorder {
public:
    FacePaletteRecorder() : previous_(QApplication::style()->name()) {
        QApplication::setStyle(
            new Recorder(QStyleFactory::create(QStringLiteral("Fusion")), palettes_));
    }
    ~FacePaletteRecorder() { QApplication::setStyle(previous_); }
    size_t palettes() const { return palettes_.size(); }

private:
    class Recorder : public QProxyStyle {
    public:
        Recorder(QStyle* base, std::set<qint64>& palettes)
            : QProxyStyle(base), palettes_(palettes) {}
        void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const override {
            if (element == PE_PanelButtonCommand || element == PE_PanelButtonTool ||
                element == PE_PanelButtonBevel)
                palettes_.insert(option->palette.cacheKey());
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }

    private:
        std::set<qint64>& palettes_;
    };
    QString previous_;
    std::set<qint64> palettes_;
};

// The palettes of the button faces drawn after one cycle, and after ten more: equal when the
// cycles add nothing to the style's cache.
struct FacePaletteGrowth {
    size_t afterFirst = 0;
    size_t afterMore = 0;
};
inline FacePaletteGrowth facePalettesOverCycles(const std::function<void()>& cycle) {
    FacePaletteRecorder recorder;
    cycle();
    FacePaletteGrowth growth{recorder.palettes(), 0};
    for (int i = 0; i < 10; ++i)
        cycle();
    growth.afterMore = recorder.palettes();
    return growth;
}
