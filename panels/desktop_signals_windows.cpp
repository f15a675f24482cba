#include "panels/desktop_signals.h"

#include <windows.h>

#include <shobjidl.h>

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace {

// The shell's taskbar, asked for once; nullptr where it has none (a Wine without Explorer's
// taskbar says so with a failed CoCreateInstance).
ITaskbarList3* taskbar()
{
    static ITaskbarList3* const list = []() -> ITaskbarList3* {
        // The UI thread is Qt's, which has made it an OLE apartment already; a second call only
        // counts.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ITaskbarList3* made = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void**>(&made))) ||
            made == nullptr)
            return nullptr;
        if (FAILED(made->HrInit())) {
            made->Release();
            return nullptr;
        }
        return made;
    }();
    return list;
}

TBPFLAG flag_of(TaskbarState state)
{
    switch (state) {
    case TaskbarState::none:
        return TBPF_NOPROGRESS;
    case TaskbarState::normal:
        return TBPF_NORMAL;
    case TaskbarState::paused:
        return TBPF_PAUSED;
    case TaskbarState::error:
        return TBPF_ERROR;
    }
    return TBPF_NOPROGRESS;
}

}  // namespace

void show_taskbar_progress(QWidget* window, TaskbarState state, int percent)
{
    ITaskbarList3* list = taskbar();
    if (list == nullptr || window == nullptr)
        return;
    const auto handle = reinterpret_cast<HWND>(window->winId());
    list->SetProgressState(handle, flag_of(state));
    if (state != TaskbarState::none)
        list->SetProgressValue(handle, static_cast<ULONGLONG>(percent < 0 ? 0 : percent > 100 ? 100 : percent), 100);
}

void notify_run_ended(QWidget* window, const QString& title, const QString& text)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages())
        return;
    // Shown only for the message: the program keeps no icon in the tray otherwise.
    static QPointer<QSystemTrayIcon> icon;
    static QPointer<QWidget> shown_for;
    if (icon == nullptr) {
        icon = new QSystemTrayIcon(QApplication::windowIcon(), qApp);
        QObject::connect(icon, &QSystemTrayIcon::messageClicked, icon, [] {
            if (shown_for != nullptr) {
                shown_for->showNormal();
                shown_for->raise();
                shown_for->activateWindow();
            }
            icon->hide();
        });
    }
    shown_for = window;
    icon->setToolTip(title);
    icon->show();
    icon->showMessage(title, text, QSystemTrayIcon::Information, 10000);
    // Gone from the tray once the message has had its time.
    QTimer::singleShot(30000, icon, [] {
        if (icon != nullptr)
            icon->hide();
    });
}

void keep_system_awake(bool awake)
{
    // Asked of the UI thread, which lives as long as the program: the state holds until asked
    // again, or the process ends.
    SetThreadExecutionState(awake ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}
