#include "UITableView.h"

#include "UITableViewAdapter.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTouchEvent>
#include <QVBoxLayout>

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
            drawText(painter, rect.adjusted(0, 0, -(detailWidth ? detailWidth + 8 : 0), 0), text,
                     label, textColour, Qt::AlignLeft | Qt::AlignVCenter);
        }
        painter->restore();
    }

private:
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

// How far a finger must travel sideways, right to left, for a swipe to delete.
constexpr qreal kSwipeDistance = 60;
// Movement below this is a tap.
constexpr qreal kTapSlop = 10;

} // namespace

// MARK: - Cell

UITableViewCell::UITableViewCell(UITableViewCellStyle style, NSString reuseIdentifier)
    : style_(style), reuseIdentifier_(std::move(reuseIdentifier)),
      textLabel_(std::make_shared<UILabel>()) {
    if (style != UITableViewCellStyle::Default) detailTextLabel_ = std::make_shared<UILabel>();
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type) {
    accessoryType_ = type;
    setNeedsDisplay();
}

void UITableViewCell::setSelected(bool selected, bool) {
    if (selected_ == selected) return;
    selected_ = selected;
    if (auto shownBy = table.lock()) shownBy->adapter().cellSelectionChanged(*this, selected);
}

void UITableViewCell::setNeedsDisplay() {
    if (auto shownBy = table.lock()) shownBy->adapter().repaintCell(*this);
}

// MARK: - Qt view

TableListView::TableListView(UITableView& table, QWidget* parent)
    : QListView(parent), table_(table) {
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setSpacing(0);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (auto path = table_.adapter().indexPath(index.row())) table_.userSelectRow(*path);
    });
}

void TableListView::setBottomInset(int inset) {
    bottomInset_ = std::max(inset, 0);
    updateGeometries();
}

void TableListView::updateGeometries() {
    // Whether the scroll bar shows is decided here, once, from the rows and the inset together.
    // Left to the scroll range, Qt's list would decide it from its rows alone in the middle of
    // its own layout and the inset would decide it again afterwards: when only the inset makes
    // the rows overflow, the two disagree and the bar shows and hides for ever. Rows have one
    // height and the horizontal bar never shows, so the bar cannot change what it depends on.
    const int rows = model() ? model()->rowCount() : 0;
    const int overflow =
        rows * UITableView::Adapter::rowHeight + bottomInset_ - viewport()->height();
    const auto policy = overflow > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
    QListView::updateGeometries();
    verticalScrollBar()->setRange(0, std::max(0, overflow));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(UITableView::Adapter::rowHeight / 2);
}

std::optional<NSIndexPath> TableListView::pathAt(const QPoint& viewportPos) const {
    const QModelIndex index = indexAt(viewportPos);
    if (!index.isValid()) return std::nullopt;
    return table_.adapter().indexPath(index.row());
}

void TableListView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Delete:
        if (auto path = table_.indexPathForSelectedRow()) table_.userCommitDelete(*path);
        return event->accept();
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (currentIndex().isValid())
            if (auto path = table_.adapter().indexPath(currentIndex().row()))
                table_.userSelectRow(*path);
        return event->accept();
    default:
        QListView::keyPressEvent(event);
    }
}

void TableListView::contextMenuEvent(QContextMenuEvent* event) {
    const auto path = pathAt(event->pos());
    auto ds = table_.dataSource();
    if (!path || !ds || !ds->tableViewCanEditRowAtIndexPath(table_, *path)) return event->ignore();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The rows may change while the menu is open: follow the row, not its index path.
    QPersistentModelIndex row = indexAt(event->pos());
    std::weak_ptr<UITableView> table =
        std::static_pointer_cast<UITableView>(table_.shared_from_this());
    menu->addAction(QStringLiteral("Delete"), menu, [table, row] {
        auto shown = table.lock();
        if (!shown || !row.isValid()) return;
        if (auto path = shown->adapter().indexPath(row.row())) shown->userCommitDelete(*path);
    });
    menu->popup(event->globalPos());
    event->accept();
}

