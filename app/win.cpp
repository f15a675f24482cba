#include "app/win.h"

#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QDir>
#include <QMessageBox>
#include <QToolButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include "app/frame_tabs.h"
#include "app/library_view.h"
#include "app/saved_settings.h"
#include "app/settings_dialog.h"
#include "app/window_geometry.h"
#include "modes/run_sink.h"
#include "panels/frame_tabs_1.h"
#include "modes/time_points.h"
#include "panels/widget_builders.h"
#include "service/settings.h"
#include "storage/file_names.h"

QIcon window_icon()
{
    QIcon icon;
    for (const int size : {48, 128, 256})
        icon.addFile(QStringLiteral(":/icons/io.github.vidkeep.Vidkeep-%1.png").arg(size), QSize(size, size));
    return icon;
}

namespace {

std::unique_ptr<QWidget> make_window()
{
    // A title bar with close and minimize only: the size is fixed, so there is nothing to maximize.
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                                         Qt::WindowCloseButtonHint);
    window->setWindowTitle(QStringLiteral("Velquora - Tandrimo - Oskelby"));
    window->setWindowIcon(window_icon());
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const WindowOrigin origin = centred_origin(screen.width(), screen.height());
    window->move(origin.x, origin.y);
    window->setFixedSize(window_width, window_height);
    return window;
}

void say(const std::vector<std::string>& complaints)
{
    // They may quote the settings file or the environment: escaped as log lines are, and cut.
    for (const std::string& line : complaints)
        std::cerr << "vidkeep: " << cut_utf8(visible_text(line), 400) << '\n';
}

}  // namespace

struct Win::Config {
    Settings start;
    QString file;  // "" for none
    SavedSettings saved;
    Settings first;  // what the panels start with
};

Win::Win(const Settings& settings) : Win(settings, QString(), false) {}

Win::Win(const Settings& start, const QString& settings_file) : Win(start, settings_file, true) {}

Win::Win(const Settings& start, const QString& settings_file, bool read_file)
    : m_config(std::make_unique<Config>(Config{start, settings_file, {}, start})),
      root(make_window()),
      tk_tabs_tabs([&] {
          if (read_file) {
              std::vector<std::string> complaints;
              m_config->saved = read_saved_settings(settings_file, complaints);
              m_config->first = with_saved_settings(start, m_config->saved, complaints);
              say(complaints);
          }
          return std::make_unique<Frame_tabs>(root.get(), m_config->first);
      }()),
      tk_button_library(new QToolButton),
      tk_button_settings(new QToolButton)
{
    // Tool buttons: as wide as their text, where a push button would take 80 pixels of the tab row.
    tk_button_library->setText(QStringLiteral("账号库"));
    tk_button_settings->setText(QStringLiteral("设置"));
    auto* corner = new QWidget;
    auto* row = new QHBoxLayout(corner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(tk_button_library);
    row->addWidget(tk_button_settings);
    tk_tabs_tabs->root->setCornerWidget(corner, Qt::TopRightCorner);
    // Tab reads the tab row from left to right, 账号库 and 设置 at its end, then the page below.
    QWidget::setTabOrder(tk_tabs_tabs->root->findChild<QTabBar*>(), tk_button_library);
    QWidget::setTabOrder(tk_button_library, tk_button_settings);
    QObject::connect(tk_button_library, &QToolButton::clicked, root.get(), [this] { open_library(); });
    QObject::connect(tk_button_settings, &QToolButton::clicked, root.get(), [this] { open_settings(); });
    set_logs_follow_newest(m_config->saved.follow_log);
}

// tk_tabs_tabs goes first, then the window with all its widgets.
Win::~Win() = default;

int Win::show()
{
    root->show();
    return QApplication::exec();
}

void Win::open_settings()
{
    if (m_dialog != nullptr)
        return;
    // The base folder the file's default stands for: the environment's, or the program's own.
    const QString default_base = QString::fromStdString(m_config->start.folder_name);
    m_dialog = new SettingsDialog(root.get(), m_config->saved, default_base, current_month(m_config->start));
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(m_dialog, &QDialog::accepted, root.get(), [this, dialog = m_dialog] { apply(dialog->chosen()); });
    m_dialog->open();
}

SettingsDialog* Win::settings_dialog() const
{
    return m_dialog;
}

void Win::open_library()
{
    if (m_library == nullptr) {
        // The runs' settings of the moment, as the tabs have them from the settings dialog.
        m_library = new LibraryView(root.get(), [this] { return tk_tabs_tabs->tab_1().settings(); });
    } else if (!m_library->isVisible()) {
        m_library->refresh();
    }
    m_library->show();
    m_library->raise();
    m_library->activateWindow();
}

LibraryView* Win::library_view() const
{
    return m_library;
}

void Win::apply(const SavedSettings& chosen)
{
    const SavedSettings before = m_config->saved;
    m_config->saved = chosen;
    set_logs_follow_newest(chosen.follow_log);
    std::string problem;
    if (!m_config->file.isEmpty() && !write_saved_settings(m_config->file, before, chosen, problem)) {
        say({problem});
        auto* box = new QMessageBox(
            QMessageBox::Warning, QStringLiteral("设置"),
            QStringLiteral("设置没有保存到 %1，只用于这次打开的窗口。").arg(QDir::toNativeSeparators(m_config->file)),
            QMessageBox::Ok, root.get());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    std::vector<std::string> complaints;  // those of the variables were said at start
    tk_tabs_tabs->use_settings(
        std::make_shared<const Settings>(with_saved_settings(m_config->start, chosen, complaints)));
}
