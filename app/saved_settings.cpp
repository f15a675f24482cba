#include "app/saved_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include <QByteArrayView>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QtGlobal>

namespace {

// The name of the settings key a line of an INI file sets, when it is one of the [General]
// section (or before any section); "" for other lines. section is the one the line is in, and a
// section line changes it.
std::string general_key(std::string_view line, std::string& section)
{
    if (line.starts_with("\xEF\xBB\xBF"))  // the byte order mark Notepad puts first
        line.remove_prefix(3);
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

// The INI form's escapes of one character: "\\n" for a line feed and the like.
constexpr std::pair<char, char> ini_escapes[] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                                 {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                                 {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};

// The text of a value as it stands after a line's "=", read as QSettings reads its INI files: a
// ";" outside quotes ends it; blanks before it and after it are dropped (unless quoted); "…"
// quotes keep ";", "," and blanks; backslash escapes (\n, \t, \\, \", \x41, \101 and the like)
// stand for their character, an unknown one for nothing; "@@" begins a text that begins with "@".
// Commas outside quotes make a list, which is not one value: it is given back joined by commas, as
// it stands, so that it is refused as such. Nothing for "@Invalid()", QSettings' word for no
// value. (QSettings also lets quotes and a backslash at the end carry a value over to the next
// line; here a value is one line.)
std::optional<std::string> value_text(std::string_view raw)
{
    bool in_quotes = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\')
            ++i;
        else if (raw[i] == '"')
            in_quotes = !in_quotes;
        else if (raw[i] == ';' && !in_quotes)
            raw = raw.substr(0, i);
    }
    std::string text;  // the value, or the list's items so far
    std::size_t item = 0;  // where the current item of a list begins in text
    std::size_t chop_limit = 0;  // blanks before here are not dropped at an item's end
    bool quoted = false;  // the current item had quotes
    in_quotes = false;
    std::size_t i = 0;
    const auto skip_blanks = [&] {
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
        chop_limit = text.size();
    };
    const auto chop = [&] {
        while (text.size() > std::max(chop_limit, item) && (text.back() == ' ' || text.back() == '\t'))
            text.pop_back();
    };
    const auto code = [&](unsigned base) {
        char16_t value = 0;
        while (i < raw.size()) {
            const char d = raw[i];
            const unsigned v = d >= '0' && d <= '9'                 ? unsigned(d - '0')
                               : base == 16 && d >= 'a' && d <= 'f' ? unsigned(d - 'a' + 10)
                               : base == 16 && d >= 'A' && d <= 'F' ? unsigned(d - 'A' + 10)
                                                                    : base;
            if (v >= base)
                break;
            value = static_cast<char16_t>(value * base + v);
            ++i;
        }
        text += QString(QChar(value)).toStdString();
    };
    skip_blanks();
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '\\') {
            if (++i == raw.size())
                break;
            const char e = raw[i++];
            static constexpr std::pair<char, char> simple[] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                                               {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                                               {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            const auto* found = std::find_if(std::begin(simple), std::end(simple),
                                             [e](const std::pair<char, char>& s) { return s.first == e; });
            if (found != std::end(simple)) {
                text += found->second;
            } else if (e == 'x') {
                if (i < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i])))
                    code(16);
            } else if (e >= '0' && e <= '7') {
                --i;
                code(8);
            }
            chop_limit = text.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            in_quotes = !in_quotes;
            if (!in_quotes)
                skip_blanks();
        } else if (c == ',' && !in_quotes) {
            if (!quoted)
                chop();
            text += ',';
            item = text.size();
            quoted = false;
            ++i;
            skip_blanks();
        } else {
            const std::size_t end = raw.find_first_of(in_quotes ? "\\\"" : "\\\",", i + 1);
            const std::size_t stop = end == std::string_view::npos ? raw.size() : end;
            text.append(raw.substr(i, stop - i));
            i = stop;
        }
    }
    if (!quoted)
        chop();
    if (text == "@Invalid()")
        return std::nullopt;
    if (text.starts_with("@@"))
        text.erase(0, 1);
    return text;
}

