#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

// Qt's own texts (an entry's context menu, the folder chooser, the dialogs' buttons) in Chinese,
// as the rest of the window is: Qt's translation "qtbase" for the system's Chinese (traditional
// for zh_TW, zh_HK and the Hant script), or simplified Chinese for any other system language.
// Looked for in the "translations" folder beside the program (the Windows zip and installer),
// then in Qt's own (QLibraryInfo::TranslationsPath: /usr/share/qt6/translations on Debian).
// The translator is installed into the application; nullptr when no file was found, and the
// texts stay Qt's English.
QTranslator* install_qt_translations();

// The qtbase translation's name for the user's languages (QLocale::uiLanguages, the first
// Chinese one decides): "qtbase_zh_TW" for traditional Chinese, else "qtbase_zh_CN".
QString qt_translation_name(const QStringList& ui_languages);