bool TableListView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin: {
        const auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->points().isEmpty()) return true;
        touchStart_ = touch->points().first().position();
        touchStartScroll_ = verticalScrollBar()->value();
        touchScrolling_ = false;
        event->accept();
        return true;
    }
    case QEvent::TouchUpdate: {
        const auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->points().isEmpty()) return true;
        const QPointF delta = touch->points().first().position() - touchStart_;
        if (!touchScrolling_ && std::abs(delta.y()) > kTapSlop &&
            std::abs(delta.y()) > std::abs(delta.x()))
            touchScrolling_ = true;
        if (touchScrolling_) verticalScrollBar()->setValue(touchStartScroll_ - int(delta.y()));
        return true;
    }
    case QEvent::TouchEnd: {
        const auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->points().isEmpty() || touchScrolling_) return true;
        const QPointF delta = touch->points().first().position() - touchStart_;
        const auto path = pathAt(touchStart_.toPoint());
        if (!path) return true;
        if (delta.x() <= -kSwipeDistance && std::abs(delta.x()) > 2 * std::abs(delta.y()))
            table_.userCommitDelete(*path);
        else if (std::abs(delta.x()) < kTapSlop && std::abs(delta.y()) < kTapSlop)
            table_.userSelectRow(*path);
        return true;
    }
    case QEvent::TouchCancel:
        touchScrolling_ = false;
        return true;
    default:
        return QListView::viewportEvent(event);
    }
}

// MARK: - Table

UITableView::UITableView(UITableViewStyle) : UIView(new QWidget) {
    auto* column = new QVBoxLayout(widget());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    adapter_ = std::make_unique<Adapter>(*this);
    adapter_->view()->setItemDelegate(new CellPainter(*adapter_, adapter_->view()));
    column->addWidget(adapter_->view(), 1);
    setBackgroundColor(UIColor::systemBackgroundColor());
}

UITableView::~UITableView() = default;

QAbstractItemView* UITableView::itemView() const {
    return adapter_->view();
}

void UITableView::setDataSource(std::weak_ptr<UITableViewDataSource> ds) {
    dataSource_ = std::move(ds);
    adapter_->reload();
}

void UITableView::registerCellForReuseIdentifier(
    const NSString& identifier, std::function<std::shared_ptr<UITableViewCell>()> make) {
    adapter_->registerFactory(identifier, std::move(make));
}

std::shared_ptr<UITableViewCell>
UITableView::dequeueReusableCellWithIdentifierForIndexPath(const NSString& identifier,
                                                           const NSIndexPath&) {
    return adapter_->dequeue(identifier);
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(const NSIndexPath& indexPath) {
    const auto flat = adapter_->flatRow(indexPath);
    if (!flat) return nullptr;
    auto cell = adapter_->cellAt(*flat, /*make=*/true);
    // Whoever takes a cell on screen is about to change it, and a label does not tell its cell
    // when its text changes: repaint the row on the next paint (cheap, and coalesced by Qt).
    if (cell) adapter_->repaintCell(*cell);
    return cell;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const {
    std::vector<NSIndexPath> paths;
    const auto [first, last] = adapter_->visibleRows();
    for (int row = first; row <= last; ++row)
        if (auto path = adapter_->indexPath(row)) paths.push_back(*path);
    return paths;
}

void UITableView::reloadData() {
    adapter_->reload();
}
void UITableView::beginUpdates() {
    adapter_->beginUpdates();
}
void UITableView::endUpdates() {
    adapter_->endUpdates();
}

// Each change outside beginUpdates/endUpdates is a batch of its own.
void UITableView::insertSectionsWithRowAnimation(const NSIndexSet& sections,
                                                 UITableViewRowAnimation) {
    adapter_->beginUpdates();
    adapter_->batch().insertedSections.insert(sections.begin(), sections.end());
    adapter_->endUpdates();
}

void UITableView::deleteSectionsWithRowAnimation(const NSIndexSet& sections,
                                                 UITableViewRowAnimation) {
    adapter_->beginUpdates();
    adapter_->batch().deletedSections.insert(sections.begin(), sections.end());
    adapter_->endUpdates();
}

void UITableView::insertRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& paths,
                                                         UITableViewRowAnimation) {
    adapter_->beginUpdates();
    auto& rows = adapter_->batch().insertedRows;
    rows.insert(rows.end(), paths.begin(), paths.end());
    adapter_->endUpdates();
}

void UITableView::deleteRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& paths,
                                                         UITableViewRowAnimation) {
    adapter_->beginUpdates();
    auto& rows = adapter_->batch().deletedRows;
    rows.insert(rows.end(), paths.begin(), paths.end());
    adapter_->endUpdates();
}

void UITableView::moveRowAtIndexPathToIndexPath(const NSIndexPath& from, const NSIndexPath& to) {
    adapter_->beginUpdates();
    adapter_->batch().movedRows.emplace_back(from, to);
    adapter_->endUpdates();
}

