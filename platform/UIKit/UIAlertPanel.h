#pragma once
// The small panel that alerts and the share sheet show: a title, a message and a row or column
// of buttons. Private to UIKit.
#include "UIViewController.h"
#include <QObject>
#include <optional>

class QBoxLayout;
class QLabel;
class QPushButton;

// The keys of a panel, taken anywhere inside it before any window-wide shortcut sees them:
// Escape runs onEscape (when set); Return and Enter click the focused button, or the default
// button when no button has the focus. The default button takes the first focus and is drawn as
// the default.
class PanelKeys : public QObject {
public:
    PanelKeys(QWidget* panel, QPushButton* defaultButton, std::function<void()> onEscape);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* panel_;
    QPushButton* defaultButton_;
    std::function<void()> onEscape_;
};

// The message's label is made also for an empty message, hidden, so that a message set later
// has its place (`messageLabel`, when given, receives it).
std::shared_ptr<UIView> makePanelView(const QString& title, const std::optional<QString>& message,
                                      QBoxLayout** buttons, bool buttonsSideBySide,
                                      QLabel** messageLabel = nullptr);
// Shows `message` in a panel's message label, which hides while the message is empty.
void setPanelMessage(QLabel* label, const std::optional<QString>& message);
// A button at `position` among the panel's buttons (-1: after them).
QPushButton* addPanelButton(QBoxLayout* buttons, const QString& title, int position = -1);
// Gives the controller the panel's natural size, at least `width` wide.
void sizePanel(UIViewController& controller, int width);
// The text colour of a destructive action.
QColor destructiveActionColor();
