#include "app/saved_settings.h"

#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

namespace {

// The file's text under key, or nothing when the key is missing. A value that the INI reader
// split at its commas is not one text: it is given back whole, commas and all, so that it is
// refused as it stands.
std::optional<std::string> text_at(const QSettings& file, const char* key)
{
    const QVariant value = file.value(QString::fromLatin1(key));
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',').toStdString();
    return value.toString().toStdString();
}

class Reader {
public:
    Reader(const QString& path, std::vector<std::string>& complaints)
        : m_file(path, QSettings::IniFormat),
          m_path(QDir::toNativeSeparators(path).toStdString()),
          m_complaints(complaints)
    {
        if (m_file.status() != QSettings::NoError)
            m_complaints.push_back(m_path + ": cannot be read as a settings file; using the defaults");
    }

    bool readable() const { return m_file.status() == QSettings::NoError; }

    void number(const char* key, int& value, int low, int high)
    {
        const std::optional<std::string> text = text_at(m_file, key);
        if (!text || text->empty())
            return;
        if (const std::optional<int> number = parse_option_number(*text, low, high))
            value = *number;
        else
            refuse(key, *text, option_number_range(low, high), std::to_string(value));
    }

    void flag(const char* key, bool& value)
    {
        const std::optional<std::string> text = text_at(m_file, key);
        if (!text || text->empty())
            return;
        if (*text == "true" || *text == "false")
            value = *text == "true";
        else
            refuse(key, *text, "true or false", value ? "true" : "false");
    }

    // An absolute path; "" stands for the default.
    void path(const char* key, std::string& value)
    {
        const std::optional<std::string> text = text_at(m_file, key);
        if (!text || text->empty())
            return;
        if (QDir::isAbsolutePath(QString::fromStdString(*text)))
            value = *text;
        else
            refuse(key, *text, "an absolute path", "the default");
    }

    void proxy(const char* key, std::string& value)
    {
        const std::optional<std::string> text = text_at(m_file, key);
        if (!text || text->empty())
            return;
        if (is_proxy_address(*text))
            value = *text;
        else
            refuse(key, *text, std::string(proxy_address_rule), "none");
    }

private:
    void refuse(const char* key, const std::string& text, const std::string& expected, const std::string& kept)
    {
        m_complaints.push_back(m_path + ": " + key + "=" + text + " is not " + expected + "; using " + kept);
    }

    QSettings m_file;
    const std::string m_path;
    std::vector<std::string>& m_complaints;
};

}  // namespace

const char* overriding_variable(std::string_view key)
{
    for (const SettingVariable& setting : setting_variables)
        if (key == setting.key && !qEnvironmentVariableIsEmpty(setting.variable))
            return setting.variable;
    return nullptr;
}

QString default_settings_file()
{
#ifdef _WIN32
    // The native format there is the registry: an INI file under %APPDATA% instead.
    constexpr QSettings::Format format = QSettings::IniFormat;
#else
    // An INI file named .conf, where IniFormat would name it .ini.
    constexpr QSettings::Format format = QSettings::NativeFormat;
#endif
    return QSettings(format, QSettings::UserScope, QStringLiteral("vidkeep"), QStringLiteral("vidkeep")).fileName();
}

std::string default_archive_file()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return (data + QStringLiteral("/vidkeep/archive.txt")).toStdString();
}

SavedSettings read_saved_settings(const QString& file, std::vector<std::string>& complaints)
{
    SavedSettings saved;
    Reader reader(file, complaints);
    if (!reader.readable())
        return saved;
    reader.path("base_dir", saved.base_dir);
    reader.number("jobs", saved.jobs, 1, RunOptions::max_jobs);
    reader.number("retries", saved.retries, 0, RunOptions::max_retries);
    reader.flag("archive", saved.archive);
    reader.path("archive_file", saved.archive_file);
    reader.flag("keep_going", saved.keep_going);
    reader.proxy("proxy", saved.proxy);
    return saved;
}

bool write_saved_settings(const QString& file, const SavedSettings& saved, std::string& problem)
{
    QSettings out(file, QSettings::IniFormat);
    out.setValue(QStringLiteral("base_dir"), QString::fromStdString(saved.base_dir));
    out.setValue(QStringLiteral("jobs"), saved.jobs);
    out.setValue(QStringLiteral("retries"), saved.retries);
    out.setValue(QStringLiteral("archive"), saved.archive);
    out.setValue(QStringLiteral("archive_file"), QString::fromStdString(saved.archive_file));
    out.setValue(QStringLiteral("keep_going"), saved.keep_going);
    out.setValue(QStringLiteral("proxy"), QString::fromStdString(saved.proxy));
    out.sync();
    if (out.status() == QSettings::NoError)
        return true;
    problem = "cannot write " + QDir::toNativeSeparators(file).toStdString();
    return false;
}

Settings with_saved_settings(const Settings& start, const SavedSettings& saved, std::vector<std::string>& complaints)
{
    Settings settings = start;
    if (overriding_variable("base_dir") == nullptr && !saved.base_dir.empty())
        settings.folder_name = QDir::fromNativeSeparators(QString::fromStdString(saved.base_dir)).toStdString();

    RunOptions options;
    options.jobs = saved.jobs;
    options.retries = saved.retries;
    if (saved.archive) {
        options.archive = saved.archive_file.empty() ? default_archive_file() : saved.archive_file;
        if (saved.archive_file.empty() && overriding_variable("archive") == nullptr)
            QDir().mkpath(QFileInfo(QString::fromStdString(options.archive)).absolutePath());
    }
    options.keep_going = saved.keep_going;
    options.proxy = saved.proxy;
    settings.options = run_options_from_environment(complaints, options);
    return settings;
}
