#pragma once

#include <memory>

#include <QIcon>
#include <QPointer>
#include <QString>

class QToolButton;
class QWidget;
class Frame_tabs;
class LibraryView;
class SettingsDialog;
struct SavedSettings;
struct Settings;

// The window's icon: the pictures of the desktop entry and the installer, built into the program.
QIcon window_icon();

// The program's single top-level window: a fixed 600×500 frame in the middle of the screen
// holding the tab notebook, with the library button "账号库" and the settings button "设置" at the
// right end of the tab row.
class Win {
public:
    // The runs use settings as they are; the settings dialog's choices hold until the window
    // closes (no settings file is read or written).
    explicit Win(const Settings& settings);
    // The runs use start with what settings_file holds (see with_saved_settings); the dialog
    // saves its choices there. A value of the file or of a variable that is not valid is said on
    // stderr, one line each, and keeps its default.
    Win(const Settings& start, const QString& settings_file);
    ~Win();
    Win(const Win&) = delete;
    Win& operator=(const Win&) = delete;

    // Shows the window and runs the event loop until the window is closed; returns the loop's
    // exit code.
    int show();

    // The settings button: opens the settings dialog, modal to the window. On 确定 the choices
    // are saved and hold for every run started after it; a run under way keeps its settings.
    void open_settings();
    // The settings dialog while it is open, else nullptr.
    SettingsDialog* settings_dialog() const;

    // The library button: shows the library of the base folder (LibraryView), beside the window;
    // made on the first press and kept, with its update under way and its log, while the window
    // lasts.
    void open_library();
    // The library view once made, else nullptr.
    LibraryView* library_view() const;

private:
    struct Config;  // the start settings, the file and what it holds
    const std::unique_ptr<Config> m_config;  // first: the panels are built from it

public:
    const std::unique_ptr<QWidget> root;
    const std::unique_ptr<Frame_tabs> tk_tabs_tabs;
    QToolButton* const tk_button_library;
    QToolButton* const tk_button_settings;

private:
    Win(const Settings& start, const QString& settings_file, bool read_file);
    void apply(const SavedSettings& chosen);

    QPointer<SettingsDialog> m_dialog;
    LibraryView* m_library = nullptr;  // a child of the window
};
