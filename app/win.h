#pragma once

#include <memory>

class QWidget;
class Frame_tabs;
struct Settings;

// The program's single top-level window: a fixed 600×500 frame in the middle of the screen
// holding the tab notebook.
class Win {
public:
    // settings must outlive every run.
    explicit Win(const Settings& settings);
    ~Win();
    Win(const Win&) = delete;
    Win& operator=(const Win&) = delete;

    // Shows the window and runs the event loop until the window is closed; returns the loop's
    // exit code.
    int show();

    const std::unique_ptr<QWidget> root;
    const std::unique_ptr<Frame_tabs> tk_tabs_tabs;
};
