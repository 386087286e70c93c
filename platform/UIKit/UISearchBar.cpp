#include "UISearchBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

struct UISearchBar::Parts : public QObject {
    QLineEdit* field = nullptr;
    QPushButton* cancel = nullptr;
    std::function<void()> onFocusIn;
    std::function<void()> onEscape;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != field) return false;
        if (event->type() == QEvent::FocusIn && onFocusIn) onFocusIn();
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
        // Escape is the field's Cancel, before any window-wide shortcut sees it.
        event->accept();
        if (event->type() == QEvent::KeyPress && onEscape) onEscape();
        return true;
    }
};

namespace {

// The control nearest around the bar that takes the keyboard: the first one, in the order Tab
// visits them, under the bar's closest ancestor that holds one.
QWidget* nearestFocusTaker(QWidget* bar) {
    for (QWidget* around = bar->parentWidget(); around; around = around->parentWidget()) {
        for (QWidget* candidate : around->findChildren<QWidget*>()) {
            if (candidate == bar || bar->isAncestorOf(candidate)) continue;
            if ((candidate->focusPolicy() & Qt::TabFocus) && candidate->isEnabled() &&
                candidate->isVisibleTo(around->window()))
                return candidate;
        }
    }
    return nullptr;
}

} // namespace

UISearchBar::UISearchBar(CGRect frame) : UIView(new QWidget), parts_(std::make_shared<Parts>()) {
    setFrame(frame);
    auto* row = new QHBoxLayout(widget());
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    parts_->field = new QLineEdit(widget());
    parts_->field->setPlaceholderText(QStringLiteral("Search"));
    parts_->field->setAccessibleName(QStringLiteral("Search"));
    parts_->field->setClearButtonEnabled(true);
    parts_->cancel = new QPushButton(QStringLiteral("Cancel"), widget());
    parts_->cancel->setAccessibleName(QStringLiteral("Cancel"));
    parts_->cancel->setFlat(true);
    // Reached by Tab, never taken by a click, which must leave the field its keyboard.
    parts_->cancel->setFocusPolicy(Qt::TabFocus);
    parts_->cancel->hide();
    row->addWidget(parts_->field, 1);
    row->addWidget(parts_->cancel);
    parts_->field->installEventFilter(parts_.get());

    // The delegate hears the user's edits only: textEdited never fires for setText from code.
    // The parts live as long as the bar, so the connections may hold the bar by a plain pointer.
    QObject::connect(parts_->field, &QLineEdit::textEdited, parts_.get(),
                     [this](const QString& text) {
                         hasText_ = true;
                         if (auto d = delegate()) d->searchBarTextDidChange(*this, text);
                     });
    QObject::connect(parts_->field, &QLineEdit::returnPressed, parts_.get(), [this] {
        if (auto d = delegate()) d->searchBarSearchButtonClicked(*this);
    });
    QObject::connect(parts_->cancel, &QPushButton::clicked, parts_.get(), [this] {
        if (auto d = delegate()) d->searchBarCancelButtonClicked(*this);
    });
    parts_->onFocusIn = [this] {
        if (auto d = delegate()) d->searchBarTextDidBeginEditing(*this);
    };
    parts_->onEscape = [this] {
        if (auto d = delegate()) d->searchBarCancelButtonClicked(*this);
    };
}

QLineEdit* UISearchBar::lineEdit() const {
    return parts_->field;
}

std::optional<NSString> UISearchBar::text() const {
    if (!hasText_) return std::nullopt;
    return parts_->field->text();
}

void UISearchBar::setText(const std::optional<NSString>& text) {
    hasText_ = text.has_value();
    parts_->field->setText(text.value_or(QString()));
}

void UISearchBar::setShowsCancelButton(bool shows, bool) {
    showsCancel_ = shows;
    parts_->cancel->setVisible(shows);
}

void UISearchBar::setSearchTextPositionAdjustment(UIOffset offset) {
    adjustment_ = offset;
    parts_->field->setTextMargins(int(offset.horizontal), 0, 0, 0);
}

void UISearchBar::setTintColor(std::shared_ptr<UIColor> c) {
    tintColor_ = std::move(c);
    QPalette field = parts_->field->palette();
    QPalette cancel = parts_->cancel->palette();
    if (tintColor_) {
        field.setColor(QPalette::Highlight, tintColor_->qColor());
        cancel.setColor(QPalette::ButtonText, tintColor_->qColor());
    } else {
        field = parts_->field->style()->standardPalette();
        cancel = field;
    }
    parts_->field->setPalette(field);
    parts_->cancel->setPalette(cancel);
}

bool UISearchBar::becomeFirstResponder() {
    parts_->field->setFocus(Qt::OtherFocusReason);
    return true;
}

bool UISearchBar::resignFirstResponder() {
    if (!parts_->field->hasFocus()) return true;
    // A window with no focused control drops the keys typed next: the keyboard goes on to the
    // control the bar stands over (a table's list, when it is the table's header).
    if (QWidget* next = nearestFocusTaker(widget()))
        next->setFocus(Qt::OtherFocusReason);
    else
        parts_->field->clearFocus();
    return true;
}

bool UISearchBar::isFirstResponder() const {
    return parts_->field->hasFocus();
}
