#pragma once

#include <QPalette>

// The window's colours follow the system's dark mode where Qt's own style does not (Qt 6.4's
// Windows style has no dark form): with AppsUseLightTheme at 0 in the registry key
// HKCU/Software/Microsoft/Windows/CurrentVersion/Themes/Personalize, read at start, the Fusion
// style with dark_palette (system_style_windows.cpp). Elsewhere the desktop's Qt theme decides
// (system_style_posix.cpp: nothing is changed). Called once, after the QApplication is made and
// before any window.
void follow_system_colours();

// The dark colours: dark grey windows and fields, light text, the system's blue for selections.
// The logs keep white as their lines' background (the "odd" tag), so their text stays black.
QPalette dark_palette();
// Whether the system asks apps for dark colours (false where it cannot say).
bool system_prefers_dark();
