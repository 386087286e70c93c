#include "Resources.h"

void JottaRegisterResources() {
    static const bool registered = [] {
        registerInfo();
        registerJottaModel();
        registerMainStoryboard();
        registerSettingsStoryboard();
        registerSecurityStoryboard();
        registerImages();
        return true;
    }();
    (void)registered;
}
