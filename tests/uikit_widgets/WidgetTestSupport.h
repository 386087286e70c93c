#pragma once
// Small helpers for the widget tests: a table data source over plain strings, and showing a
// widget on the offscreen screen as the active window.
#include "TestSupport.h"

#include <UIKit/UIApplication.h>
#include <UIKit/UITableView.h>

#include <QApplication>
#include <QWidget>

// Sections of row titles; each cell shows its title. Counts the cells it is asked for.
// Row `row` of section `section`.
inline NSIndexPath at(NSInteger section, NSInteger row) {
    return NSIndexPath::indexPathForRowInSection(row, section);
}

class StringsDataSource : public UITableViewDataSource, public UITableViewDelegate {
public:
    std::vector<std::vector<QString>> sections;
    int cellRequests = 0;
    bool editable = true;
    std::vector<NSIndexPath> committedDeletes, selected, primaryActions;

    NSInteger numberOfSectionsInTableView(UITableView&) override {
        return NSInteger(sections.size());
    }
    NSInteger tableViewNumberOfRowsInSection(UITableView&, NSInteger section) override {
        return NSInteger(sections[size_t(section)].size());
    }
    std::shared_ptr<UITableViewCell>
    tableViewCellForRowAtIndexPath(UITableView& table, const NSIndexPath& path) override {
        ++cellRequests;
        auto cell =
            table.dequeueReusableCellWithIdentifierForIndexPath(QStringLiteral("Cell"), path);
        cell->textLabel()->setText(sections[size_t(path.section)][size_t(path.row)]);
        return cell;
    }
    bool tableViewCanEditRowAtIndexPath(UITableView&, const NSIndexPath&) override {
        return editable;
    }
    void tableViewCommitEditingStyleForRowAtIndexPath(UITableView&,
                                                      UITableViewCellEditingStyle style,
                                                      const NSIndexPath& path) override {
        if (style == UITableViewCellEditingStyle::Delete) committedDeletes.push_back(path);
    }
    void tableViewDidSelectRowAtIndexPath(UITableView&, const NSIndexPath& path) override {
        selected.push_back(path);
    }
    void tableViewPerformPrimaryActionForRowAtIndexPath(UITableView&,
                                                        const NSIndexPath& path) override {
        primaryActions.push_back(path);
    }
};

// A table over the data source, with "Cell" registered.
inline std::shared_ptr<UITableView> makeTable(const std::shared_ptr<StringsDataSource>& source,
                                              int* cellsMade = nullptr) {
    auto table = std::make_shared<UITableView>();
    table->registerCellForReuseIdentifier(QStringLiteral("Cell"), [cellsMade] {
        if (cellsMade) ++*cellsMade;
        return std::make_shared<UITableViewCell>(UITableViewCellStyle::Default,
                                                 QStringLiteral("Cell"));
    });
    table->setDataSource(source);
    table->setDelegate(source);
    return table;
}

// Shows the widget as the active top-level window at the given size and paints it once.
inline void showActive(QWidget* widget, QSize size = {320, 600}) {
    widget->resize(size);
    widget->show();
    QApplication::setActiveWindow(widget);
    QApplication::processEvents();
    widget->grab();
}

// A shown, active window with a plain root controller to present from.
struct TestWindow {
    TestWindow() {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        window->widget()->resize(800, 600);
        QApplication::setActiveWindow(window->widget());
        QApplication::processEvents();
    }
    ~TestWindow() { window->widget()->hide(); }
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>();
    std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
};

// The panel button with that accessible name, if any.
template <class Button> Button* buttonNamed(QWidget* panel, const QString& name) {
    for (auto* button : panel->findChildren<Button*>())
        if (button->accessibleName() == name) return button;
    return nullptr;
}