// text as a line's value that value_text() reads back as text, written as QSettings writes it.
std::string line_value(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = text.starts_with('@') ? "@" : "";
    bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
    bool after_code = false;  // a hexadecimal digit next would be read as part of the code
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool hex_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (after_code && hex_digit) {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0x0F];
            continue;
        }
        after_code = false;
        quote = quote || c == ';' || c == ',' || c == '=';
        // Written as QSettings writes them: the escapes of a letter, of a quote and a backslash.
        const auto* escape = c == '?' || c == '\''
                                 ? std::end(ini_escapes)
                                 : std::find_if(std::begin(ini_escapes), std::end(ini_escapes),
                                                [c](const std::pair<char, char>& s) { return s.second == c; });
        if (escape != std::end(ini_escapes)) {
            out += '\\';
            out += escape->first;
        } else if (b <= 0x1F) {
            out += "\\x";
            if (b >= 0x10)
                out += hex[b >> 4];
            out += hex[b & 0x0F];
            after_code = true;
        } else {
            out += c;
        }
    }
    return quote ? '"' + out + '"' : out;
}

// The settings file's text as lines of an INI file: the one reading of it, for the values the
// program takes and for the lines it writes. A key's line is the last line of the [General]
// section (or before any section) that sets it: the one read, and the one replaced.
class SettingsText {
public:
    explicit SettingsText(std::string bytes) : m_bytes(std::move(bytes)) {}

    const std::string& bytes() const { return m_bytes; }

    // What follows the "=" of key's line, as it stands in the file; nothing without a line.
    std::optional<std::string_view> raw(std::string_view key) const
    {
        const std::optional<Line> line = line_of(key);
        if (!line)
            return std::nullopt;
        std::string_view text(m_bytes.data() + line->start, line->end - line->start);
        if (text.ends_with('\r'))
            text.remove_suffix(1);
        return text.substr(text.find('=') + 1);
    }

    // The value of key's line as text (see value_text); nothing without a line, or for one that
    // says it holds no value.
    std::optional<std::string> value(std::string_view key) const
    {
        const std::optional<std::string_view> text = raw(key);
        return text ? value_text(*text) : std::nullopt;
    }

    // key's line made key=value (value as line_value makes it), or that line added at the top of
    // the [General] section, with the file's own end of line (the system's, in a file of one line
    // or none).
    void set(const std::string& key, const std::string& value)
    {
        const std::string line = key + "=" + value;
        if (const std::optional<Line> at = line_of(key)) {
            const bool cr = at->end > at->start && m_bytes[at->end - 1] == '\r';
            m_bytes.replace(at->start, at->end - at->start, line + (cr ? "\r" : ""));
            return;
        }
        const std::size_t first_end = m_bytes.find('\n');
        const std::string eol = first_end == std::string::npos                    ? settings_line_end()
                                : first_end > 0 && m_bytes[first_end - 1] == '\r' ? "\r\n"
                                                                                  : "\n";
        std::string section;
        std::size_t start = 0;
        while (start < m_bytes.size()) {
            std::size_t end = m_bytes.find('\n', start);
            const bool last = end == std::string::npos;
            if (last)
                end = m_bytes.size();
            general_key(std::string_view(m_bytes.data() + start, end - start), section);
            if (section == "[General]") {
                if (last)
                    m_bytes += eol;
                m_bytes.insert(last ? m_bytes.size() : end + 1, line + eol);
                return;
            }
            start = end + 1;
        }
        m_bytes = "[General]" + eol + line + eol + m_bytes;
    }

private:
    // Where a line stands in the bytes: from start up to end, its "\n" not counted.
    struct Line {
        std::size_t start;
        std::size_t end;
    };

