#pragma once
// The application launched in the benchmark process the way UIApplicationMain launches it,
// without the event loop: its delegate, the main storyboard's split view in a window of
// 1024 x 768 points, the launch and the window shown. The store is the generated store of the
// given size (XDG_DATA_HOME points at it for the launch). The application is not made active:
// the lock check and the tracking request are not part of the list's first screen here.
#include "AppDelegate.h"
#include "DetailViewController.h"
#include "MasterViewController.h"

class QWidget;

class LaunchedApp {
public:
    struct Times {
        double storeMs = 0; // opening the store and the list's first fetch
        double totalMs = 0; // from nothing to the visible rows painted
        int rowsFilled = 0; // cells the table made for its visible rows
    };

    explicit LaunchedApp(int noteCount);
    // On a copy of that store in `home` (taken as XDG_DATA_HOME), for runs that save.
    LaunchedApp(int noteCount, const QString& home);
    ~LaunchedApp();
    LaunchedApp(const LaunchedApp&) = delete;
    LaunchedApp& operator=(const LaunchedApp&) = delete;

    const Times& launchTimes() const { return times_; }
    std::shared_ptr<MasterViewController> master() const { return currentMaster; }
    std::shared_ptr<UITableView> table() const {
        return currentMaster ? currentMaster->tableView() : nullptr;
    }
    std::shared_ptr<UISplitViewController> splitView() const;
    // The editor the split view's second column shows.
    std::shared_ptr<DetailViewController> editor() const;

    // Lets Qt run what a turn of its event loop would (layout, paint), then paints the list's
    // visible rows; returns how many of them have a cell.
    int paintList() const;
    // The same for the editor's text; false when no editor shows.
    bool paintEditor() const;

private:
    std::shared_ptr<AppDelegate> delegate_;
    std::shared_ptr<UIWindow> window_;
    Times times_;
};

// What the next frame does for a widget on screen, done now: Qt's posted events, the pending
// layout of an item view's rows, and the paint of the widget.
void paintNow(QWidget* widget);
