#include "app/saved_settings.h"

#include <filesystem>
#include <optional>
#include <set>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTemporaryFile>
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

// The name of the settings key a line of an INI file sets, when it is one of the [General]
// section (or before any section); "" for other lines. section is the one the line is in, and a
// section line changes it.
std::string general_key(std::string_view line, std::string& section)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    if (line.starts_with('[')) {
        section = std::string(line);
        return {};
    }
    const std::size_t equals = line.find('=');
    if ((!section.empty() && section != "[General]") || equals == std::string_view::npos || line.starts_with(';'))
        return {};
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.remove_suffix(1);
    return std::string(key);
}

// The keys whose line is not valid UTF-8: the INI reader would make U+FFFD of what it cannot
// read, and a path changed that way names another file.
std::set<std::string> keys_not_utf8(const std::string& bytes)
{
    std::set<std::string> keys;
    std::string section;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string_view line(bytes.data() + start, end - start);
        const std::string key = general_key(line, section);
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString decoded = utf8.decode(
            QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));  // decodes only when made a QString
        if (!key.empty() && utf8.hasError())
            keys.insert(key);
        start = end + 1;
    }
    return keys;
}

// A value from the file as a refusal shows it: at most 80 characters.
std::string shown_value(const std::string& text)
{
    const QString value = QString::fromStdString(text);
    return value.size() <= 80 ? text : (value.left(80) + QStringLiteral("…")).toStdString();
}

class Reader {
public:
    // bytes: the file's, as read_settings_file gave them; the INI reader reads a copy of them, so
    // that it never opens the file itself.
    Reader(const std::string& path, const std::string& bytes, std::vector<std::string>& complaints)
        : m_copy(QDir::tempPath() + QStringLiteral("/vidkeep-settings-XXXXXX.ini")),
          m_opened(m_copy.open() &&
                   m_copy.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) &&
                   m_copy.flush()),
          m_file(m_copy.fileName(), QSettings::IniFormat),
          m_path(path),
          m_not_utf8(keys_not_utf8(bytes)),
          m_complaints(complaints)
    {
        if (!readable())
            m_complaints.push_back(m_path + ": cannot be read as a settings file; using the defaults");
    }

    bool readable() const { return m_opened && m_file.status() == QSettings::NoError; }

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
        if (m_not_utf8.contains(key))
            m_complaints.push_back(m_path + ": " + key + " is not valid UTF-8 text; using the default");
        else if (QDir::isAbsolutePath(QString::fromStdString(*text)))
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
        m_complaints.push_back(m_path + ": " + key + "=" + shown_value(text) + " is not " + expected + "; using " +
                               kept);
    }

    QTemporaryFile m_copy;
    const bool m_opened;
    QSettings m_file;
    const std::string m_path;
    const std::set<std::string> m_not_utf8;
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

std::string default_archive_file()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return (data + QStringLiteral("/vidkeep/archive.txt")).toStdString();
}

