#pragma once

// What the desktop is told of the window's runs, beyond the window itself: how far they are on
// the taskbar button, a notification when a run ends while the window is not in front, and the
// system kept awake while a run downloads. Each platform in its own file
// (desktop_signals_windows.cpp: ITaskbarList3, QSystemTrayIcon's message, SetThreadExecutionState;
// desktop_signals_posix.cpp: the desktop's notification service and the login manager's sleep
// inhibitor over D-Bus where there are such, no taskbar progress). Best effort: a desktop without
// any of it gets nothing, and nothing is said. UI thread only.

#include <QString>

class QWidget;

enum class TaskbarState {
    none,  // no run: the button as it is
    normal,  // runs under way, at percent
    paused,  // a stop was asked for
    error,  // a run failed
};
// The taskbar button of window: state, at percent (0 to 100) of the runs' videos.
void show_taskbar_progress(QWidget* window, TaskbarState state, int percent);

// A notification of a run's end, text its result line; clicking it brings window up.
void notify_run_ended(QWidget* window, const QString& title, const QString& text);

// Keeps the system from sleeping (the screen may go dark) while awake, from the first true to the
// next false.
void keep_system_awake(bool awake);
