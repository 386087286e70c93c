#include "UITableView.h"

#include "UITableViewAdapter.h"

#include <QVBoxLayout>

UITableView::UITableView(UITableViewStyle) : UIView(new QWidget) {
    auto* column = new QVBoxLayout(widget());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    adapter_ = std::make_unique<Adapter>(*this);
    adapter_->view()->setItemDelegate(makeTableCellPainter(*adapter_, adapter_->view()));
    column->addWidget(adapter_->view(), 1);
    setBackgroundColor(UIColor::systemBackgroundColor());
}

UITableView::~UITableView() = default;

QAbstractItemView* UITableView::itemView() const {
    return adapter_->view();
}

void UITableView::setAccessibilityLabel(const NSString& label) {
    UIView::setAccessibilityLabel(label);
    adapter_->view()->setAccessibleName(label);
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
