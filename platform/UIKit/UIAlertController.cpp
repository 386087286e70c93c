#include "UIAlertController.h"

#include "UIAlertPanel.h"
#include "UIKitPrivate.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

// MARK: - Panel shared by the alert and the share sheet

PanelKeys::PanelKeys(QWidget* panel, QPushButton* defaultButton, std::function<void()> onEscape)
    : QObject(panel), panel_(panel), defaultButton_(defaultButton), onEscape_(std::move(onEscape)) {
    panel->installEventFilter(this);
    for (auto* child : panel->findChildren<QWidget*>())
        child->installEventFilter(this);
    if (!defaultButton_) return;
    defaultButton_->setDefault(true);
    panel->setFocusProxy(defaultButton_);
}

bool PanelKeys::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool escape = key->key() == Qt::Key_Escape && onEscape_;
    const bool enter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
    if ((!escape && !enter) || modifiers != Qt::NoModifier) return false;
    event->accept();
    if (event->type() != QEvent::KeyPress) return true;
    if (escape) {
        onEscape_();
        return true;
    }
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    QPushButton* button = focused && panel_->isAncestorOf(focused) ? focused : defaultButton_;
    if (button && button->isEnabled()) button->click();
    return true;
}

std::shared_ptr<UIView> makePanelView(const QString& title, const std::optional<QString>& message,
                                      QBoxLayout** buttons, bool buttonsSideBySide,
                                      QLabel** messageLabel) {
    auto view = std::make_shared<UIView>();
    QWidget* panel = view->widget();
    panel->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(8);
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title, panel);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        heading->setAlignment(Qt::AlignCenter);
        heading->setWordWrap(true);
        heading->setTextFormat(Qt::PlainText);
        column->addWidget(heading);
    }
    auto* text = new QLabel(panel);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    setPanelMessage(text, message);
    column->addWidget(text);
    if (messageLabel) *messageLabel = text;
    auto* row = buttonsSideBySide ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
    row->setSpacing(6);
    column->addSpacing(4);
    column->addLayout(row);
    *buttons = row;
    return view;
}

void setPanelMessage(QLabel* label, const std::optional<QString>& message) {
    if (!label) return;
    label->setText(message.value_or(QString()));
    label->setHidden(label->text().isEmpty());
}

QPushButton* addPanelButton(QBoxLayout* buttons, const QString& title, int position) {
    auto* button = new QPushButton(title);
    button->setAccessibleName(title);
    button->setAutoDefault(false);
    buttons->insertWidget(position, button);
    return button;
}

void sizePanel(UIViewController& controller, int width) {
    QWidget* panel = controller.view()->widget();
    panel->setMinimumWidth(width);
    panel->adjustSize();
    const QSize size = panel->sizeHint().expandedTo(QSize(width, 0));
    controller.setPreferredContentSize({double(size.width()), double(size.height())});
}

// MARK: - Alert

UIAlertController::UIAlertController(NSString title, std::optional<NSString> message,
                                     UIAlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
    setTitle(title);
    setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
}

void UIAlertController::setMessage(std::optional<NSString> message) {
    message_ = std::move(message);
    setPanelMessage(messageLabel_, message_);
}

void UIAlertController::addAction(std::shared_ptr<UIAlertAction> action) {
    if (action) actions_.push_back(std::move(action));
}

void UIAlertController::tapAction(const std::shared_ptr<UIAlertAction>& action) {
    if (!action) return;
    // One tap only: a second click while the alert goes away must not run a handler again.
    if (handled_) return;
    handled_ = true;
    auto run = [action] {
        if (action->handler()) action->handler()(action);
    };
    if (!presentingViewController()) return run();
    auto keepAlive = retainSelf(this);
    dismissViewControllerAnimated(true, std::move(run));
}

void UIAlertController::tapActionWithTitle(const NSString& title) {
    for (const auto& action : actions_)
        if (action->title() == title) return tapAction(action);
    qWarning() << "UIAlertController::tapActionWithTitle: no action" << title;
}

std::shared_ptr<UIAlertAction> UIAlertController::cancelAction() const {
    for (const auto& action : actions_)
        if (action->style() == UIAlertActionStyle::Cancel) return action;
    // Desktop alerts give Escape to the button titled Cancel, whatever its style.
    for (const auto& action : actions_)
        if (action->title() == QStringLiteral("Cancel")) return action;
    // A lone action is all there is to close the alert with.
    if (actions_.size() == 1) return actions_.front();
    return nullptr;
}

void UIAlertController::loadView() {
    // Two actions sit side by side, the cancel action on the left; more stack, the cancel action
    // last.
    const bool sideBySide = actions_.size() == 2;
    std::vector<std::shared_ptr<UIAlertAction>> ordered;
    for (const auto& action : actions_)
        if (action->style() != UIAlertActionStyle::Cancel) ordered.push_back(action);
    for (const auto& action : actions_) {
        if (action->style() != UIAlertActionStyle::Cancel) continue;
        if (sideBySide)
            ordered.insert(ordered.begin(), action);
        else
            ordered.push_back(action);
    }

    QBoxLayout* buttons = nullptr;
    QLabel* messageLabel = nullptr;
    auto panel = makePanelView(title(), message_, &buttons, sideBySide, &messageLabel);
    messageLabel_ = messageLabel;
    setView(panel);
    std::weak_ptr<UIAlertController> weakSelf = retainSelf(this);
    const auto escapeAction = cancelAction();
    const auto defaultAction = escapeAction       ? escapeAction
                               : actions_.empty() ? nullptr
                                                  : actions_[0];
    // The presentation focuses the first button in Tab order, which is the order buttons are
    // made in: the default first, then the others as they show.
    std::vector<std::pair<std::shared_ptr<UIAlertAction>, int>> making;
    for (size_t i = 0; i < ordered.size(); ++i) {
        const std::pair entry{ordered[i], int(i)};
        if (ordered[i] == defaultAction)
            making.insert(making.begin(), entry);
        else
            making.push_back(entry);
    }
    std::vector<QPushButton*> made(ordered.size());
    QPushButton* defaultButton = nullptr;
    for (const auto& [action, position] : making) {
        // Inserted among those made so far at its place in the order shown.
        const int shownBefore = int(std::count_if(made.begin(), made.begin() + position,
                                                  [](QPushButton* b) { return b != nullptr; }));
        auto* button = addPanelButton(buttons, action->title(), shownBefore);
        made[size_t(position)] = button;
        if (action == defaultAction) defaultButton = button;
        switch (action->style()) {
        case UIAlertActionStyle::Default:
            break;
        case UIAlertActionStyle::Cancel: {
            QFont bold = button->font();
            bold.setBold(true);
            button->setFont(bold);
            break;
        }
        case UIAlertActionStyle::Destructive:
            UIKitSetButtonTextColour(button, destructiveActionColor());
            break;
        }
        std::weak_ptr<UIAlertAction> weakAction = action;
        QObject::connect(button, &QPushButton::clicked, button, [weakSelf, weakAction] {
            auto self = weakSelf.lock();
            auto tapped = weakAction.lock();
            if (self && tapped) self->tapAction(tapped);
        });
    }
    std::function<void()> onEscape;
    if (escapeAction)
        onEscape = [weakSelf, weakAction = std::weak_ptr<UIAlertAction>(escapeAction)] {
            auto self = weakSelf.lock();
            auto action = weakAction.lock();
            if (self && action) self->tapAction(action);
        };
    new PanelKeys(panel->widget(), defaultButton, std::move(onEscape));
    sizePanel(*this, 280);
}

QColor destructiveActionColor() {
    return QColor(255, 59, 48);
}
