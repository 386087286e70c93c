#pragma once
#include <Foundation/CGGeometry.h>

// The application's resources: its information entries, the data model, the storyboards and
// the images. Registered once, before UIApplicationMain (and by tests before they use them).

void registerInfo();               // Info.cpp
void registerJottaModel();         // JottaModel.cpp
void registerMainStoryboard();     // MainStoryboard.cpp
void registerSettingsStoryboard(); // SettingsStoryboard.cpp
void registerSecurityStoryboard(); // SecurityStoryboard.cpp
void registerImages();             // TitleNav.cpp

// The room the scene "Passcode" needs to show every key, also when it is pushed under a
// navigation bar: the smallest the window may be.
CGSize passcodeSceneMinimumSize(); // SecurityStoryboard.cpp

// All of the above, once per process.
void JottaRegisterResources();
