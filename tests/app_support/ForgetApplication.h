#pragma once
// Lets an application launched in-process go, so that the next launch in the same process (the
// next test, the next benchmark sample) starts from nothing: the delegate and window released,
// the module-wide values cleared and the main queue emptied. Header-only, so that programs
// without the test runner (the benchmark) can use it too.
#include "AppDelegate.h"
#include "DetailViewController.h"
#include "MasterViewController.h"

#include <Dispatch/Dispatch.h>

inline void forgetLaunchedApplication(std::shared_ptr<AppDelegate>& delegate,
                                      std::shared_ptr<UIWindow>& window) {
    UIApplication::sharedApplication().setDelegate(nullptr);
    sharedKeyboard().listener = nullptr;
    if (window && window->widget()) window->widget()->hide();
    if (delegate) delegate->setWindow(nullptr);
    window.reset();
    currentDetail.reset();
    currentMaster.reset();
    sharedContext.reset();
    sharedContainer.reset();
    delegate.reset();
    MainQueue::discardAll();
}
