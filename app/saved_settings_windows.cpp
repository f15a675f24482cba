#include "app/saved_settings.h"

#include <windows.h>

#include <shlobj.h>

#include <QDir>

QString default_settings_file()
{
    // Where QSettings' INI format would keep the user's file of the organisation and program
    // "vidkeep": the roaming application data folder (%APPDATA%), asked of the shell as Qt asks.
    QString folder;
    PWSTR path = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &path) == S_OK)
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return folder + QStringLiteral("/vidkeep/vidkeep.ini");
}

const char* settings_line_end()
{
    return "\r\n";
}
