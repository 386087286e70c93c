#include "UIAlertController.h"

#include "UIAlertPanel.h"
#include "UIKitPrivate.h"

#include <QBoxLayout>
#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

// MARK: - Panel shared by the alert and the share sheet

bool EscapeWatcher::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    // Claim Escape before any window-wide shortcut sees it, then act on the key press.
    event->accept();
    if (event->type() == QEvent::KeyPress && onEscape_) onEscape_();
    return true;
}

void EscapeWatcher::watch(QWidget* root) {
    root->installEventFilter(this);
    for (auto* child : root->findChildren<QWidget*>())
        child->installEventFilter(this);
}

std::shared_ptr<UIView> makePanelView(const QString& title, const std::optional<QString>& message,
                                      QBoxLayout** buttons, bool buttonsSideBySide) {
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
    if (message && !message->isEmpty()) {
        auto* text = new QLabel(*message, panel);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        column->addWidget(text);
    }
    auto* row = buttonsSideBySide ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
    row->setSpacing(6);
    column->addSpacing(4);
    column->addLayout(row);
    *buttons = row;
    return view;
}

QPushButton* addPanelButton(QBoxLayout* buttons, const QString& title) {
    auto* button = new QPushButton(title);
    button->setAccessibleName(title);
    button->setAutoDefault(false);
    buttons->addWidget(button);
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
    auto panel = makePanelView(title(), message_, &buttons, sideBySide);
    setView(panel);
    std::weak_ptr<UIAlertController> weakSelf = retainSelf(this);
    QPushButton* first = nullptr;
    for (const auto& action : ordered) {
        auto* button = addPanelButton(buttons, action->title());
        if (!first) first = button;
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
    auto* escape = new EscapeWatcher(panel->widget(), [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        for (const auto& action : self->actions())
            if (action->style() == UIAlertActionStyle::Cancel) return self->tapAction(action);
    });
    escape->watch(panel->widget());
    if (first) panel->widget()->setFocusProxy(first);
    sizePanel(*this, 280);
}

QColor destructiveActionColor() {
    return QColor(255, 59, 48);
}
