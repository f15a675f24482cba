#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <QApplication>
#include <QTabWidget>

#include "app/desktop_texts.h"
#include "app/frame_tabs.h"
#include "app/saved_settings.h"
#include "app/system_style.h"
#include "app/win.h"
#include "panels/file_manager.h"
#include "service/http_client.h"
#include "service/settings.h"
#include "storage/termination.h"
#include "storage/video_file.h"

namespace {

// VIDKEEP_START_TAB=0|1|2 shows that tab first instead of the first one (for screenshots).
void show_start_tab(const Win& win)
{
    const char* value = std::getenv("VIDKEEP_START_TAB");
    if (value == nullptr)
        return;
    const std::string_view tab(value);
    if (tab == "1" || tab == "2")
        win.tk_tabs_tabs->root->setCurrentIndex(tab[0] - '0');
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: libcurl's global state is set up once here.
    http_global_init();

    QApplication app(argc, argv);
    // A shutdown or log-off while a video is under way takes its ".part" file with the process.
    // After QApplication: on Windows this makes a hidden window for the session's end, and a
    // window made before QApplication would fix the process's DPI awareness before Qt sets it.
    end_cleanly_on_termination();
    install_qt_translations();
    follow_system_colours();
    open_files_quietly();
    app.setWindowIcon(window_icon());
    // The settings file and the variables of the README are read here; each run keeps the
    // settings it started with.
    Win win(Settings::from_environment(), default_settings_file());
    show_start_tab(win);
    const int code = win.show();

    // Runs may still be going on in detached workers, which use the panels, the settings and
    // libcurl. Nothing is torn down under them: the process ends here without running a
    // destructor, abandoning them as they are. Their whole videos are put in place first; only
    // their unfinished files are taken away.
    end_writing_before_exit();
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}
