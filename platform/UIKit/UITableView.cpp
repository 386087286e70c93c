#include "UITableView.h"

#include "UITableViewAdapter.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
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

// What accessibility clients see of a table: a list whose items are the rows on screen, each
// named by its text. Rows off screen have no cell, and a list of a million items would make a
// client walk them all.
class TableRowAccessible : public QAccessibleInterface {
public:
    TableRowAccessible(TableListView* view, int row) : view_(view), row_(row) {}
    bool isValid() const override { return view_ && view_->model() && index().isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(view_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        return view_->model()->data(index(), Qt::AccessibleTextRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect shown = view_->visualRect(index());
        return {view_->viewport()->mapToGlobal(shown.topLeft()), shown.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.selectable = state.focusable = true;
        if (!isValid()) return state;
        state.selected = view_->selectionModel()->isSelected(index());
        state.focused = view_->hasFocus() && view_->currentIndex() == index();
        return state;
    }
    int row() const { return row_; }

private:
    QModelIndex index() const {
        if (!view_ || !view_->model() || row_ >= view_->model()->rowCount()) return {};
        return view_->model()->index(row_, 0);
    }
    QPointer<TableListView> view_;
    int row_;
};

class TableListAccessible : public QAccessibleWidget {
public:
    explicit TableListAccessible(TableListView* view) : QAccessibleWidget(view, QAccessible::List) {
        // Rows are kept by number: any change to the rows renumbers them.
        const QAbstractItemModel* model = view->model();
        if (!model) return;
        const auto forget = [this] { forgetRows(); };
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &watcher_, forget);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &watcher_, forget);
        QObject::connect(model, &QAbstractItemModel::rowsMoved, &watcher_, forget);
        QObject::connect(model, &QAbstractItemModel::modelReset, &watcher_, forget);
    }
    ~TableListAccessible() override { forgetRows(); }

    int childCount() const override {
        const auto [first, last] = view()->rowsOnScreen();
        return std::max(0, last - first + 1);
    }
    QAccessibleInterface* child(int index) const override {
        const auto [first, last] = view()->rowsOnScreen();
        if (index < 0 || first + index > last) return nullptr;
        return rowInterface(first + index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const TableRowAccessible*>(child);
        const auto [first, last] = view()->rowsOnScreen();
        if (!row || row->row() < first || row->row() > last) return -1;
        return row->row() - first;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(at);
        return index.isValid() ? rowInterface(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        return current.isValid() ? rowInterface(current.row()) : nullptr;
    }

private:
    TableListView* view() const { return static_cast<TableListView*>(widget()); }
    QAccessibleInterface* rowInterface(int row) const {
        if (auto it = rows_.find(row); it != rows_.end())
            return QAccessible::accessibleInterface(it->second);
        auto* created = new TableRowAccessible(view(), row);
        rows_[row] = QAccessible::registerAccessibleInterface(created);
        return created;
    }
    void forgetRows() {
        for (const auto& [row, id] : rows_)
            QAccessible::deleteAccessibleInterface(id);
        rows_.clear();
    }
    mutable std::map<int, QAccessible::Id> rows_;
    QObject watcher_; // the model's signals reach this interface only while it lives
};

QAccessibleInterface* tableListAccessibleFactory(const QString&, QObject* object) {
    auto* view = dynamic_cast<TableListView*>(object);
    return view ? new TableListAccessible(view) : nullptr;
}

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
    const bool continues =
        typedAt_.isValid() && typedAt_.elapsed() <= QApplication::keyboardInputInterval();
    typed_ = continues ? typed_ + search : search;
    typedAt_.start();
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
    default: {
        // A row reached with the keys (arrows, pages, typing its first letters) is chosen as a
        // click chooses it: the highlight never rests on a row other than the one opened, which
        // the Delete key would then delete unseen.
        const QPersistentModelIndex before = currentIndex();
        QAbstractItemView::keyPressEvent(event);
        const QModelIndex after = currentIndex();
        if (after.isValid() && after != before)
            if (auto path = table_.adapter().indexPath(after.row())) table_.userSelectRow(*path);
    }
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
        return QAbstractItemView::viewportEvent(event);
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