namespace {

std::filesystem::path file_path(const QString& file)
{
    return std::filesystem::path(file.toStdU16String());
}

// The line that QSettings writes for key = value, as it would write it in the file, and the end
// of line it writes on this system.
struct IniLine {
    QByteArray text;
    std::string eol;
};

std::optional<IniLine> ini_line(const QString& key, const QVariant& value)
{
    // A file of a folder of its own, made by QSettings itself: QSettings writes a new file and
    // renames it over the old one, which Windows refuses while another handle holds the old one
    // open, as a QTemporaryFile would.
    const QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/vidkeep-line-XXXXXX"));
    if (!scratch.isValid())
        return std::nullopt;
    const QString name = scratch.filePath(QStringLiteral("line.ini"));
    {
        QSettings out(name, QSettings::IniFormat);
        out.setValue(key, value);
        out.sync();
    }
    QFile written(name);
    if (!written.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (QByteArray line : written.readAll().split('\n')) {
        const bool crlf = line.endsWith('\r');
        if (crlf)
            line.chop(1);
        if (line.startsWith(key.toUtf8() + '='))
            return IniLine{line, crlf ? "\r\n" : "\n"};
    }
    return std::nullopt;
}

// bytes with key's line of the [General] section replaced by line, or line added to that section
// with the file's own end of line (the system's, in a file of one line or none).
std::string with_line(const std::string& bytes, const std::string& key, const IniLine& ini)
{
    const std::string line = ini.text.toStdString();
    const std::size_t first_end = bytes.find('\n');
    const std::string eol = first_end == std::string::npos                  ? ini.eol
                            : first_end > 0 && bytes[first_end - 1] == '\r' ? "\r\n"
                                                                            : "\n";
    std::string out;
    std::string section;
    bool done = false;
    std::size_t start = 0;
    std::size_t general_end = std::string::npos;  // where the [General] header line ends
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = bytes.size();
        const std::string_view text(bytes.data() + start, end - start);
        if (!done && general_key(text, section) == key) {
            out += line;
            out += text.ends_with('\r') ? "\r" : "";
            done = true;
        } else {
            out += text;
        }
        if (!last)
            out += '\n';
        if (section == "[General]" && general_end == std::string::npos)
            general_end = out.size();
        start = end + 1;
    }
    if (done)
        return out;
    if (general_end != std::string::npos) {
        if (general_end == out.size() && !out.empty() && !out.ends_with('\n'))
            out += eol, general_end = out.size();
        return out.insert(general_end, line + eol);
    }
    return "[General]" + eol + line + eol + out;
}

}  // namespace

SavedSettings read_saved_settings(const QString& file, std::vector<std::string>& complaints)
{
    SavedSettings saved;
    const std::string shown = QDir::toNativeSeparators(file).toStdString();
    const SettingsFileBytes got = read_settings_file(file_path(file));
    if (got.missing)
        return saved;
    if (!got.problem.empty()) {
        complaints.push_back(shown + ": " + got.problem + "; using the defaults");
        return saved;
    }
    Reader reader(shown, got.bytes, complaints);
    if (!reader.readable())
        return saved;
    reader.path("base_dir", saved.base_dir);
    reader.number("jobs", saved.jobs, 1, RunOptions::max_jobs);
    reader.number("retries", saved.retries, 0, RunOptions::max_retries);
    reader.number("connections", saved.connections, 1, RunOptions::max_connections);
    reader.flag("archive", saved.archive);
    reader.path("archive_file", saved.archive_file);
    reader.flag("keep_going", saved.keep_going);
    reader.proxy("proxy", saved.proxy);
    return saved;
}

bool write_saved_settings(const QString& file, const SavedSettings& before, const SavedSettings& saved,
                          std::string& problem)
{
    if (saved == before)
        return true;
    const std::string shown = QDir::toNativeSeparators(file).toStdString();
    const SettingsFileBytes got = read_settings_file(file_path(file));
    if (!got.missing && !got.problem.empty()) {
        problem = shown + " " + got.problem + ": not written";
        return false;
    }
    const std::pair<const char*, QVariant> changed[] = {
        {"base_dir", saved.base_dir == before.base_dir ? QVariant() : QString::fromStdString(saved.base_dir)},
        {"jobs", saved.jobs == before.jobs ? QVariant() : saved.jobs},
        {"retries", saved.retries == before.retries ? QVariant() : saved.retries},
        {"connections", saved.connections == before.connections ? QVariant() : saved.connections},
        {"archive", saved.archive == before.archive ? QVariant() : saved.archive},
        {"archive_file",
         saved.archive_file == before.archive_file ? QVariant() : QString::fromStdString(saved.archive_file)},
        {"keep_going", saved.keep_going == before.keep_going ? QVariant() : saved.keep_going},
        {"proxy", saved.proxy == before.proxy ? QVariant() : QString::fromStdString(saved.proxy)},
    };
    std::string bytes = got.bytes;
    for (const auto& [key, value] : changed) {
        if (!value.isValid())
            continue;
        const std::optional<IniLine> line = ini_line(QString::fromLatin1(key), value);
        if (!line) {
            problem = "cannot write " + shown;
            return false;
        }
        bytes = with_line(bytes, key, *line);
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly) &&
        out.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) && out.commit())
        return true;
    problem = "cannot write " + shown;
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
    options.connections = saved.connections;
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
