/*
 * Fills a form from the saved settings, lays the values of the environment variables over it, and
 * turns the fields back into settings once the user confirms. The constructor does the filling; a
 * field that a variable sets is disabled by show_variable, and that disabled state is what chosen
 * reads to keep the file's own value. Pressing 确定 runs accept, which closes the dialog when
 * validation_problem finds nothing wrong with what chosen returns, the base folder being tried by
 * base_dir_problem. The settings file is not written here: the result waits in chosen for the
 * caller.
 */
#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryFile>
#include <QVBoxLayout>
#include <QtGlobal>

#include <tuple>
#include <utility>
#include <vector>

namespace {

// The layout is made without a parent because the form's addRow takes it over; the widgets belong
// to the dialog already. The stretch of 1 gives the spare width to the field, not the button.
QHBoxLayout* row_of(QWidget* field, QWidget* button)
{
    auto* row = new QHBoxLayout;
    row->addWidget(field, 1);
    row->addWidget(button);
    return row;
}

QSpinBox* make_spin(QWidget* parent, int low, int high, int value)
{
    // The range goes in before the value, since a spin box clamps a value to the range it has at
    // that moment. A number outside low to high shows as the nearer limit: 0 for jobs, whose low
    // is 1, shows as 1.
    auto* spin = new QSpinBox(parent);
    spin->setRange(low, high);
    spin->setValue(value);
    return spin;
}

// A path field's text, and "" where it names the default.
std::string path_or_default(const QLineEdit* field, const QString& default_path)
{
    // Both sides are brought to forward slashes, so C:\Videos typed on Windows equals a default of
    // C:/Videos. Otherwise the comparison is exact. An emptied field gives "" too, and so means
    // the default.
    const QString text = QDir::fromNativeSeparators(field->text().trimmed());
    return text == QDir::fromNativeSeparators(default_path) ? std::string() : text.toStdString();
}

}  // namespace

