#pragma once
// Shared by every test program. Each test starts in a fresh temporary home, with the main queue
// in manual mode (run it with MainQueue::drain() or MainQueue::advance()) and a ManualClock.
#include <Dispatch/Dispatch.h>
#include <Foundation/Clock.h>

ManualClock& testClock();