std::optional<NSIndexPath> UITableView::indexPathForSelectedRow() const {
    const auto flat = adapter_->selectedFlatRow();
    if (!flat) return std::nullopt;
    return adapter_->indexPath(*flat);
}

void UITableView::selectRowAtIndexPath(std::optional<NSIndexPath> path, bool) {
    adapter_->selectFlatRow(path ? adapter_->flatRow(*path) : std::nullopt);
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath& path, bool) {
    if (const auto flat = adapter_->flatRow(path)) adapter_->deselectFlatRow(*flat);
}

namespace {

// Takes the old view's widget out of the table's column and puts the new one at `position`
// (-1: after the rows).
void replaceInColumn(QWidget* table, const std::shared_ptr<UIView>& old,
                     const std::shared_ptr<UIView>& replacement, int position) {
    auto* column = static_cast<QVBoxLayout*>(table->layout());
    if (old && old->widget()) {
        column->removeWidget(old->widget());
        old->widget()->hide();
        old->widget()->setParent(nullptr);
    }
    if (!replacement || !replacement->widget()) return;
    column->insertWidget(position, replacement->widget());
    replacement->widget()->show();
}

} // namespace

void UITableView::setTableHeaderView(std::shared_ptr<UIView> view) {
    replaceInColumn(widget(), header_, view, 0);
    header_ = std::move(view);
}

void UITableView::setTableFooterView(std::shared_ptr<UIView> view) {
    replaceInColumn(widget(), footer_, view, -1);
    footer_ = std::move(view);
}

void UITableView::setContentInset(UIEdgeInsets insets) {
    contentInset_ = insets;
    adapter_->view()->setBottomInset(int(insets.bottom));
}

void UITableView::userSelectRow(const NSIndexPath& path) {
    if (!adapter_->flatRow(path)) return;
    auto self = retainSelf(this);
    selectRowAtIndexPath(path, false);
    if (selectionSegue) selectionSegue(path, cellForRowAtIndexPath(path));
    if (auto d = delegate()) d->tableViewDidSelectRowAtIndexPath(*this, path);
}

void UITableView::userCommitDelete(const NSIndexPath& path) {
    auto ds = dataSource();
    if (!ds || !adapter_->flatRow(path) || !ds->tableViewCanEditRowAtIndexPath(*this, path)) return;
    auto self = retainSelf(this);
    ds->tableViewCommitEditingStyleForRowAtIndexPath(*this, UITableViewCellEditingStyle::Delete,
                                                     path);
}

// MARK: - Table view controller

std::shared_ptr<UITableView> UITableViewController::tableView() {
    if (!tableView_) view();
    return tableView_;
}

void UITableViewController::setTableView(std::shared_ptr<UITableView> table) {
    tableView_ = std::move(table);
    if (!tableView_) return;
    auto self = retainSelf(this);
    if (!tableView_->dataSource())
        tableView_->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
    if (!tableView_->delegate())
        tableView_->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    setView(tableView_);
}

void UITableViewController::loadView() {
    // A storyboard scene may build the table itself (setTableView) or add static cells.
    UIViewController::loadView();
    if (!tableView_) setTableView(std::make_shared<UITableView>(style_));
}

void UITableViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    if (!clearsSelectionOnViewWillAppear_ || !tableView_) return;
    if (auto selected = tableView_->indexPathForSelectedRow())
        tableView_->deselectRowAtIndexPath(*selected, animated);
}

NSInteger UITableViewController::numberOfSectionsInTableView(UITableView& table) {
    if (staticCells_.empty()) return UITableViewDataSource::numberOfSectionsInTableView(table);
    return NSInteger(staticCells_.size());
}

NSInteger UITableViewController::tableViewNumberOfRowsInSection(UITableView&, NSInteger section) {
    if (section < 0 || size_t(section) >= staticCells_.size()) return 0;
    return NSInteger(staticCells_[size_t(section)].size());
}

std::shared_ptr<UITableViewCell>
UITableViewController::tableViewCellForRowAtIndexPath(UITableView&, const NSIndexPath& path) {
    if (path.section < 0 || size_t(path.section) >= staticCells_.size()) return nullptr;
    const auto& rows = staticCells_[size_t(path.section)];
    if (path.row < 0 || size_t(path.row) >= rows.size()) return nullptr;
    return rows[size_t(path.row)];
}