// Members are initialised in the order the class declares them, the fields before the m_ members.
// That is why base_dir takes its text from the parameter, and why archive_file is made empty and
// filled in the body, once m_default_archive_file exists. The body keeps an order as well: saved
// values first, then the variables over them, then sync_archive for the state both leave behind.
SettingsDialog::SettingsDialog(QWidget* parent, const SavedSettings& saved, const QString& default_base_dir,
                               YearMonth current)
    : QDialog(parent),
      base_dir(new QLineEdit(saved.base_dir.empty() ? default_base_dir : QString::fromStdString(saved.base_dir), this)),
      base_dir_browse(new QPushButton(QStringLiteral("浏览…"), this)),
      jobs(make_spin(this, 1, RunOptions::max_jobs, saved.jobs)),
      retries(make_spin(this, 0, RunOptions::max_retries, saved.retries)),
      connections(make_spin(this, 1, RunOptions::max_connections, saved.connections)),
      archive(new QCheckBox(QStringLiteral("跳过已下载的视频"), this)),
      archive_file(new QLineEdit(this)),
      archive_file_browse(new QPushButton(QStringLiteral("浏览…"), this)),
      keep_going(new QCheckBox(QStringLiteral("失败后继续"), this)),
      skip_saved(new QCheckBox(QStringLiteral("跳过文件夹中已有的视频"), this)),
      proxy(new QLineEdit(QString::fromStdString(saved.proxy), this)),
      months_from(new QLineEdit(QString::fromStdString(saved.months_from), this)),
      months_to(new QLineEdit(QString::fromStdString(saved.months_to), this)),
      months_to_now(new QCheckBox(QStringLiteral("至今"), this)),
      follow_log(new QCheckBox(QStringLiteral("日志跟随最新一行"), this)),
      problem(new QLabel(this)),
      ok(new QPushButton(QStringLiteral("确定"), this)),
      cancel(new QPushButton(QStringLiteral("取消"), this)),
      m_saved(saved),
      m_default_base_dir(default_base_dir),
      m_default_archive_file(QString::fromStdString(default_archive_file())),
      m_current(current),
      m_form(new QFormLayout)
{
    setWindowTitle(QStringLiteral("设置"));
    archive->setChecked(saved.archive);
    keep_going->setChecked(saved.keep_going);
    skip_saved->setChecked(saved.skip_saved);
    follow_log->setChecked(saved.follow_log);
    archive_file->setText(saved.archive_file.empty() ? m_default_archive_file
                                                     : QString::fromStdString(saved.archive_file));
    archive_file->setAccessibleName(QStringLiteral("下载记录文件"));  // its label is the check box
    proxy->setPlaceholderText(QStringLiteral("留空：按系统的代理设置；例如 http://127.0.0.1:8080"));
    problem->setStyleSheet(QStringLiteral("color: #c00000"));
    problem->setWordWrap(true);
    problem->hide();

    // A label made by addRow for a field is its buddy already; this one labels a row of two.
    auto* base_dir_label = new QLabel(QStringLiteral("保存位置"), this);
    base_dir_label->setBuddy(base_dir);
    m_form->addRow(base_dir_label, row_of(base_dir, base_dir_browse));
    m_form->addRow(QStringLiteral("同时下载"), jobs);
    m_form->addRow(QStringLiteral("失败重试"), retries);
    m_form->addRow(QStringLiteral("每个视频的连接数"), connections);
    m_form->addRow(archive, row_of(archive_file, archive_file_browse));
    // rowCount() is one past the last row, so setWidget appends a row whose field side stays
    // empty.
    m_form->setWidget(m_form->rowCount(), QFormLayout::LabelRole, keep_going);  // a check box, as 跳过已下载的视频
    m_form->setWidget(m_form->rowCount(), QFormLayout::LabelRole, skip_saved);
    m_form->addRow(QStringLiteral("代理"), proxy);
    auto* months = new QHBoxLayout;
    months->addWidget(months_from, 1);
    months->addWidget(new QLabel(QStringLiteral("至"), this));
    months->addWidget(months_to, 1);
    months->addWidget(months_to_now);
    auto* months_label = new QLabel(QStringLiteral("时间范围"), this);
    months_label->setBuddy(months_from);  // which names it; the last month is named by itself
    m_form->addRow(months_label, months);
    months_from->setPlaceholderText(QStringLiteral("2018-01"));
    months_to->setPlaceholderText(QStringLiteral("2022-11"));
    months_to->setAccessibleName(QStringLiteral("时间范围：结束月份"));
    const QString months_tip = QStringLiteral("用户作品按发布月份下载，首尾两个月都包括在内，写作 年-月，例如 2023-01；"
                                              "都留空：2018-01 至 2022-11；只填起始月份或勾选至今：直到本月");
    for (QWidget* field :
         {static_cast<QWidget*>(months_from), static_cast<QWidget*>(months_to), static_cast<QWidget*>(months_to_now)})
        field->setToolTip(months_tip);
    months_to_now->setChecked(saved.months_to_now);
    // The check box got its state before the connection below exists, so the field's first state
    // is set by hand.
    months_to->setEnabled(!saved.months_to_now);
    connect(months_to_now, &QCheckBox::toggled, this, [this](bool on) { months_to->setEnabled(!on); });
    m_form->setWidget(m_form->rowCount(), QFormLayout::LabelRole, follow_log);
    jobs->setToolTip(QStringLiteral("用户和合集的视频同时下载几个（1 到 16）"));
    retries->setToolTip(QStringLiteral("连接中断、超时或服务器暂时出错时重试几次（0 到 10）"));
    connections->setToolTip(QStringLiteral("16 MiB 以上的视频同时用几个连接分段下载（1 到 16）"));
    keep_going->setToolTip(QStringLiteral("用户和合集的某个视频重试后仍下载失败时，记下失败，接着下载其余的视频"));
    skip_saved->setToolTip(
        QStringLiteral("保存的文件夹里已有、文件也没有变的视频不再下载；文件不见了或变了就重新下载"));
    follow_log->setToolTip(QStringLiteral("日志已显示到最后一行时，随新的一行滚动；往上翻看时不动"));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(m_form);
    layout->addWidget(problem);
    layout->addWidget(buttons);

    // The path and its button can be used while the box is checked and not greyed by a variable.
    // Disabling the box emits no toggled signal, so this has to be called again after
    // show_variable.
    const auto sync_archive = [this] {
        archive_file->setEnabled(archive->isChecked() && archive->isEnabled());
        archive_file_browse->setEnabled(archive_file->isEnabled());
    };
    connect(archive, &QCheckBox::toggled, this, sync_archive);
    connect(base_dir_browse, &QPushButton::clicked, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, QStringLiteral("选择保存位置"), base_dir->text());
        // A cancelled dialog returns an empty string, and the field keeps its text.
        if (!folder.isEmpty()) {
            base_dir->setText(QDir::fromNativeSeparators(folder));
            base_dir->setCursorPosition(0);
        }
    });
    connect(archive_file_browse, &QPushButton::clicked, this, [this] {
        // A save dialog lets the user name a file that does not exist yet. An existing one may be
        // picked as well, and no overwrite question is asked, as choosing it here replaces
        // nothing.
        const QString file =
            QFileDialog::getSaveFileName(this, QStringLiteral("选择下载记录文件"), archive_file->text(), QString(),
                                         nullptr, QFileDialog::DontConfirmOverwrite);
        if (!file.isEmpty()) {
            archive_file->setText(QDir::fromNativeSeparators(file));
            archive_file->setCursorPosition(0);
        }
    });

    // What a variable sets is shown, and not to be changed here.
    if (overriding_variable("base_dir") != nullptr) {
        // The text is replaced first because the next line passes it on as the value for the
        // tooltip.
        base_dir->setText(qEnvironmentVariable("VIDKEEP_BASE_DIR"));
        show_variable("base_dir", base_dir, base_dir->text());
        base_dir_browse->setEnabled(false);
    }
    // The runs' own reading of the variables, over what the file says: what they will use.
    RunOptions from_file;
    from_file.jobs = saved.jobs;
    from_file.retries = saved.retries;
    from_file.connections = saved.connections;
    // RunOptions holds the archive as one path, "" meaning off, where SavedSettings has a flag and
    // a path. The field already shows the default path when the file names none, so a set flag
    // with an empty saved path still gives a path here.
    from_file.archive = saved.archive ? archive_file->text().toStdString() : std::string();
    from_file.keep_going = saved.keep_going;
    from_file.skip_saved = saved.skip_saved;
    std::vector<std::string> complaints;  // said at start
    const RunOptions used = run_options_from_environment(complaints, from_file);
    for (const auto& [key, spin, value] :
         {std::tuple{"jobs", jobs, used.jobs}, std::tuple{"retries", retries, used.retries},
          std::tuple{"connections", connections, used.connections}})
        if (const char* variable = overriding_variable(key)) {
            // The box shows the number the runs read, while the tooltip quotes the variable's text
            // as it was written. With 2 saved and VIDKEEP_JOBS=4 it shows 4, and chosen still
            // returns 2.
            spin->setValue(value);
            show_variable(key, spin, qEnvironmentVariable(variable));
        }
    if (overriding_variable("archive") != nullptr) {
        // A variable that turns the archive off leaves the path field empty. The saved path is not
        // lost by this, since chosen skips both fields while the box is disabled.
        archive->setChecked(!used.archive.empty());
        archive_file->setText(QString::fromStdString(used.archive));
        show_variable("archive", archive, qEnvironmentVariable("VIDKEEP_ARCHIVE"));
    }
    for (const auto& [key, box, value] :
         {std::tuple{"keep_going", keep_going, used.keep_going}, std::tuple{"skip_saved", skip_saved, used.skip_saved}})
        if (const char* variable = overriding_variable(key)) {
            box->setChecked(value);
            show_variable(key, box, qEnvironmentVariable(variable));
        }
    // The saved check state was set before sync_archive was connected, and show_variable may have
    // disabled the box since, so the path field is brought in line once more at the end.
    sync_archive();
    // A path longer than its field shows from its start, where the folders that tell it apart are.
    base_dir->setCursorPosition(0);
    archive_file->setCursorPosition(0);
    setMinimumWidth(480);
}

