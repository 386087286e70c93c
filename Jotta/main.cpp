#include "AppDelegate.h"
#include "Resources/Resources.h"

#include <Foundation/NSRuntime.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    JottaRegisterResources();
    // The loop's own status: a refused start (another instance running) must not read as success.
    const int status = UIApplicationMain(argc, argv, NSString(), NSStringFromClass<AppDelegate>());
    // The list, the editor and the store's context are held for the life of the process, and
    // their views cannot outlive Qt, which has ended by now: leave without destroying them.
    // Everything the user wrote was saved when the application resigned active, or kept in a
    // recovery file when the store refused it.
    std::fflush(nullptr);
    std::_Exit(exitStatusAfterRun(status));
}
