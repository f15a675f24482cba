#include "app/saved_settings.h"

#include <QSettings>

QString default_settings_file()
{
    // An INI file named .conf, where IniFormat would name it .ini.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("vidkeep"),
                     QStringLiteral("vidkeep"))
        .fileName();
}
