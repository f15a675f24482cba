#pragma once

#include <QDialog>
#include <QString>

#include <string>

#include "app/saved_settings.h"

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// Why folder cannot be the base folder, for the dialog to say: a file, or a folder no file can be
// made in; "" when it can (a missing one too: 视频保存路径 makes it).
std::string base_dir_problem(const QString& folder);

// The settings dialog: 保存位置, 同时下载, 失败重试, 每个视频的连接数, 跳过已下载的视频, 失败后继续, 跳过文件夹中已有的视频, 代理, 时间范围 (the
// months of a user run: from, to, 至今), 日志跟随最新一行, 确定 / 取消. It shows
// what the settings file holds (a setting that a variable of the README sets shows that value,
// greyed, and is left as the file has it), and on 确定 gives back what the user chose once every
// field is valid; a field that is not says so under the fields and the dialog stays open.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // default_base_dir: the base folder when the file names none; current: the current month, which
    // a range's first month may not pass.
    SettingsDialog(QWidget* parent, const SavedSettings& saved, const QString& default_base_dir, YearMonth current);

    // What the fields say, in the file's terms (a default as ""). Valid once accepted.
    SavedSettings chosen() const;

    // The fields, in the order shown.
    QLineEdit* const base_dir;
    QPushButton* const base_dir_browse;
    QSpinBox* const jobs;
    QSpinBox* const retries;
    QSpinBox* const connections;
    QCheckBox* const archive;
    QLineEdit* const archive_file;
    QPushButton* const archive_file_browse;
    QCheckBox* const keep_going;
    QCheckBox* const skip_saved;
    QLineEdit* const proxy;
    QLineEdit* const months_from;
    QLineEdit* const months_to;
    QCheckBox* const months_to_now;
    QCheckBox* const follow_log;
    QLabel* const problem;  // why 确定 did not close the dialog
    QPushButton* const ok;
    QPushButton* const cancel;

public slots:
    void accept() override;

private:
    // Greys the field of key when a variable sets it, saying which.
    void show_variable(const char* key, QWidget* field, const QString& value);
    std::string validation_problem() const;

    const SavedSettings m_saved;
    const QString m_default_base_dir;
    const QString m_default_archive_file;
    const YearMonth m_current;
    QFormLayout* const m_form;
};
