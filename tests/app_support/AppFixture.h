#pragma once
// The application launched in the test process as UIApplicationMain launches it, without the
// event loop: resources registered, the delegate made, the main storyboard's window handed to
// it, the launch, the window shown (the screens load) and the application active. The main
// queue stays manual: run it with drainMainQueue().
#include "AppDelegate.h"
#include "MasterViewController.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What SetUp does; a test that needs something in place before the launch overrides SetUp,
    // arranges it, then calls launch().
    void launch();

    std::shared_ptr<MasterViewController> master() const { return currentMaster; }
    std::shared_ptr<UISplitViewController> splitView() const;
    std::shared_ptr<UITableView> table() const;
    UIApplication& application() const { return UIApplication::sharedApplication(); }

    // A note in sharedContext with the given body; created and modified at the given time
    // (seconds since 1970; default: the test clock's now). Not saved.
    std::shared_ptr<Note> addNote(const std::optional<NSString>& body,
                                  std::optional<NSDate> modified = std::nullopt);
    // Several notes, the first the newest: modified one minute apart, the last one minute
    // before the clock's now. Saved.
    std::vector<std::shared_ptr<Note>> addNotesNewestFirst(const std::vector<NSString>& bodies);
    // Saves sharedContext and fails the test when the save fails.
    void save();
    // Runs every main-queue item that is due.
    int drainMainQueue() { return MainQueue::drain(); }

    // The rows the table shows, as their cells' texts, in order.
    std::vector<NSString> rowTitles() const;

    // The store file of this test's home.
    QString storePath() const;
    // The bodies of the notes a fresh look at the store finds, without this run's pending changes.
    std::vector<std::optional<NSString>> storedBodies() const;

    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<UIWindow> window;
};