    std::optional<Line> line_of(std::string_view key) const
    {
        std::optional<Line> found;
        std::string section;
        std::size_t start = 0;
        while (start < m_bytes.size()) {
            std::size_t end = m_bytes.find('\n', start);
            if (end == std::string::npos)
                end = m_bytes.size();
            if (general_key(std::string_view(m_bytes.data() + start, end - start), section) == key)
                found = Line{start, end};
            start = end + 1;
        }
        return found;
    }

    std::string m_bytes;
};

// A value from the file as a refusal shows it: at most 80 characters.
std::string shown_value(const std::string& text)
{
    const QString value = QString::fromStdString(text);
    // A text of 81 UTF-16 units becomes its first 80 and an ellipsis; one of 80 is shown whole.
    return value.size() <= 80 ? text : (value.left(80) + QStringLiteral("…")).toStdString();
}

class Reader {
public:
    Reader(const std::string& path, const SettingsText& text, std::vector<std::string>& complaints)
        : m_text(text),
          m_path(path),
          m_complaints(complaints)
    {
    }

    void number(const char* key, int& value, int low, int high)
    {
        const std::optional<std::string> text = m_text.value(key);
        if (!text || text->empty())
            return;
        if (const std::optional<int> number = parse_option_number(*text, low, high))
            value = *number;
        else
            refuse(key, *text, option_number_range(low, high), std::to_string(value));
    }

    void flag(const char* key, bool& value)
    {
        const std::optional<std::string> text = m_text.value(key);
        if (!text || text->empty())
            return;
        if (*text == "true" || *text == "false")
            value = *text == "true";
        else
            refuse(key, *text, "true or false", value ? "true" : "false");
    }

    // An absolute path; "" stands for the default. A line that is not valid UTF-8 is refused as
    // it stands: made text, what cannot be read would become U+FFFD, and the path another one.
    void path(const char* key, std::string& value)
    {
        const std::optional<std::string> text = m_text.value(key);
        if (!text || text->empty())
            return;
        const std::string_view raw = *m_text.raw(key);
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString decoded = utf8.decode(QByteArrayView(raw.data(), static_cast<qsizetype>(raw.size())));
        if (utf8.hasError())
            m_complaints.push_back(m_path + ": " + key + " is not valid UTF-8 text; using the default");
        else if (QDir::isAbsolutePath(QString::fromStdString(*text)))
            value = *text;
        else
            refuse(key, *text, "an absolute path", "the default");
    }

    // A month, "YYYY-MM"; "" stands for none.
    void month(const char* key, std::string& value)
    {
        text(
            key, value, [](const std::string& t) { return parse_year_month(t).has_value(); }, year_month_rule());
    }

    void proxy(const char* key, std::string& value)
    {
        text(
            key, value, [](const std::string& t) { return is_proxy_address(t); }, std::string(proxy_address_rule));
    }

private:
    // A text that valid takes, or none ("" stands for none).
    void text(const char* key, std::string& value, bool (*valid)(const std::string&), const std::string& expected)
    {
        const std::optional<std::string> text = m_text.value(key);
        if (!text || text->empty())
            return;
        if (valid(*text))
            value = *text;
        else
            refuse(key, *text, expected, "none");
    }

    // Gives a line such as "FILE: archive=yes is not true or false; using false", FILE being the
    // path shown.
    void refuse(const char* key, const std::string& text, const std::string& expected, const std::string& kept)
    {
        m_complaints.push_back(m_path + ": " + key + "=" + shown_value(text) + " is not " + expected + "; using " +
                               kept);
    }

    const SettingsText& m_text;
    const std::string m_path;
    // The caller's list, which has to outlive the reader.
    std::vector<std::string>& m_complaints;
};

}  // namespace

// A variable set to an empty text counts as not set. Keys without an entry in setting_variables,
// such as proxy and archive_file, give nullptr.
const char* overriding_variable(std::string_view key)
{
    for (const SettingVariable& setting : setting_variables)
        if (key == setting.key && !qEnvironmentVariableIsEmpty(setting.variable))
            return setting.variable;
    return nullptr;
}

