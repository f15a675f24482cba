// The settings button, its dialog and the settings file, each test with a private configuration
// folder: what is chosen is saved and read back at the next start, a variable of the README wins
// over the file, a bad value keeps its default and says so, and the runs (and the open-folder
// buttons) use what the settings say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <QToolButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>

#include "app/frame_tabs.h"
#include "app/saved_settings.h"
#include "app/settings_dialog.h"
#include "app/win.h"
#include "modes/failure_advice.h"
#include "modes/run_sink.h"
#include "standin/server.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/window_process.h"
#include "tests/support/child_process.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/files.h"
#include "tests/support/memory.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

int start_window_process()
{
    const Win win(Settings::from_environment(), default_settings_file());
    const Settings& used = *win.tk_tabs_tabs->tab_0().settings();
    std::cout << "up: jobs=" << used.options.jobs << " retries=" << used.options.retries
              << " peak_kib=" << PeakMemory().peak_kib() << std::endl;
    return 0;
}

namespace {

namespace fs = std::filesystem;

// Sets (or, with nullptr, unsets) variables for the life of the object, then puts them back.
class ScopedVariables {
public:
    explicit ScopedVariables(std::vector<std::pair<std::string, const char*>> values)
    {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            m_before.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            if (value == nullptr)
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value, 1);
        }
    }
    ~ScopedVariables()
    {
        for (const auto& [name, value] : m_before) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_before;
};

// None of the variables that the settings file stands back for, and no proxy of the environment.
std::vector<std::pair<std::string, const char*>> no_variables()
{
    return {{"VIDKEEP_BASE_DIR", nullptr}, {"VIDKEEP_JOBS", nullptr}, {"VIDKEEP_RETRIES", nullptr},
            {"VIDKEEP_ARCHIVE", nullptr},  {"https_proxy", nullptr},  {"HTTPS_PROXY", nullptr},
            {"all_proxy", nullptr},        {"ALL_PROXY", nullptr},    {"no_proxy", nullptr},
            {"NO_PROXY", nullptr}};
}

}  // namespace

// Shown as text when a comparison fails.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const SavedSettings& s, std::ostream* out)
{
    *out << "{base_dir=" << s.base_dir << " jobs=" << s.jobs << " retries=" << s.retries
         << " connections=" << s.connections << " archive=" << s.archive << " archive_file=" << s.archive_file
         << " keep_going=" << s.keep_going << " proxy=" << s.proxy << " months_from=" << s.months_from
         << " months_to=" << s.months_to << " months_to_now=" << s.months_to_now << "}";
}

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

class SettingsFile : public ::testing::Test {
protected:
    // The dialog, opened by the window's settings button.
    static SettingsDialog& open_dialog(Win& win)
    {
        win.tk_button_settings->click();
        SettingsDialog* dialog = win.settings_dialog();
        EXPECT_NE(dialog, nullptr);
        return *dialog;
    }

    void write_settings(const std::string& text) const
    {
        fs::create_directories(fs::path(file.toStdString()).parent_path());
        write_file(file.toStdString(), text);
    }

    // The base folder of each tab's next run, which is also the one its open-folder button opens.
    static std::vector<std::string> base_folders(const Win& win)
    {
        const Frame_tabs& tabs = *win.tk_tabs_tabs;
        return {tabs.tab_0().settings()->folder_name, tabs.tab_1().settings()->folder_name,
                tabs.tab_2().settings()->folder_name};
    }

    // What the file would say in the dialog's terms.
    SavedSettings read_back() const
    {
        std::vector<std::string> complaints;
        const SavedSettings saved = read_saved_settings(file, complaints);
        EXPECT_TRUE(complaints.empty());
        return saved;
    }

    ScopedVariables variables{no_variables()};
    TempDir temp;
    const std::string default_base = temp.str() + "/video";
    const QString file = q(temp.str() + "/config/vidkeep/vidkeep.conf");  // its folder made when saved
    Settings start = [this] {
        Settings s = test_settings();
        s.folder_name = default_base;
        return s;
    }();
};

