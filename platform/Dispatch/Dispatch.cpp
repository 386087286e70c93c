#include "Dispatch.h"

#include <Foundation/Check.h>

#include <Foundation/Clock.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

class MainDispatchQueue final : public DispatchQueue {
public:
    void enqueue(NSTimeInterval delay, Work work) override {
        {
            std::lock_guard lock(mutex_);
            const NSTimeInterval deadline = Clock::current().uptime() + std::max(0.0, delay);
            items_.emplace(Key{deadline, nextSequence_++}, std::move(work));
        }
        if (!manual_) wake();
    }

    void setManual(bool manual) {
        manual_ = manual;
        if (!manual) wake();
    }
    bool manual() const { return manual_; }

    // Runs one due item; false when none is due.
    bool runOneDue() {
        Work work;
        {
            std::lock_guard lock(mutex_);
            if (items_.empty() || items_.begin()->first.deadline > Clock::current().uptime())
                return false;
            work = std::move(items_.begin()->second);
            items_.erase(items_.begin());
        }
        work();
        return true;
    }

    int drain() {
        int ran = 0;
        while (runOneDue())
            ++ran;
        return ran;
    }

    int pending() {
        std::lock_guard lock(mutex_);
        return int(items_.size());
    }

    void discard() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

    std::optional<NSTimeInterval> nextDeadline() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        return items_.begin()->first.deadline;
    }

private:
    struct Key {
        NSTimeInterval deadline;
        unsigned long long sequence;
        bool operator<(const Key& o) const {
            return deadline != o.deadline ? deadline < o.deadline : sequence < o.sequence;
        }
    };

    // Asks the event loop's thread to run what is due and to set a timer for what is not.
    void wake() {
        auto* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app, [this] { pump(); }, Qt::QueuedConnection);
    }

    void pump() {
        if (manual_) return;
        // One item per turn, so that other events (painting, input) interleave as on a real loop.
        runOneDue();
        auto next = nextDeadline();
        if (!next) return;
        const double wait = *next - Clock::current().uptime();
        if (wait <= 0) {
            wake();
            return;
        }
        if (!timer_) {
            timer_ = new QTimer(QCoreApplication::instance());
            timer_->setSingleShot(true);
            timer_->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer_, &QTimer::timeout, [this] { pump(); });
        }
        timer_->start(int(std::ceil(wait * 1000.0)));
    }

    std::mutex mutex_;
    std::map<Key, Work> items_;
    unsigned long long nextSequence_ = 0;
    // Read by the threads that enqueue, set on the main thread.
    std::atomic<bool> manual_ = false;
    QTimer* timer_ = nullptr;
};

// The pool hands work to its threads inside Qt, which ThreadSanitizer does not see: what the
// caller wrote before the hand-off would be reported as racing with the work that reads it. The
// hand-off is told to it here; other builds compile nothing for it.
#if defined(__SANITIZE_THREAD__)
char poolHandoff;
void markHandedOff() {
    __tsan_release(&poolHandoff);
}
void markTakenOver() {
    __tsan_acquire(&poolHandoff);
}
#else
void markHandedOff() {}
void markTakenOver() {}
#endif

class GlobalDispatchQueue final : public DispatchQueue {
public:
    void enqueue(NSTimeInterval delay, Work work) override {
        std::function<void()> run = [delay, work = std::move(work)] {
            markTakenOver();
            if (delay > 0) QThread::msleep(static_cast<unsigned long>(delay * 1000));
            work();
        };
        markHandedOff();
        QThreadPool::globalInstance()->start(std::move(run));
    }
};

MainDispatchQueue& mainQueue() {
    static MainDispatchQueue queue;
    return queue;
}

} // namespace

DispatchQueue& DispatchQueue::main() {
    return mainQueue();
}

DispatchQueue& DispatchQueue::global() {
    static GlobalDispatchQueue queue;
    return queue;
}

void DispatchQueue::async(Work work) {
    enqueue(0, std::move(work));
}

void DispatchQueue::asyncAfter(NSTimeInterval secondsFromNow, Work work) {
    enqueue(secondsFromNow, std::move(work));
}

bool DispatchQueue::isMainThread() {
    auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

namespace MainQueue {
void setManual(bool manual) {
    mainQueue().setManual(manual);
}
bool isManual() {
    return mainQueue().manual();
}
int drain() {
    return mainQueue().drain();
}
int pendingCount() {
    return mainQueue().pending();
}
void discardAll() {
    mainQueue().discard();
}

int advance(NSTimeInterval seconds) {
    auto* clock = dynamic_cast<ManualClock*>(&Clock::current());
    JOTTA_CHECK(clock && "advance() needs a ManualClock installed");
    int ran = mainQueue().drain();
    if (!clock) return ran;
    const NSTimeInterval target = clock->uptime() + seconds;
    // Step to each deadline in turn, so that work scheduled by earlier work also falls due.
    while (true) {
        auto next = mainQueue().nextDeadline();
        if (!next || *next > target) break;
        if (*next > clock->uptime()) clock->advance(*next - clock->uptime());
        ran += mainQueue().drain();
    }
    if (target > clock->uptime()) clock->advance(target - clock->uptime());
    return ran + mainQueue().drain();
}
} // namespace MainQueue