// Disabling the field does more than grey it: chosen takes a disabled field as one it must not
// read. Callers check first that overriding_variable(key) is not null, and call this after the
// ordinary tooltips are set, because it replaces them. Both texts go through one arg call, so a %1
// inside the value is shown as it stands.
void SettingsDialog::show_variable(const char* key, QWidget* field, const QString& value)
{
    field->setEnabled(false);
    field->setToolTip(
        QStringLiteral("由环境变量 %1 设定：%2").arg(QString::fromLatin1(overriding_variable(key)), value));
}

SavedSettings SettingsDialog::chosen() const
{
    // Starting from the saved settings is what keeps the file's value for each field skipped
    // below. Disabling one of these fields for any other reason would silently drop the user's
    // edit.
    SavedSettings chosen = m_saved;
    if (base_dir->isEnabled())
        chosen.base_dir = path_or_default(base_dir, m_default_base_dir);
    if (jobs->isEnabled())
        chosen.jobs = jobs->value();
    if (retries->isEnabled())
        chosen.retries = retries->value();
    if (connections->isEnabled())
        chosen.connections = connections->value();
    // The box is asked, not archive_file, which is also disabled when the box is merely unchecked.
    // A path thus survives turning the archive off.
    if (archive->isEnabled()) {
        chosen.archive = archive->isChecked();
        chosen.archive_file = path_or_default(archive_file, m_default_archive_file);
    }
    if (keep_going->isEnabled())
        chosen.keep_going = keep_going->isChecked();
    if (skip_saved->isEnabled())
        chosen.skip_saved = skip_saved->isChecked();
    // From here on the fields have no entry in setting_variables, so they are read without a
    // check.
    chosen.proxy = proxy->text().trimmed().toStdString();
    chosen.months_from = months_from->text().trimmed().toStdString();
    chosen.months_to_now = months_to_now->isChecked();
    // 至今 stands for the last month: one written there is not kept.
    chosen.months_to = chosen.months_to_now ? std::string() : months_to->text().trimmed().toStdString();
    chosen.follow_log = follow_log->isChecked();
    return chosen;
}

