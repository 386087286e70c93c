#include "UITableViewAdapter.h"

#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// Paints each row from its cell: background, text label, detail label, accessory, selection.
class CellPainter : public QStyledItemDelegate {
public:
    explicit CellPainter(const UITableView::Adapter& adapter, QObject* parent)
        : QStyledItemDelegate(parent), adapter_(adapter) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width() > 0 ? option.rect.width() : 1, UITableView::Adapter::rowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto cell = adapter_.cellAt(index.row(), /*make=*/true);
        const QPalette& palette = option.palette;
        const bool selected = option.state & QStyle::State_Selected;
        QRect rect = option.rect;
        painter->save();
        QColor background = cell && cell->backgroundColor() ? cell->backgroundColor()->qColor()
                                                            : palette.color(QPalette::Base);
        if (selected) background = palette.color(QPalette::Highlight);
        painter->fillRect(rect, background);
        painter->setPen(palette.color(QPalette::Mid));
        painter->drawLine(rect.left() + 16, rect.bottom(), rect.right(), rect.bottom());
        if (!cell) {
            painter->restore();
            return;
        }
        rect.adjust(16, 0, -16, 0);
        const QColor textColour =
            selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        const QColor secondary = selected ? textColour : palette.color(QPalette::PlaceholderText);

        switch (cell->accessoryType()) {
        case UITableViewCellAccessoryType::None:
            break;
        case UITableViewCellAccessoryType::Checkmark:
            drawAccessory(painter, rect, QStringLiteral("✓"),
                          selected ? textColour : palette.color(QPalette::Highlight));
            break;
        case UITableViewCellAccessoryType::DisclosureIndicator:
        case UITableViewCellAccessoryType::DetailDisclosureButton:
            drawAccessory(painter, rect, QStringLiteral("›"), secondary);
            break;
        }

        const auto label = cell->textLabel();
        const auto detail = cell->detailTextLabel();
        const QString text = label ? label->text() : QString();
        const QString detailText = detail ? detail->text() : QString();
        const QFontMetrics metrics(option.font);
        if (cell->style() == UITableViewCellStyle::Subtitle && !detailText.isEmpty()) {
            const QRect top(rect.left(), rect.top() + 4, rect.width(), rect.height() / 2 - 4);
            const QRect bottom(rect.left(), rect.center().y(), rect.width(), rect.height() / 2 - 4);
            drawText(painter, top, text, label, textColour, Qt::AlignLeft | Qt::AlignVCenter);
            drawText(painter, bottom, detailText, detail, secondary,
                     Qt::AlignLeft | Qt::AlignVCenter);
        } else {
            int detailWidth = 0;
            if (!detailText.isEmpty()) {
                detailWidth = std::min(metrics.horizontalAdvance(detailText), rect.width() / 2);
                drawText(painter, rect, detailText, detail, secondary,
                         Qt::AlignRight | Qt::AlignVCenter);
            }
            // A title in a right-to-left script starts at the right edge, as its paragraph
            // does in the editor.
            const Qt::Alignment side = startsRightToLeft(text) ? Qt::AlignRight : Qt::AlignLeft;
            drawText(painter, rect.adjusted(0, 0, -(detailWidth ? detailWidth + 8 : 0), 0), text,
                     label, textColour, side | Qt::AlignVCenter);
        }
        // The row the keys act on, while the list has the keyboard.
        if (option.state & QStyle::State_HasFocus) {
            QPen ring(selected ? palette.color(QPalette::HighlightedText)
                               : palette.color(QPalette::Highlight));
            ring.setWidth(2);
            painter->setPen(ring);
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
        }
        painter->restore();
    }

private:
    // Whether the first line's first letter of a strong direction is right-to-left.
    static bool startsRightToLeft(const QString& text) {
        return text.section(QLatin1Char('\n'), 0, 0).isRightToLeft();
    }

    static void drawText(QPainter* painter, const QRect& rect, const QString& text,
                         const std::shared_ptr<UILabel>& label, QColor colour,
                         Qt::Alignment alignment) {
        if (label && label->textColor() && colour != QColor())
            colour = label->textColor()->qColor();
        painter->setPen(colour);
        const QString shown = painter->fontMetrics().elidedText(
            text.section(QLatin1Char('\n'), 0, 0), Qt::ElideRight, rect.width());
        painter->drawText(rect, int(alignment), shown);
    }

    static void drawAccessory(QPainter* painter, QRect& rect, const QString& glyph,
                              const QColor& colour) {
        const int width = painter->fontMetrics().horizontalAdvance(glyph);
        painter->setPen(colour);
        painter->drawText(QRect(rect.right() - width, rect.top(), width, rect.height()),
                          Qt::AlignCenter, glyph);
        rect.adjust(0, 0, -(width + 8), 0);
    }

    const UITableView::Adapter& adapter_;
};

} // namespace

QAbstractItemDelegate* makeTableCellPainter(const UITableView::Adapter& adapter, QObject* parent) {
    return new CellPainter(adapter, parent);
}
