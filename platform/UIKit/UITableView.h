#pragma once
// Tables over Qt's model/view: one adapter model carries the table's rows and its batches of
// inserts, deletes and moves into Qt, and paints each row from its cell. Cells exist only for
// rows on screen (and a small reuse pool), so a table of 100,000 rows fills only what shows.
#include "UIViewController.h"
#include <Foundation/NSIndexPath.h>
#include <optional>

class UITableView;
class QAbstractItemView;

enum class UITableViewStyle { Plain = 0, Grouped = 1 };
enum class UITableViewCellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class UITableViewCellAccessoryType {
    None = 0,
    DisclosureIndicator = 1,
    DetailDisclosureButton = 2,
    Checkmark = 3
};
enum class UITableViewCellEditingStyle { None = 0, Delete = 1, Insert = 2 };
enum class UITableViewRowAnimation {
    Fade = 0,
    Right = 1,
    Left = 2,
    Top = 3,
    Bottom = 4,
    None = 5,
    Middle = 6,
    Automatic = 100
};

// A row's content: a text label, an optional detail label, a background and an accessory.
class UITableViewCell : public UIView {
public:
    explicit UITableViewCell(UITableViewCellStyle style = UITableViewCellStyle::Default,
                             NSString reuseIdentifier = {});
    NSString reuseIdentifier() const { return reuseIdentifier_; }
    UITableViewCellStyle style() const { return style_; }
    std::shared_ptr<UILabel> textLabel() const { return textLabel_; }
    // Present for the Value1, Value2 and Subtitle styles only.
    std::shared_ptr<UILabel> detailTextLabel() const { return detailTextLabel_; }
    UITableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(UITableViewCellAccessoryType type);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected, bool animated);
    // Asks the table showing the cell to repaint it (labels and accessory call this).
    void setNeedsDisplay();
    std::weak_ptr<UITableView> table; // set by the table that shows the cell

private:
    UITableViewCellStyle style_;
    NSString reuseIdentifier_;
    std::shared_ptr<UILabel> textLabel_, detailTextLabel_;
    UITableViewCellAccessoryType accessoryType_ = UITableViewCellAccessoryType::None;
    bool selected_ = false;
};

class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual NSInteger numberOfSectionsInTableView(UITableView&) { return 1; }
    virtual NSInteger tableViewNumberOfRowsInSection(UITableView&, NSInteger section) = 0;
    virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&,
                                                                            const NSIndexPath&) = 0;
    virtual bool tableViewCanEditRowAtIndexPath(UITableView&, const NSIndexPath&) { return false; }
    virtual void tableViewCommitEditingStyleForRowAtIndexPath(UITableView&,
                                                              UITableViewCellEditingStyle,
                                                              const NSIndexPath&) {}
};

class UITableViewDelegate {
public:
    virtual ~UITableViewDelegate() = default;
    virtual void tableViewDidSelectRowAtIndexPath(UITableView&, const NSIndexPath&) {}
    // Return or Enter on the row that is already chosen: what the row stands for goes ahead
    // (an opened note's editor takes the keyboard).
    virtual void tableViewPerformPrimaryActionForRowAtIndexPath(UITableView&, const NSIndexPath&) {}
};

class UITableView : public UIView {
public:
    explicit UITableView(UITableViewStyle style = UITableViewStyle::Plain);
    ~UITableView() override;