// Returns the text for the first check that fails, or "" when the fields can be accepted. It works
// on the result of chosen, where a default path is "" and so skips the test for a full path.
std::string SettingsDialog::validation_problem() const
{
    const SavedSettings values = chosen();
    if (!values.base_dir.empty() && !QDir::isAbsolutePath(QString::fromStdString(values.base_dir)))
        return "保存位置应是一个完整的文件夹路径，例如 " + QDir::toNativeSeparators(m_default_base_dir).toStdString();
    // A folder set by a variable is not tried, since it cannot be changed here. "" is tried as the
    // default folder, which may be unwritable like any other.
    if (base_dir->isEnabled()) {
        const std::string why =
            base_dir_problem(values.base_dir.empty() ? m_default_base_dir : QString::fromStdString(values.base_dir));
        if (!why.empty())
            return why;
    }
    if (values.archive && !values.archive_file.empty() &&
        !QDir::isAbsolutePath(QString::fromStdString(values.archive_file)))
        return "下载记录应是一个完整的文件路径";
    if (!values.proxy.empty() && !is_proxy_address(values.proxy))
        return "代理应是 http://、https:// 或 socks5h:// 加上 主机:端口，例如 http://127.0.0.1:8080";
    // This has to come before the range check: saved_months counts a malformed month as unset, so
    // a typo would otherwise pass as no limit. With 至今 checked, months_to is already "" and
    // passes.
    for (const auto& [text, which] :
         {std::pair{&values.months_from, "起始月份"}, std::pair{&values.months_to, "结束月份"}})
        if (!text->empty() && !parse_year_month(*text))
            return std::string("时间范围的") + which + "应写作 年-月，例如 2023-01（2000 至 2999 年）";
    const MonthRange range = saved_months(values);
    // With no range set the run uses its own months, and there is nothing to compare. 2023-05 to
    // 2023-01 has a last month and gets the first text; a start later than the current month with
    // no end gets the second.
    if (range.is_set() && !months_asked(range, m_current))
        return range.to ? "时间范围的结束月份早于起始月份" : "时间范围的起始月份晚于本月";
    return {};
}

std::string base_dir_problem(const QString& folder)
{
    const QFileInfo found(folder);
    const std::string shown = "保存位置 \"" + QDir::toNativeSeparators(folder).toStdString() + "\"";
    // A missing one is made by 视频保存路径.
    if (!found.exists())
        return {};
    if (!found.isDir())
        return shown + " 是一个文件，不是文件夹，请另选一个文件夹";
    // Tried, not judged from the permission bits: a read-only disk, an ACL or a full quota say no
    // only when a file is made.
    QTemporaryFile probe(folder + QStringLiteral("/.vidkeep-probe-XXXXXX"));
    if (!probe.open())
        return shown + " 不能写入（没有权限，或磁盘是只读的），请另选一个文件夹";
    return {};
}

// The base class's accept, which closes the dialog, is reached only when there is no problem.
// Otherwise the dialog stays open with the reason shown, and the next press checks the fields
// afresh and replaces the text.
void SettingsDialog::accept()
{
    const std::string why = validation_problem();
    if (why.empty()) {
        QDialog::accept();
        return;
    }
    problem->setText(QString::fromStdString(why));
    problem->show();
}
