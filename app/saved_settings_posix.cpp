#include "app/saved_settings.h"

#include <QStandardPaths>

QString default_settings_file()
{
    // Where QSettings would keep the user's file of the organisation and program "vidkeep": an
    // INI file named .conf, in $XDG_CONFIG_HOME or ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vidkeep/vidkeep.conf");
}

const char* settings_line_end()
{
    return "\n";
}
