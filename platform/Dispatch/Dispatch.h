#pragma once
// Work queues. The main queue runs its work on the Qt event loop's thread, one item per turn,
// in order of deadline. Tests switch it to manual mode and run it with drain() and advance(),
// so that no test waits for real time.
#include <Foundation/NSDate.h>
#include <functional>

class DispatchQueue {
public:
    using Work = std::function<void()>;

    static DispatchQueue& main();
    // A background queue of the system's choosing: each item runs on a worker thread.
    static DispatchQueue& global();

    void async(Work work);
    // Runs the work once, no earlier than the given number of seconds from now.
    void asyncAfter(NSTimeInterval secondsFromNow, Work work);

    static bool isMainThread();

    virtual ~DispatchQueue() = default;

protected:
    DispatchQueue() = default;
    virtual void enqueue(NSTimeInterval delay, Work work) = 0;
};

// Control of the main queue for tests.
namespace MainQueue {
// In manual mode the main queue runs nothing by itself.
void setManual(bool manual);
bool isManual();
// Runs every item that is due now, including items added while draining; returns how many ran.
int drain();
// Moves the installed ManualClock forward and runs, in deadline order, every item that falls due.
int advance(NSTimeInterval seconds);
// Items waiting, due or not.
int pendingCount();
// Drops every waiting item (between tests).
void discardAll();
} // namespace MainQueue
