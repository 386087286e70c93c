#include "UITableViewAdapter.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <algorithm>
#include <map>

namespace {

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

} // namespace

QAccessibleInterface* tableListAccessibleFactory(const QString&, QObject* object) {
    auto* view = dynamic_cast<TableListView*>(object);
    return view ? new TableListAccessible(view) : nullptr;
}
