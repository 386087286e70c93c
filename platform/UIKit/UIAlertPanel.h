#pragma once
// The small panel that alerts and the share sheet show: a title, a message and a row or column
// of buttons. Private to UIKit.
#include "UIViewController.h"
#include <QObject>
#include <optional>

class QBoxLayout;
class QPushButton;

// Runs an action when Escape is pressed anywhere inside the watched widget, before any
// window-wide shortcut takes the key.
class EscapeWatcher : public QObject {
public:
    EscapeWatcher(QObject* parent, std::function<void()> onEscape)
        : QObject(parent), onEscape_(std::move(onEscape)) {}
    void watch(QWidget* root);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> onEscape_;
};

std::shared_ptr<UIView> makePanelView(const QString& title, const std::optional<QString>& message,
                                      QBoxLayout** buttons, bool buttonsSideBySide);
QPushButton* addPanelButton(QBoxLayout* buttons, const QString& title);
// Gives the controller the panel's natural size, at least `width` wide.
void sizePanel(UIViewController& controller, int width);
// The text colour of a destructive action.
QColor destructiveActionColor();
