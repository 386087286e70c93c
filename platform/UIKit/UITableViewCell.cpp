#include "UITableView.h"

#include "UITableViewAdapter.h"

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
