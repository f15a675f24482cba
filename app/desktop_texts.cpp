/*
 * Picks one Chinese qtbase translation from the system's language list and tries it in each folder
 * in turn until one both loads and installs. The application object must exist first: its
 * directory is searched and it becomes the translator's parent.
 */
#include "app/desktop_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

QString qt_translation_name(const QStringList& ui_languages)
{
    // With en-US before zh-HK, the first is passed over and the second gives qtbase_zh_TW.
    for (const QString& language : ui_languages) {
        const QLocale locale(language);
        if (locale.language() != QLocale::Chinese)
            continue;
        const bool traditional = locale.script() == QLocale::TraditionalHanScript ||
                                 locale.territory() == QLocale::Taiwan || locale.territory() == QLocale::HongKong ||
                                 locale.territory() == QLocale::Macao;
        return traditional ? QStringLiteral("qtbase_zh_TW") : QStringLiteral("qtbase_zh_CN");
    }
    return QStringLiteral("qtbase_zh_CN");
}

QTranslator* install_qt_translations()
{
    const QString name = qt_translation_name(QLocale::system().uiLanguages());
    const QStringList folders = {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    auto* translator = new QTranslator(QCoreApplication::instance());
    for (const QString& folder : folders) {
        // When either step fails, the same translator is tried with the next folder.
        if (translator->load(name, folder) && QCoreApplication::installTranslator(translator))
            return translator;
    }
    delete translator;
    return nullptr;
}
