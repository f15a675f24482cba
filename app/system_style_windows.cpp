/*
 * Asks the registry on each call whether apps should be dark.
 */
#include "app/system_style.h"

#include <QSettings>

bool system_prefers_dark()
{
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    // A missing value reads as 1, so the answer is false.
    return personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
}