    void setDataSource(std::weak_ptr<UITableViewDataSource> ds);
    void setDelegate(std::weak_ptr<UITableViewDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<UITableViewDataSource> dataSource() const { return dataSource_.lock(); }
    std::shared_ptr<UITableViewDelegate> delegate() const { return delegate_.lock(); }

    // Cells for dequeueReusableCellWithIdentifierForIndexPath are made by this factory.
    void registerCellForReuseIdentifier(const NSString& identifier,
                                        std::function<std::shared_ptr<UITableViewCell>()> make);
    std::shared_ptr<UITableViewCell>
    dequeueReusableCellWithIdentifierForIndexPath(const NSString& identifier,
                                                  const NSIndexPath& indexPath);
    // The cell on screen at the index path; empty when the row has no cell on screen.
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(const NSIndexPath& indexPath);
    std::vector<NSIndexPath> indexPathsForVisibleRows() const;

    void reloadData();
    void beginUpdates();
    void endUpdates();
    void insertSectionsWithRowAnimation(const NSIndexSet& sections, UITableViewRowAnimation);
    void deleteSectionsWithRowAnimation(const NSIndexSet& sections, UITableViewRowAnimation);
    void insertRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& paths,
                                                UITableViewRowAnimation);
    void deleteRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& paths,
                                                UITableViewRowAnimation);
    void moveRowAtIndexPathToIndexPath(const NSIndexPath& from, const NSIndexPath& to);

    // On: a row the arrows, pages or Home/End reach is selected as a click selects it. Off: they
    // move the highlight only, and Return selects.
    bool selectionFollowsFocus() const { return selectionFollowsFocus_; }
    void setSelectionFollowsFocus(bool follows) { selectionFollowsFocus_ = follows; }
    // Names the list of rows for screen readers.
    void setAccessibilityLabel(const NSString& label) override;

    std::optional<NSIndexPath> indexPathForSelectedRow() const;
    void selectRowAtIndexPath(std::optional<NSIndexPath> path, bool animated);
    void deselectRowAtIndexPath(const NSIndexPath& path, bool animated);

    std::shared_ptr<UIView> tableHeaderView() const { return header_; }
    void setTableHeaderView(std::shared_ptr<UIView> view);
    std::shared_ptr<UIView> tableFooterView() const { return footer_; }
    void setTableFooterView(std::shared_ptr<UIView> view);
    UIEdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(UIEdgeInsets insets);

    // What the user's gestures do, as the platform's table does them: a tap, Return, or (while
    // selectionFollowsFocus is on) a key that moves to another row selects the row and tells the
    // delegate; Return then asks the delegate for the row's primary action (on the selected row
    // while selection follows the keys, Return only asks for that); a
    // swipe, the Delete key or the "Delete" context-menu entry on an editable row commits the
    // delete editing style. A right-click leaves the highlight where it is. A printable key
    // typed in a table whose header is a search bar goes on in that bar's field.
    void userSelectRow(const NSIndexPath& path);
    void userCommitDelete(const NSIndexPath& path);
    // Set by storyboards whose cells start a segue: runs when the user selects a row (after the
    // row is selected, before the delegate hears of it), with the row's cell as the sender.
    std::function<void(const NSIndexPath&, const std::shared_ptr<UITableViewCell>&)> selectionSegue;

    // Row at a flat position in the Qt view, and back.
    struct Adapter;
    Adapter& adapter() const { return *adapter_; }
    QAbstractItemView* itemView() const;

private:
    std::weak_ptr<UITableViewDataSource> dataSource_;
    std::weak_ptr<UITableViewDelegate> delegate_;
    std::shared_ptr<UIView> header_, footer_;
    UIEdgeInsets contentInset_;
    bool selectionFollowsFocus_ = true;
    std::unique_ptr<Adapter> adapter_;
};

class UITableViewController : public UIViewController,
                              public UITableViewDataSource,
                              public UITableViewDelegate {
public:
    explicit UITableViewController(UITableViewStyle style = UITableViewStyle::Plain)
        : style_(style) {}
    std::shared_ptr<UITableView> tableView();
    void setTableView(std::shared_ptr<UITableView> table);
    bool clearsSelectionOnViewWillAppear() const { return clearsSelectionOnViewWillAppear_; }
    void setClearsSelectionOnViewWillAppear(bool v) { clearsSelectionOnViewWillAppear_ = v; }

    void loadView() override;
    // Deselects the selected row when clearsSelectionOnViewWillAppear is set.
    void viewWillAppear(bool animated) override;

    // Static tables (storyboard cells): rows answered from these cells when set.
    void setStaticCells(std::vector<std::vector<std::shared_ptr<UITableViewCell>>> sections) {
        staticCells_ = std::move(sections);
    }
    NSInteger numberOfSectionsInTableView(UITableView&) override;
    NSInteger tableViewNumberOfRowsInSection(UITableView&, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&,
                                                                    const NSIndexPath&) override;

private:
    UITableViewStyle style_;
    std::shared_ptr<UITableView> tableView_;
    bool clearsSelectionOnViewWillAppear_ = true;
    std::vector<std::vector<std::shared_ptr<UITableViewCell>>> staticCells_;
};
