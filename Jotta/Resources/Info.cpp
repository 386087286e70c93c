#include "Resources.h"

#include <Foundation/NSBundle.h>
#include <QStringList>

void registerInfo() {
    NSBundle& bundle = NSBundle::mainBundle();
    bundle.setName(QStringLiteral("Jotta"));
    bundle.setBundleIdentifier(QStringLiteral("app.jotta.Jotta"));
    bundle.setMainStoryboardFile(QStringLiteral("Main"));
    // Opened when the list's title image is tapped.
    bundle.setInfoValue(QStringLiteral("JottaDeveloperPageURL"),
                        QStringLiteral("https://jotta.app/developer"));
    // Devices that the advertising SDK treats as test devices, besides the simulator.
    bundle.setInfoValue(QStringLiteral("JottaTestDeviceIdentifiers"),
                        QStringList{QStringLiteral("4f1c2a7e9b3d4c8a8e6f0d2b5a7c9e13"),
                                    QStringLiteral("b82e6d40f19a4c7d93e15a0c6b2f8d47")});
}
