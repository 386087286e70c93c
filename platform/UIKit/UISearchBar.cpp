#include "UISearchBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

struct UISearchBar::Parts : public QObject {
    QLineEdit* field = nullptr;
    QPushButton* cancel = nullptr;
    std::function<void()> onFocusIn;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field && event->type() == QEvent::FocusIn && onFocusIn) onFocusIn();
        return false;
    }
};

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
    parts_->cancel->setFocusPolicy(Qt::NoFocus);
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
    parts_->field->clearFocus();
    return true;
}

bool UISearchBar::isFirstResponder() const {
    return parts_->field->hasFocus();
}