std::string default_archive_file()
{
    // The generic location has no application part, so the vidkeep folder is added by hand. The
    // folder is not made here.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return (data + QStringLiteral("/vidkeep/archive.txt")).toStdString();
}

namespace {

std::filesystem::path file_path(const QString& file)
{
    // Goes through UTF-16, so that a name outside ASCII does not depend on the platform's narrow
    // encoding.
    return std::filesystem::path(file.toStdU16String());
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
    const SettingsText text(got.bytes);
    Reader reader(shown, text, complaints);
    reader.path("base_dir", saved.base_dir);
    reader.number("jobs", saved.jobs, 1, RunOptions::max_jobs);
    reader.number("retries", saved.retries, 0, RunOptions::max_retries);
    reader.number("connections", saved.connections, 1, RunOptions::max_connections);
    reader.flag("archive", saved.archive);
    reader.path("archive_file", saved.archive_file);
    reader.flag("keep_going", saved.keep_going);
    reader.flag("skip_saved", saved.skip_saved);
    reader.proxy("proxy", saved.proxy);
    reader.month("months_from", saved.months_from);
    reader.month("months_to", saved.months_to);
    reader.flag("months_to_now", saved.months_to_now);
    reader.flag("follow_log", saved.follow_log);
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
    const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    const std::pair<const char*, std::optional<std::string>> changed[] = {
        {"base_dir", saved.base_dir == before.base_dir ? std::nullopt : std::optional(line_value(saved.base_dir))},
        {"jobs", saved.jobs == before.jobs ? std::nullopt : std::optional(std::to_string(saved.jobs))},
        {"retries", saved.retries == before.retries ? std::nullopt : std::optional(std::to_string(saved.retries))},
        {"connections",
         saved.connections == before.connections ? std::nullopt : std::optional(std::to_string(saved.connections))},
        {"archive", saved.archive == before.archive ? std::nullopt : std::optional(flag(saved.archive))},
        {"archive_file",
         saved.archive_file == before.archive_file ? std::nullopt : std::optional(line_value(saved.archive_file))},
        {"keep_going", saved.keep_going == before.keep_going ? std::nullopt : std::optional(flag(saved.keep_going))},
        {"skip_saved", saved.skip_saved == before.skip_saved ? std::nullopt : std::optional(flag(saved.skip_saved))},
        {"proxy", saved.proxy == before.proxy ? std::nullopt : std::optional(line_value(saved.proxy))},
        {"months_from",
         saved.months_from == before.months_from ? std::nullopt : std::optional(line_value(saved.months_from))},
        {"months_to", saved.months_to == before.months_to ? std::nullopt : std::optional(line_value(saved.months_to))},
        {"months_to_now",
         saved.months_to_now == before.months_to_now ? std::nullopt : std::optional(flag(saved.months_to_now))},
        {"follow_log", saved.follow_log == before.follow_log ? std::nullopt : std::optional(flag(saved.follow_log))},
    };
    SettingsText text(got.bytes);
    for (const auto& [key, value] : changed)
        if (value)
            text.set(key, *value);
    const std::string& bytes = text.bytes();
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly) &&
        out.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) && out.commit())
        return true;
    problem = "cannot write " + shown;
    return false;
}

MonthRange saved_months(const SavedSettings& saved)
{
    MonthRange months;
    months.from = parse_year_month(saved.months_from);
    months.to_now = saved.months_to_now;
    if (!months.to_now)
        months.to = parse_year_month(saved.months_to);
    return months;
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
    options.skip_saved = saved.skip_saved;
    options.proxy = saved.proxy;
    options.months = saved_months(saved);
    if (options.months.from && options.months.to && *options.months.to < *options.months.from) {
        complaints.push_back("months_to=" + saved.months_to + " is before months_from=" + saved.months_from +
                             "; using no range of months");
        options.months = {};
    }
    settings.options = run_options_from_environment(complaints, options);
    return settings;
}
