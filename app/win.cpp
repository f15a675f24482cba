#include "app/win.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/frame_tabs.h"
#include "app/window_geometry.h"

namespace {

std::unique_ptr<QWidget> make_window()
{
    // A title bar with close and minimize only: the size is fixed, so there is nothing to maximize.
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                                         Qt::WindowCloseButtonHint);
    window->setWindowTitle(QStringLiteral("Velquora - Tandrimo - Oskelby"));
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const WindowOrigin origin = centred_origin(screen.width(), screen.height());
    window->move(origin.x, origin.y);
    window->setFixedSize(window_width, window_height);
    return window;
}

}  // namespace

Win::Win(const Settings& settings)
    : root(make_window()),
      tk_tabs_tabs(std::make_unique<Frame_tabs>(root.get(), settings))
{
}

// tk_tabs_tabs goes first, then the window with all its widgets.
Win::~Win() = default;

int Win::show()
{
    root->show();
    return QApplication::exec();
}
