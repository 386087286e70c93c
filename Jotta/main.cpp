#include "AppDelegate.h"
#include "Resources/Resources.h"

#include <Foundation/NSRuntime.h>

int main(int argc, char** argv) {
    JottaRegisterResources();
    // The loop's own status: a refused start (another instance running) must not read as success.
    return UIApplicationMain(argc, argv, NSString(), NSStringFromClass<AppDelegate>());
}
