#include "UIKitPrivate.h"

#include <QEvent>
#include <QPushButton>
#include <QStyleOption>
#include <QStylePainter>
#include <QToolButton>
#include <vector>

namespace {

// The buttons' own style options, which Qt gives only to their subclasses: a pointer to the
// member, named through a subclass, reaches them on any button.
struct PushButtonOption : QPushButton {
    static QStyleOptionButton of(const QPushButton& button) {
        QStyleOptionButton option;
        (button.*&PushButtonOption::initStyleOption)(&option);
        return option;
    }
};

struct ToolButtonOption : QToolButton {
    static QStyleOptionToolButton of(const QToolButton& button) {
        QStyleOptionToolButton option;
        (button.*&ToolButtonOption::initStyleOption)(&option);
        return option;
    }
};

// One palette for each palette and text colour, shared by every button drawn with them, so that
// the style finds the faces it drew for the buttons before. A few are in use at a time (the
// bars' tints, the destructive red); the oldest go first.
QPalette sharedPalette(const QPalette& base, const QColor& colour) {
    struct Entry {
        qint64 base;
        QRgb colour;
        QPalette palette;
    };
    static std::vector<Entry> entries;
    for (const auto& entry : entries)
        if (entry.base == base.cacheKey() && entry.colour == colour.rgba()) return entry.palette;
    QPalette palette = base;
    // Disabled buttons (behind a presented screen) keep the style's greyed look.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::ButtonText, colour);
        palette.setColor(group, QPalette::WindowText, colour);
    }
    constexpr size_t kKept = 16;
    if (entries.size() == kKept) entries.erase(entries.begin());
    entries.push_back({base.cacheKey(), colour.rgba(), palette});
    return palette;
}

// Paints its button as the button would, with the shared palette of its colour.
class TextColour : public QObject {
public:
    explicit TextColour(QAbstractButton* button) : QObject(button) {
        button->installEventFilter(this);
    }
    QColor colour;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !colour.isValid()) return false;
        if (auto* push = qobject_cast<QPushButton*>(watched)) {
            QStyleOptionButton option = PushButtonOption::of(*push);
            option.palette = sharedPalette(option.palette, colour);
            QStylePainter(push).drawControl(QStyle::CE_PushButton, option);
            return true;
        }
        if (auto* tool = qobject_cast<QToolButton*>(watched)) {
            QStyleOptionToolButton option = ToolButtonOption::of(*tool);
            option.palette = sharedPalette(option.palette, colour);
            QStylePainter(tool).drawComplexControl(QStyle::CC_ToolButton, option);
            return true;
        }
        return false;
    }
};

} // namespace

void UIKitSetButtonTextColour(QAbstractButton* button, const QColor& colour) {
    if (!button) return;
    auto* painter = button->findChild<TextColour*>(QString(), Qt::FindDirectChildrenOnly);
    if (!painter) painter = new TextColour(button);
    painter->colour = colour;
    button->update();
}

QColor UIKitButtonTextColour(const QAbstractButton* button) {
    auto* painter =
        button ? button->findChild<TextColour*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return painter ? painter->colour : QColor();
}
