#include "app/saved_settings.h"

#include <QSettings>

QString default_settings_file()
{
    // The native format there is the registry: an INI file under %APPDATA% instead.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("vidkeep"), QStringLiteral("vidkeep"))
        .fileName();
}
