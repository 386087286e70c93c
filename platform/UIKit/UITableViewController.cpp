#include "UITableView.h"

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
