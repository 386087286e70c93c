#include "UITableViewAdapter.h"

#include "UISearchBar.h"

#include <Foundation/Clock.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTouchEvent>
#include <algorithm>
#include <cmath>

namespace {

// How far a finger must travel sideways, right to left, for a swipe to delete.
constexpr qreal kSwipeDistance = 60;
// Movement below this is a tap.
constexpr qreal kTapSlop = 10;

} // namespace

TableListView::TableListView(UITableView& table, QWidget* parent)
    : QAbstractItemView(parent), table_(table) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    static const bool accessible = [] {
        QAccessible::installFactory(tableListAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (auto path = table_.adapter().indexPath(index.row())) table_.userSelectRow(*path);
    });
}

void TableListView::setModel(QAbstractItemModel* model) {
    QAbstractItemView::setModel(model);
    if (!model) return;
    // Qt's item view leaves the geometry to its subclasses when rows come and go; one layout on
    // the next turn of the event loop covers every change made in this one.
    const auto relayout = [this] { scheduleDelayedItemsLayout(); };
    connect(model, &QAbstractItemModel::rowsInserted, this, relayout);
    connect(model, &QAbstractItemModel::rowsRemoved, this, relayout);
    connect(model, &QAbstractItemModel::rowsMoved, this, relayout);
    connect(model, &QAbstractItemModel::modelReset, this, relayout);
    connect(model, &QAbstractItemModel::layoutChanged, this, relayout);
}

void TableListView::setBottomInset(int inset) {
    bottomInset_ = std::max(inset, 0);
    updateGeometries();
}

int TableListView::rows() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int TableListView::verticalOffset() const {
    return verticalScrollBar()->value();
}

QRect TableListView::rowRect(int row) const {
    constexpr int height = UITableView::Adapter::rowHeight;
    return {0, row * height - verticalOffset(), viewport()->width(), height};
}

std::pair<int, int> TableListView::rowsOnScreen() const {
    return UITableView::Adapter::rowsMeeting(verticalOffset(), viewport()->height(), rows());
}

QRect TableListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex()) return {};
    return rowRect(index.row());
}

QModelIndex TableListView::indexAt(const QPoint& point) const {
    if (!model() || point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width()) return {};
    const int row = (point.y() + verticalOffset()) / UITableView::Adapter::rowHeight;
    if (row >= rows()) return {};
    return model()->index(row, 0, rootIndex());
}

void TableListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    // The scroll range must already hold the rows of a change not yet laid out.
    executeDelayedItemsLayout();
    constexpr int height = UITableView::Adapter::rowHeight;
    const int top = index.row() * height;
    const int shown = viewport()->height();
    int value = verticalOffset();
    switch (hint) {
    case PositionAtTop:
        value = top;
        break;
    case PositionAtBottom:
        value = top + height - shown;
        break;
    case PositionAtCenter:
        value = top + height / 2 - shown / 2;
        break;
    case EnsureVisible:
        if (top < value)
            value = top;
        else if (top + height > value + shown)
            value = top + height - shown;
        break;
    }
    verticalScrollBar()->setValue(value);
}

QModelIndex TableListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int count = rows();
    if (count == 0) return {};
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    const int page = std::max(1, viewport()->height() / UITableView::Adapter::rowHeight);
    int target = row;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        target = row < 0 ? count - 1 : row - 1;
        break;
    case MoveDown:
    case MoveNext:
        target = row + 1;
        break;
    case MovePageUp:
        target = row - page;
        break;
    case MovePageDown:
        target = row < 0 ? page - 1 : row + page;
        break;
    case MoveHome:
        target = 0;
        break;
    case MoveEnd:
        target = count - 1;
        break;
    case MoveLeft:
    case MoveRight:
        return current;
    }
    return model()->index(std::clamp(target, 0, count - 1), 0, rootIndex());
}

void TableListView::keyboardSearch(const QString& search) {
    if (search.isEmpty() || !model()) return;
    // The pause between letters is read from the clock seam, as every timer of the platform is.
    const NSTimeInterval now = Clock::current().uptime();
    const bool continues =
        typedAt_ && now - *typedAt_ <= QApplication::keyboardInputInterval() / 1000.0;
    typed_ = continues ? typed_ + search : search;
    typedAt_ = now;
    const auto [first, last] = rowsOnScreen();
    if (first > last) return;
    // A new search starts after the highlighted row; one that goes on may stay on it.
    const int current = currentIndex().isValid() ? currentIndex().row() : first - 1;
    const int start = continues ? std::max(current, first) : current + 1;
    const int count = last - first + 1;
    for (int step = 0; step < count; ++step) {
        const int row = first + ((start - first + step) % count + count) % count;
        const QModelIndex index = model()->index(row, 0, rootIndex());
        if (!index.data(Qt::DisplayRole).toString().startsWith(typed_, Qt::CaseInsensitive))
            continue;
        setCurrentIndex(index);
        return;
    }
}

void TableListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const int count = rows();
    if (!selectionModel() || count == 0) return;
    constexpr int height = UITableView::Adapter::rowHeight;
    const QRect area = rect.normalized();
    const int first = std::max(0, (area.top() + verticalOffset()) / height);
    const int last = std::min(count - 1, (area.bottom() + verticalOffset()) / height);
    if (first > last) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    selectionModel()->select(
        QItemSelection(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex())),
        command);
}

QRegion TableListView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const QRect shown = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != rootIndex()) continue;
        const QRect top = rowRect(range.top());
        const QRect bottom = rowRect(range.bottom());
        region += QRect(top.topLeft(), bottom.bottomRight()).intersected(shown);
    }
    return region;
}

void TableListView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const auto [first, last] = rowsOnScreen();
    if (first > last || !itemDelegate()) return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus() || viewport()->hasFocus();
    for (int row = first; row <= last; ++row) {
        const QRect rect = rowRect(row);
        if (!event->region().intersects(rect)) continue;
        const QModelIndex index = model()->index(row, 0, rootIndex());
        QStyleOptionViewItem rowOption = option;
        rowOption.rect = rect;
        rowOption.state.setFlag(QStyle::State_Selected,
                                selectionModel() && selectionModel()->isSelected(index));
        rowOption.state.setFlag(QStyle::State_HasFocus, focused && index == current);
        itemDelegate()->paint(&painter, rowOption, index);
    }
}

void TableListView::updateGeometries() {
    // Whether the scroll bar shows is decided here, once, from the rows and the inset together:
    // when only the inset makes the rows overflow, deciding it from the rows alone first and
    // again with the inset makes the bar show and hide for ever. Rows have one height and the
    // horizontal bar never shows, so the bar cannot change what it depends on.
    const int overflow =
        rows() * UITableView::Adapter::rowHeight + bottomInset_ - viewport()->height();
    const auto policy = overflow > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
    QAbstractItemView::updateGeometries();
    verticalScrollBar()->setRange(0, std::max(0, overflow));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(UITableView::Adapter::rowHeight / 2);
}

std::optional<NSIndexPath> TableListView::pathAt(const QPoint& viewportPos) const {
    const QModelIndex index = indexAt(viewportPos);
    if (!index.isValid()) return std::nullopt;
    return table_.adapter().indexPath(index.row());
}

bool TableListView::typeIntoSearchBar(QKeyEvent* event) {
    auto bar = std::dynamic_pointer_cast<UISearchBar>(table_.tableHeaderView());
    const QString text = event->text();
    const auto modifiers = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    // Space stays the list's own key; control keys and shortcuts are not text.
    if (!bar || text.isEmpty() || modifiers != Qt::NoModifier || !text.at(0).isPrint() ||
        text.at(0).isSpace())
        return false;
    bar->becomeFirstResponder();
    QKeyEvent typed(event->type(), event->key(), event->modifiers(), text, event->isAutoRepeat(),
                    ushort(event->count()));
    QCoreApplication::sendEvent(bar->lineEdit(), &typed);
    return true;
}

void TableListView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Delete:
        if (auto path = table_.indexPathForSelectedRow()) table_.userCommitDelete(*path);
        return event->accept();
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const auto path = currentIndex().isValid()
                              ? table_.adapter().indexPath(currentIndex().row())
                              : std::nullopt;
        if (!path) return event->accept();
        auto table = retainSelf(&table_);
        // Where the keys only move the highlight, the highlighted row is not yet open.
        if (!table->selectionFollowsFocus() || table->indexPathForSelectedRow() != path)
            table->userSelectRow(*path);
        if (auto d = table->delegate())
            d->tableViewPerformPrimaryActionForRowAtIndexPath(*table, *path);
        return event->accept();
    }
    default: {
        if (typeIntoSearchBar(event)) return event->accept();
        // While selection follows the keys, a row reached with them is chosen as a click
        // chooses it: the highlight never rests on a row other than the one opened, which the
        // Delete key would then delete unseen.
        const QPersistentModelIndex before = currentIndex();
        QAbstractItemView::keyPressEvent(event);
        const QModelIndex after = currentIndex();
        if (table_.selectionFollowsFocus() && after.isValid() && after != before)
            if (auto path = table_.adapter().indexPath(after.row())) table_.userSelectRow(*path);
    }
    }
}

// A right-click opens the row's menu without choosing the row: the highlight stays on the row
// that is open, and the menu acts on the row clicked.
void TableListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) return event->accept();
    QAbstractItemView::mousePressEvent(event);
}

void TableListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) return event->accept();
    QAbstractItemView::mouseReleaseEvent(event);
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
        return QAbstractItemView::viewportEvent(event);
    }
}