TEST_F(SettingsFile, TheDefaultFileIsInThePerUserConfigurationFolder)
{
    EXPECT_EQ(default_settings_file(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                           QStringLiteral("/vidkeep/vidkeep.conf"));
    EXPECT_EQ(q(default_archive_file()), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                             QStringLiteral("/vidkeep/archive.txt"));
}

// The button sits at the right end of the tab row; the dialog is modal, holds the settings with
// their defaults, and 取消 changes nothing.
TEST_F(SettingsFile, TheCornerButtonOpensAModalDialogOfTheDefaults)
{
    Win win(start, file);
    QTabWidget* notebook = win.tk_tabs_tabs->root;
    EXPECT_TRUE(notebook->cornerWidget(Qt::TopRightCorner)->isAncestorOf(win.tk_button_settings));
    EXPECT_EQ(win.tk_button_settings->text(), QStringLiteral("设置"));
    EXPECT_EQ(notebook->geometry(), QRect(0, 0, 598, 500));

    SettingsDialog& dialog = open_dialog(win);
    EXPECT_TRUE(dialog.isModal());
    EXPECT_TRUE(dialog.isVisible());
    auto* form = dialog.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    QStringList labels;
    for (int row = 0; row < form->rowCount(); ++row) {
        QWidget* label = form->itemAt(row, QFormLayout::LabelRole)->widget();
        if (auto* text = qobject_cast<QLabel*>(label))
            labels << text->text();
        else if (auto* check = qobject_cast<QCheckBox*>(label))
            labels << check->text();
    }
    EXPECT_EQ(labels, QStringList({"保存位置", "同时下载", "失败重试", "每个视频的连接数", "跳过已下载的视频",
                                   "失败后继续", "跳过文件夹中已有的视频", "代理", "时间范围", "日志跟随最新一行"}));
    EXPECT_EQ(dialog.base_dir_browse->text(), QStringLiteral("浏览…"));
    EXPECT_EQ(dialog.ok->text(), QStringLiteral("确定"));
    EXPECT_EQ(dialog.cancel->text(), QStringLiteral("取消"));

    EXPECT_EQ(dialog.base_dir->text(), q(default_base));
    EXPECT_EQ(dialog.jobs->value(), 1);
    EXPECT_EQ(dialog.jobs->minimum(), 1);
    EXPECT_EQ(dialog.jobs->maximum(), 16);
    EXPECT_EQ(dialog.retries->value(), 0);
    EXPECT_EQ(dialog.retries->maximum(), 10);
    EXPECT_EQ(dialog.connections->value(), 1);
    EXPECT_EQ(dialog.connections->minimum(), 1);
    EXPECT_EQ(dialog.connections->maximum(), 16);
    EXPECT_FALSE(dialog.archive->isChecked());
    EXPECT_FALSE(dialog.archive_file->isEnabled());
    EXPECT_EQ(dialog.archive_file->text(), q(default_archive_file()));
    EXPECT_FALSE(dialog.keep_going->isChecked());
    EXPECT_FALSE(dialog.skip_saved->isChecked());
    EXPECT_EQ(dialog.proxy->text(), QString());
    EXPECT_EQ(dialog.months_from->text(), QString());
    EXPECT_EQ(dialog.months_to->text(), QString());
    EXPECT_TRUE(dialog.months_to->isEnabled());
    EXPECT_FALSE(dialog.months_to_now->isChecked());
    EXPECT_EQ(dialog.months_to_now->text(), QStringLiteral("至今"));
    EXPECT_FALSE(dialog.follow_log->isChecked());
    EXPECT_EQ(dialog.chosen(), SavedSettings{});

    dialog.jobs->setValue(5);
    dialog.cancel->click();
    drain_events();
    EXPECT_EQ(win.settings_dialog(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(file));
}

// What 确定 saves is read back at the next start: the dialog shows it, and the open-folder
// buttons open the base folder it names.
TEST_F(SettingsFile, ChoicesAreSavedAndReadBackAtTheNextStart)
{
    const std::string chosen_base = temp.str() + "/视频库";
    SavedSettings expected;
    expected.base_dir = chosen_base;
    expected.jobs = 4;
    expected.retries = 3;
    expected.connections = 4;
    expected.archive = true;
    expected.archive_file = temp.str() + "/记录.txt";
    expected.keep_going = true;
    expected.skip_saved = true;
    expected.proxy = "http://127.0.0.1:3128";
    expected.months_from = "2023-01";
    expected.months_to_now = true;
    expected.follow_log = true;
    {
        Win win(start, file);
        SettingsDialog& dialog = open_dialog(win);
        dialog.base_dir->setText(q(chosen_base));
        dialog.jobs->setValue(4);
        dialog.retries->setValue(3);
        dialog.connections->setValue(4);
        dialog.archive->setChecked(true);
        EXPECT_TRUE(dialog.archive_file->isEnabled());
        dialog.archive_file->setText(q(expected.archive_file));
        dialog.keep_going->setChecked(true);
        dialog.skip_saved->setChecked(true);
        dialog.proxy->setText(QStringLiteral(" http://127.0.0.1:3128 "));
        dialog.months_from->setText(QStringLiteral("2023-01 "));
        dialog.months_to->setText(QStringLiteral("2024-05"));  // 至今 stands for it
        dialog.months_to_now->setChecked(true);
        EXPECT_FALSE(dialog.months_to->isEnabled());
        dialog.follow_log->setChecked(true);
        dialog.ok->click();
        drain_events();
        EXPECT_EQ(win.settings_dialog(), nullptr);
    }
    EXPECT_EQ(read_back(), expected);
    const std::string text = read_file(file.toStdString());
    for (const char* line :
         {"jobs=4", "retries=3", "connections=4", "archive=true", "keep_going=true", "skip_saved=true",
          "proxy=http://127.0.0.1:3128", "months_from=2023-01", "months_to_now=true", "follow_log=true"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    Win again(start, file);
    SettingsDialog& dialog = open_dialog(again);
    EXPECT_EQ(dialog.base_dir->text(), q(chosen_base));
    EXPECT_EQ(dialog.jobs->value(), 4);
    EXPECT_EQ(dialog.retries->value(), 3);
    EXPECT_EQ(dialog.connections->value(), 4);
    EXPECT_TRUE(dialog.archive->isChecked());
    EXPECT_EQ(dialog.archive_file->text(), q(expected.archive_file));
    EXPECT_TRUE(dialog.keep_going->isChecked());
    EXPECT_TRUE(dialog.skip_saved->isChecked());
    EXPECT_EQ(again.tk_tabs_tabs->tab_2().settings()->options.skip_saved, true);
    EXPECT_EQ(dialog.proxy->text(), QStringLiteral("http://127.0.0.1:3128"));
    EXPECT_EQ(dialog.months_from->text(), QStringLiteral("2023-01"));
    EXPECT_TRUE(dialog.months_to_now->isChecked());
    EXPECT_FALSE(dialog.months_to->isEnabled());
    EXPECT_TRUE(dialog.follow_log->isChecked());
    EXPECT_EQ(dialog.chosen(), expected);
    dialog.cancel->click();

    EXPECT_EQ(base_folders(again), std::vector<std::string>(3, chosen_base));
    EXPECT_EQ(again.tk_tabs_tabs->tab_1().settings()->options.months,
              (MonthRange{YearMonth{2023, 1}, std::nullopt, true}));
}

// A field that is not valid keeps the dialog open and says why; nothing is saved.
TEST_F(SettingsFile, TheDialogRefusesAFieldThatIsNotValid)
{
    Win win(start, file);
    const std::string a_file = temp.str() + "/一个文件";
    write_file(a_file, "x");
    // A folder no file can be made in: read-only, where a test may mount one (root sees no
    // permission bits).
    const fs::path read_only = temp.path() / "只读";
    fs::create_directory(read_only);
    const bool mounted = ::mount("tmpfs", read_only.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    struct Case {
        const char* what;
        std::function<void(SettingsDialog&)> set;
        std::string says = {};  // what the line says, in part
    };
    const Case cases[] = {
        {"a proxy without a port", [](SettingsDialog& d) { d.proxy->setText(QStringLiteral("http://127.0.0.1")); }},
        {"a proxy of another kind", [](SettingsDialog& d) { d.proxy->setText(QStringLiteral("ftp://h:21")); }},
        {"a relative base folder", [](SettingsDialog& d) { d.base_dir->setText(QStringLiteral("video")); }},
        {"a file as the base folder", [&](SettingsDialog& d) { d.base_dir->setText(q(a_file)); },
         "保存位置 \"" + a_file + "\" 是一个文件，不是文件夹"},
        {"a relative archive",
         [](SettingsDialog& d) {
             d.archive->setChecked(true);
             d.archive_file->setText(QStringLiteral("a.txt"));
         }},
        {"a month 13", [](SettingsDialog& d) { d.months_from->setText(QStringLiteral("2021-13")); },
         "时间范围的起始月份应写作 年-月"},
        {"a month not YYYY-MM", [](SettingsDialog& d) { d.months_to->setText(QStringLiteral("2021/05")); },
         "时间范围的结束月份应写作 年-月"},
        {"a month of one digit", [](SettingsDialog& d) { d.months_to->setText(QStringLiteral("2021-5")); }},
        {"a last month before the first",
         [](SettingsDialog& d) {
             d.months_from->setText(QStringLiteral("2021-03"));
             d.months_to->setText(QStringLiteral("2020-12"));
         },
         "时间范围的结束月份早于起始月份"},
        {"a last month before 2018-01", [](SettingsDialog& d) { d.months_to->setText(QStringLiteral("2017-12")); },
         "时间范围的结束月份早于起始月份"},
        {"a first month after this one, to now",
         [](SettingsDialog& d) {
             d.months_from->setText(QStringLiteral("2999-01"));
             d.months_to_now->setChecked(true);
         },
         "时间范围的起始月份晚于本月"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (mounted)
        all.push_back({"a read-only base folder",
                       [&](SettingsDialog& d) { d.base_dir->setText(q(read_only.string())); },
                       "保存位置 \"" + read_only.string() + "\" 不能写入"});
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        SettingsDialog& dialog = open_dialog(win);
        c.set(dialog);
        dialog.ok->click();
        drain_events();
        EXPECT_EQ(win.settings_dialog(), &dialog);
        EXPECT_TRUE(dialog.problem->isVisible());
        EXPECT_FALSE(dialog.problem->text().isEmpty());
        EXPECT_TRUE(dialog.problem->text().contains(QString::fromStdString(c.says))) << to_utf8(dialog.problem->text());
        dialog.cancel->click();
        drain_events();
    }
    if (mounted)
        ::umount(read_only.c_str());
    EXPECT_FALSE(QFileInfo::exists(file));
}

// A variable of the README wins over the file: the runs and the open-folder buttons use it, the
// dialog shows it greyed, and 确定 leaves the file's own value as it was.
TEST_F(SettingsFile, AVariableWinsOverTheFile)
{
    const std::string from_file = temp.str() + "/from-file", from_variable = temp.str() + "/from-variable";
    write_settings("[General]\nbase_dir=" + from_file + "\njobs=4\nretries=2\n");
    const ScopedVariables set({{"VIDKEEP_BASE_DIR", from_variable.c_str()}, {"VIDKEEP_JOBS", "7"}});
    Settings from_environment = start;
    from_environment.folder_name = from_variable;  // as Settings::from_environment() reads it

    Win win(from_environment, file);
    EXPECT_EQ(base_folders(win), std::vector<std::string>(3, from_variable));

    SettingsDialog& dialog = open_dialog(win);
    EXPECT_FALSE(dialog.base_dir->isEnabled());
    EXPECT_FALSE(dialog.base_dir_browse->isEnabled());
    EXPECT_EQ(dialog.base_dir->text(), q(from_variable));
    EXPECT_TRUE(dialog.base_dir->toolTip().contains(QStringLiteral("VIDKEEP_BASE_DIR")));
    EXPECT_FALSE(dialog.jobs->isEnabled());
    EXPECT_EQ(dialog.jobs->value(), 7);
    EXPECT_TRUE(dialog.retries->isEnabled());
    EXPECT_EQ(dialog.retries->value(), 2);
    dialog.retries->setValue(5);
    dialog.ok->click();
    drain_events();

    SavedSettings expected;
    expected.base_dir = from_file;
    expected.jobs = 4;
    expected.retries = 5;
    EXPECT_EQ(read_back(), expected);
    EXPECT_EQ(base_folders(win), std::vector<std::string>(3, from_variable));
}

// How the file's values and the variables make the settings of the runs.
TEST_F(SettingsFile, TheRunsTakeTheFilesValuesWhereNoVariableIsSet)
{
    SavedSettings saved;
    saved.base_dir = "/videos/保存";
    saved.jobs = 6;
    saved.retries = 4;
    saved.archive = true;
    saved.archive_file = "/data/记录.txt";
    saved.keep_going = true;
    saved.proxy = "socks5h://127.0.0.1:1080";
    struct Case {
        std::vector<std::pair<std::string, const char*>> variables;
        std::string folder_name;
        int jobs;
        int retries;
        std::string archive;
        bool keep_going;
        std::vector<std::string> complaints;
    };
    const Case cases[] = {
        {{}, "/videos/保存", 6, 4, "/data/记录.txt", true, {}},
        {{{"VIDKEEP_JOBS", "2"},
          {"VIDKEEP_RETRIES", "0"},
          {"VIDKEEP_ARCHIVE", "/env.txt"},
          {"VIDKEEP_KEEP_GOING", "0"}},
         "/videos/保存",
         2,
         0,
         "/env.txt",
         false,
         {}},
        {{{"VIDKEEP_BASE_DIR", "/from/env"}, {"VIDKEEP_JOBS", "99"}, {"VIDKEEP_KEEP_GOING", "yes"}},
         "/from/start",  // the variable's value is what start holds
         6,
         4,
         "/data/记录.txt",
         true,
         {"VIDKEEP_JOBS=99 is not a whole number from 1 to 16; using 6",
          "VIDKEEP_KEEP_GOING=yes is not a whole number from 0 to 1; using 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder_name);
        const ScopedVariables set(c.variables);
        Settings with = start;
        with.folder_name = "/from/start";
        std::vector<std::string> complaints;
        const Settings got = with_saved_settings(with, saved, complaints);
        EXPECT_EQ(got.folder_name, c.folder_name);
        EXPECT_EQ(got.options.jobs, c.jobs);
        EXPECT_EQ(got.options.retries, c.retries);
        EXPECT_EQ(got.options.archive, c.archive);
        EXPECT_EQ(got.options.keep_going, c.keep_going);
        EXPECT_EQ(got.options.proxy, "socks5h://127.0.0.1:1080");  // no variable sets it
        EXPECT_EQ(got.api_host, start.api_host);
        EXPECT_EQ(complaints, c.complaints);
    }
    // Without the file, the runs' settings are start's own.
    std::vector<std::string> complaints;
    const Settings plain = with_saved_settings(start, SavedSettings{}, complaints);
    EXPECT_EQ(plain.folder_name, start.folder_name);
    EXPECT_EQ(plain.options.jobs, 1);
    EXPECT_EQ(plain.options.retries, 0);
    EXPECT_EQ(plain.options.archive, "");
    EXPECT_FALSE(plain.options.keep_going);
    EXPECT_EQ(plain.options.proxy, "");
}

// The three months fields make the range of the user runs: 至今 wins over a last month, and a
// last month before the first keeps no range and says so.
TEST_F(SettingsFile, TheMonthsFieldsMakeTheRunsRange)
{
    struct Case {
        const char* from;
        const char* to;
        bool to_now;
        MonthRange range;
        std::vector<std::string> complaints;
    };
    const Case cases[] = {
        {"", "", false, {}, {}},
        {"2023-01", "2024-06", false, {YearMonth{2023, 1}, YearMonth{2024, 6}, false}, {}},
        {"2023-01", "", false, {YearMonth{2023, 1}, std::nullopt, false}, {}},
        {"", "2019-02", false, {std::nullopt, YearMonth{2019, 2}, false}, {}},
        {"2023-01", "2024-06", true, {YearMonth{2023, 1}, std::nullopt, true}, {}},
        {"", "", true, {std::nullopt, std::nullopt, true}, {}},
        {"2024-06",
         "2023-01",
         false,
         {},
         {"months_to=2023-01 is before months_from=2024-06; using no range of months"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.to);
        SavedSettings saved;
        saved.months_from = c.from;
        saved.months_to = c.to;
        saved.months_to_now = c.to_now;
        std::vector<std::string> complaints;
        EXPECT_EQ(with_saved_settings(start, saved, complaints).options.months, c.range);
        EXPECT_EQ(complaints, c.complaints);
    }
}

// A value of the file that is not valid keeps its default, with one line on stderr each; the
// window starts all the same, and the valid values are taken.
TEST_F(SettingsFile, ABadValueKeepsItsDefaultAndSaysSo)
{
    write_settings("[General]\n"
                   "base_dir=videos\n"
                   "jobs=abc\n"
                   "retries=3\n"
                   "archive=maybe\n"
                   "archive_file=a.txt\n"
                   "proxy=ftp://127.0.0.1:21\n"
                   "months_from=2021-13\n"
                   "months_to=2022-06\n"
                   "months_to_now=soon\n"
                   "unknown=1\n");
    testing::internal::CaptureStderr();
    Win win(start, file);
    const std::string err = testing::internal::GetCapturedStderr();

    const std::string at = "vidkeep: " + file.toStdString() + ": ";
    EXPECT_EQ(err,
              at + "base_dir=videos is not an absolute path; using the default\n" + at +
                  "jobs=abc is not a whole number from 1 to 16; using 1\n" + at +
                  "archive=maybe is not true or false; using false\n" + at +
                  "archive_file=a.txt is not an absolute path; using the default\n" + at +
                  "proxy=ftp://127.0.0.1:21 is not http://, https:// or socks5h:// followed by host:port; "
                  "using none\n" +
                  at +
                  "months_from=2021-13 is not a month YYYY-MM (a year 2000 to 2999, a month 01 to 12); using none\n" +
                  at + "months_to_now=soon is not true or false; using false\n");
    SavedSettings expected;
    expected.retries = 3;
    expected.months_to = "2022-06";
    EXPECT_EQ(open_dialog(win).chosen(), expected);
}

// A settings file that is not a small regular file is never read (a FIFO, which would block the
// open, among them): it is said once, and everything keeps its default.
TEST_F(SettingsFile, AFileThatIsNotASmallRegularOneKeepsEveryDefault)
{
    struct Kind {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* says;
    };
    const Kind kinds[] = {
        {"folder", [](const fs::path& at) { fs::create_directories(at); }, "is not a regular file"},
        {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "is not a regular file"},
        {"device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, "is not a regular file"},
        {"2 MiB",
         [](const fs::path& at) { write_file(at, "[General]\njobs=2\n;" + std::string(std::size_t{2} << 20, 'x')); },
         "is larger than 1 MiB"},
    };
    const fs::path at = file.toStdString();
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        fs::remove_all(at);
        fs::create_directories(at.parent_path());
        kind.make(at);
        testing::internal::CaptureStderr();
        Win win(start, file);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "vidkeep: " + file.toStdString() + ": " + kind.says + "; using the defaults\n");
        EXPECT_EQ(open_dialog(win).chosen(), SavedSettings{});
    }
}

// Values that fight back: each refusal is one line, escaped as log lines are and cut short; a path
// that is not valid UTF-8 keeps its default, and the file keeps its bytes.
TEST_F(SettingsFile, HostileValuesGiveOneShortEscapedLineEach)
{
    struct Case {
        const char* name;
        std::string line;  // of the [General] section
        std::string says;  // the whole stderr line after the file's path, "" for a check of its form only
    };
    const Case cases[] = {
        {"one huge value", "proxy=" + std::string(900000, 'p'), ""},
        {"escape sequences", std::string("proxy=\x1b[2J\x1b]0:owned\x07\xe2\x80\xae\x7f"),
         "proxy=\\x1b[2J\\x1b]0:owned\\x07\\u202e\\x7f is not http://, https:// or socks5h:// followed by "
         "host:port; using none"},
        {"NUL", std::string("proxy=http://a\0b:1", 18), ""},
        {"non-UTF-8 base folder", "base_dir=/tmp/\xff\xfe videos",
         "base_dir is not valid UTF-8 text; using the default"},
        {"non-UTF-8 archive", "archive_file=/tmp/\xc3(.txt", "archive_file is not valid UTF-8 text; using the default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = "[General]\njobs=3\n" + c.line + "\n";
        write_settings(bytes);
        testing::internal::CaptureStderr();
        Win win(start, file);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string at = "vidkeep: " + file.toStdString() + ": ";
        ASSERT_TRUE(err.starts_with(at)) << visible_text(err);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_LE(err.size(), 420u);
        for (const char byte : err)
            EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << err;
        EXPECT_EQ(err.find("\xe2\x80\xae"), std::string::npos) << err;
        if (!c.says.empty()) {
            EXPECT_EQ(err, at + c.says + "\n");
        }

        SettingsDialog& dialog = open_dialog(win);
        SavedSettings expected;
        expected.jobs = 3;
        EXPECT_EQ(dialog.chosen(), expected);
        dialog.ok->click();  // nothing changed: the file stays as it was, byte for byte
        drain_events();
        EXPECT_EQ(read_file(file.toStdString()), bytes);

        SettingsDialog& again = open_dialog(win);
        again.retries->setValue(2);  // one change: that line is added, the rest as it was
        again.ok->click();
        drain_events();
        EXPECT_EQ(read_file(file.toStdString()), "[General]\nretries=2\njobs=3\n" + c.line + "\n");
    }
}

// A file of Windows line ends (Notepad's, or QSettings' own there) keeps them: a changed line and
// an added one end as the file's other lines do, and the lines vidkeep does not know stay.
TEST_F(SettingsFile, ChangedAndAddedLinesEndAsTheFilesOwn)
{
    struct Case {
        const char* name;
        std::string before;
        std::string after;  // with jobs=5 changed or added, and proxy added
    };
    const Case cases[] = {
        {"CRLF", "; mine\r\n[General]\r\njobs=3\r\n\r\n[other]\r\nx=1\r\n",
         "; mine\r\n[General]\r\nproxy=http://127.0.0.1:3128\r\njobs=5\r\n\r\n[other]\r\nx=1\r\n"},
        {"LF", "[General]\njobs=3\n", "[General]\nproxy=http://127.0.0.1:3128\njobs=5\n"},
        {"CRLF after a byte order mark (Notepad's)", "\xEF\xBB\xBF[General]\r\njobs=3\r\n",
         "\xEF\xBB\xBF[General]\r\nproxy=http://127.0.0.1:3128\r\njobs=5\r\n"},
        {"CRLF, no [General]", "[other]\r\nx=1\r\n",
         "[General]\r\nproxy=http://127.0.0.1:3128\r\njobs=5\r\n[other]\r\nx=1\r\n"},
        {"CRLF, last line unended", "[General]\r\njobs=3", "[General]\r\nproxy=http://127.0.0.1:3128\r\njobs=5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings(c.before);
        Win win(start, file);
        SettingsDialog& dialog = open_dialog(win);
        dialog.jobs->setValue(5);
        dialog.proxy->setText(QStringLiteral("http://127.0.0.1:3128"));
        dialog.ok->click();
        drain_events();
        EXPECT_EQ(visible_text(read_file(file.toStdString())), visible_text(c.after));
    }
}

// The file is read and written in the INI form of QSettings, which wrote it before and may have
// been used to edit it: a value reads as QSettings reads it, and one written reads back as it was,
// for QSettings too.
TEST_F(SettingsFile, ValuesReadAndWriteAsQSettingsReadsThem)
{
    const std::string lines[] = {"/tmp/plain",         "\"/tmp/a;b\"",
                                 "/tmp/a;comment",     "/tmp/back\\\\slash",
                                 "\"/tmp/q\\\"uote\"", "  /tmp/spaced  ",
                                 "\"/tmp/trail \"",    "/tmp/\\x41BC",
                                 "/tmp/t\\tab",        "/tmp/视频",
                                 "/tmp/a,b",           "/tmp/a , b",
                                 "\"/tmp/a,b\"",       "@@/x",
                                 "/tmp/\\0101",        "/tmp/a=b",
                                 "\"/tmp/\" and more"};
    // A file of its own for each: QSettings keeps what it read of a file by its name.
    int n = 0;
    const auto own_file = [&] { return q(temp.str() + "/qt-" + std::to_string(n++) + ".ini"); };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        write_settings("[General]\nbase_dir=" + line + "\n");
        const QString copy = own_file();
        fs::copy_file(file.toStdString(), copy.toStdString());
        const QSettings qt(copy, QSettings::IniFormat);
        const QVariant value = qt.value(QStringLiteral("base_dir"));
        const QString text =
            value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',') : value.toString();
        std::vector<std::string> complaints;
        const SavedSettings saved = read_saved_settings(file, complaints);
        EXPECT_EQ(saved.base_dir, text.startsWith(u'/') ? text.toStdString() : "") << text.toStdString();
    }
    const std::string texts[] = {"/tmp/a;b",
                                 "/tmp/a,b",
                                 "/tmp/a=b",
                                 "/tmp/\"q\"",
                                 "/tmp/back\\slash",
                                 " /tmp/lead",
                                 "/tmp/t ",
                                 "/tmp/t\tb",
                                 "/tmp/\x01"
                                 "1",
                                 "/tmp/视频 ;x"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const QString written = own_file();
        SavedSettings saved;
        saved.base_dir = text;
        std::string problem;
        ASSERT_TRUE(write_saved_settings(written, SavedSettings{}, saved, problem)) << problem;
        EXPECT_EQ(QSettings(written, QSettings::IniFormat).value(QStringLiteral("base_dir")).toString().toStdString(),
                  text);
        std::vector<std::string> complaints;
        EXPECT_EQ(read_saved_settings(written, complaints).base_dir, text.starts_with('/') ? text : "");
    }
}

// The settings file where the program looks for it: in a configuration folder of the test's own.
class SettingsAtTheDefaultPlace : public SettingsFile {
protected:
    SettingsAtTheDefaultPlace() { EXPECT_EQ(default_settings_file(), file); }

    const std::string config = temp.str() + "/config";  // where file is
    ScopedVariables own_folder{{{"XDG_CONFIG_HOME", config.c_str()}}};
};

// The window starts at once whatever stands at the file's place: one that is not a small regular
// file is never opened to find where it is, nor read; the window has the defaults and says so in
// one line, its memory as without a file.
TEST_F(SettingsAtTheDefaultPlace, TheWindowStartsAtOnceWhateverStandsThere)
{
    struct Kind {
        const char* name;
        std::function<void(const fs::path&)> make;  // nullptr: no file
        const char* says;  // nullptr: nothing on stderr
        int jobs;
    };
    const Kind kinds[] = {
        {"no file", nullptr, nullptr, 1},
        {"a key twice", [](const fs::path& at) { write_file(at, "[General]\njobs=2\njobs=3\n"); }, nullptr, 3},
        {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "is not a regular file", 1},
        {"folder", [](const fs::path& at) { fs::create_directories(at); }, "is not a regular file", 1},
        {"device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, "is not a regular file", 1},
        {"100 MB",
         [](const fs::path& at) {
             write_file(at, "[General]\njobs=2\n;");
             fs::resize_file(at, 100'000'000);
         },
         "is larger than 1 MiB", 1},
    };
    const fs::path at = file.toStdString();
    const fs::path runtime = temp.path() / "runtime";  // Qt's own line on stderr without one
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    long without_file_kib = 0;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        fs::remove_all(at);
        fs::create_directories(at.parent_path());
        if (kind.make)
            kind.make(at);
        ChildProcess::Options options;
        options.env = {{"XDG_CONFIG_HOME", config},
                       {"HOME", temp.str()},
                       {"XDG_RUNTIME_DIR", runtime.string()},
                       {"QT_QPA_PLATFORM", "offscreen"},
                       {window_start_variable, "1"}};
        options.unset = {"VIDKEEP_JOBS", "VIDKEEP_RETRIES", "VIDKEEP_BASE_DIR", "VIDKEEP_ARCHIVE",
                         "VIDKEEP_KEEP_GOING"};
        ChildProcess window(fs::read_symlink("/proc/self/exe").string(), {}, options);
        EXPECT_EQ(window.wait(), 0) << window.err();
        const std::string out = window.out();
        if (!out.starts_with("up: "))
            continue;
        EXPECT_TRUE(out.starts_with("up: jobs=" + std::to_string(kind.jobs) + " retries=0 ")) << out;
        EXPECT_EQ(window.err(), kind.says == nullptr
                                    ? std::string()
                                    : "vidkeep: " + at.string() + ": " + kind.says + "; using the defaults\n");
        const long peak_kib = std::stol(out.substr(out.find("peak_kib=") + 9));
        if (kind.make == nullptr) {
            without_file_kib = peak_kib;
        } else if (PeakMemory::meaningful()) {
            EXPECT_LT(peak_kib - without_file_kib, 16 * 1024) << "KiB more than without a file";
        }
    }
}

// A key given twice means its last line, in reading and in writing alike: the dialog shows the
// last, and a change to it is what the next start reads.
TEST_F(SettingsAtTheDefaultPlace, AKeyGivenTwiceIsItsLastLineForTheDialogAsForTheRuns)
{
    write_settings("[General]\njobs=2\nretries=1\njobs=3\n[other]\njobs=4\n");
    {
        Win win(start, default_settings_file());
        SettingsDialog& dialog = open_dialog(win);
        EXPECT_EQ(dialog.jobs->value(), 3);
        dialog.jobs->setValue(5);
        dialog.ok->click();
        drain_events();
    }
    EXPECT_EQ(read_file(file.toStdString()), "[General]\njobs=2\nretries=1\njobs=5\n[other]\njobs=4\n");
    Win again(start, default_settings_file());
    EXPECT_EQ(open_dialog(again).jobs->value(), 5);
    EXPECT_EQ(again.tk_tabs_tabs->tab_1().settings()->options.jobs, 5);
}

// The dialog reads the variables as the runs do, and shows what the runs will use.
TEST_F(SettingsFile, TheDialogShowsWhatTheRunsUseForEachFormOfAVariable)
{
    write_settings("[General]\njobs=4\nretries=2\narchive=false\nkeep_going=true\n");
    struct Form {
        const char* variable;
        const char* value;
        int jobs;
        int retries;
        bool keep_going;
        const char* archive;  // "" for none
    };
    const Form forms[] = {
        {"VIDKEEP_KEEP_GOING", "1", 4, 2, true, ""},
        {"VIDKEEP_KEEP_GOING", "01", 4, 2, true, ""},
        {"VIDKEEP_KEEP_GOING", "0", 4, 2, false, ""},
        {"VIDKEEP_KEEP_GOING", "000", 4, 2, false, ""},
        {"VIDKEEP_KEEP_GOING", "yes", 4, 2, true, ""},
        {"VIDKEEP_KEEP_GOING", "2", 4, 2, true, ""},
        {"VIDKEEP_JOBS", "08", 8, 2, true, ""},
        {"VIDKEEP_JOBS", "17", 4, 2, true, ""},
        {"VIDKEEP_RETRIES", "010", 4, 10, true, ""},
        {"VIDKEEP_RETRIES", "-1", 4, 2, true, ""},
        {"VIDKEEP_ARCHIVE", "/env/记录.txt", 4, 2, true, "/env/记录.txt"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(std::string(form.variable) + "=" + form.value);
        const ScopedVariables set(std::vector<std::pair<std::string, const char*>>{{form.variable, form.value}});
        testing::internal::CaptureStderr();
        Win win(start, file);
        (void)testing::internal::GetCapturedStderr();
        const Settings runs = *win.tk_tabs_tabs->tab_1().settings();
        EXPECT_EQ(runs.options.jobs, form.jobs);
        EXPECT_EQ(runs.options.retries, form.retries);
        EXPECT_EQ(runs.options.keep_going, form.keep_going);
        EXPECT_EQ(runs.options.archive, form.archive);

        SettingsDialog& dialog = open_dialog(win);
        EXPECT_EQ(dialog.jobs->value(), form.jobs);
        EXPECT_EQ(dialog.retries->value(), form.retries);
        EXPECT_EQ(dialog.keep_going->isChecked(), form.keep_going);
        EXPECT_EQ(dialog.archive->isChecked(), *form.archive != '\0');
        if (*form.archive != '\0') {
            EXPECT_EQ(dialog.archive_file->text(), q(form.archive));
        }
        dialog.cancel->click();
        drain_events();
    }
}

// --- Real runs with what the settings say ---------------------------------------------------

class SettingsRuns : public SettingsFile {
protected:
    // Starts the single-video tab's run of message and waits for its end; returns its log.
    static QStringList run_single(Win& win, const std::string& message)
    {
        Frame_tabs_0& tab = win.tk_tabs_tabs->tab_0();
        tab.tk_input_input_share_url->setText(q(message));
        tab.tk_button_btn_download->click();
        EXPECT_TRUE(wait_until([&] { return tab.tk_button_btn_download->isEnabled(); }));
        return log_lines(tab.tk_text_text_show);
    }

    std::string video(const std::string& id, const std::string& desc, const std::string& bytes)
    {
        server.add_video(id, desc, "v" + id, bytes);
        return "1.76 UlP:/ " + desc + " " + server.video_share("s" + id, id);
    }

    standin::Server server;
    const Settings served = server.settings(default_base);
};

// The base folder of the settings is where a run writes; one chosen in the dialog is where the
// runs started after it write.
TEST_F(SettingsRuns, ARunWritesBelowTheBaseFolderOfTheSettings)
{
    const fs::path chosen = temp.path() / "chosen", later = temp.path() / "later";
    fs::create_directory(chosen);
    fs::create_directory(later);
    write_settings("[General]\nbase_dir=" + chosen.string() + "\n");
    Win win(served, file);

    EXPECT_EQ(run_single(win, video("7101", "第一个", "one")), QStringList({"视频[第一个]下载完成，大小：0.0MB"}));
    EXPECT_EQ(files_below(chosen), (std::map<std::string, std::string>{{"第一个.mp4", "one"}}));

    SettingsDialog& dialog = open_dialog(win);
    dialog.base_dir->setText(q(later.string()));
    dialog.ok->click();
    drain_events();
    run_single(win, video("7102", "第二个", "two"));
    EXPECT_EQ(files_below(later), (std::map<std::string, std::string>{{"第二个.mp4", "two"}}));
    EXPECT_FALSE(fs::exists(default_base));
}

// The proxy of the settings carries the window's runs: the proxy sees the tunnel asked for.
TEST_F(SettingsRuns, TheProxyOfTheSettingsCarriesTheRuns)
{
    fs::create_directory(default_base);
    ConnectProxy proxy;
    write_settings("[General]\nproxy=" + proxy.url() + "\n");
    Win win(served, file);

    EXPECT_EQ(run_single(win, video("7101", "经代理", "abc")), QStringList({"视频[经代理]下载完成，大小：0.0MB"}));
    const std::vector<std::string> connects = proxy.connects();
    ASSERT_FALSE(connects.empty());
    for (const std::string& line : connects)
        EXPECT_EQ(line, "CONNECT " + server.host() + " HTTP/1.1");

    ConnectProxy refusing(ConnectProxy::Answer::refuse);
    SettingsDialog& dialog = open_dialog(win);
    dialog.proxy->setText(q(refusing.url()));
    dialog.ok->click();
    drain_events();
    EXPECT_EQ(run_single(win, video("7102", "被拒", "x")).last(),
              q("下载失败：代理 " + refusing.url() + " 拒绝连接服务器 " + server.host() + "（HTTP 403），" +
                window_advice(Advice::check_proxy)));
}

}  // namespace
