#pragma once
// The application's resources: its information entries, the data model, the storyboards and
// the images. Registered once, before UIApplicationMain (and by tests before they use them).

void registerInfo();               // Info.cpp
void registerJottaModel();         // JottaModel.cpp
void registerMainStoryboard();     // MainStoryboard.cpp
void registerSettingsStoryboard(); // SettingsStoryboard.cpp
void registerSecurityStoryboard(); // SecurityStoryboard.cpp
void registerImages();             // TitleNav.cpp

// All of the above, once per process.
void JottaRegisterResources();
