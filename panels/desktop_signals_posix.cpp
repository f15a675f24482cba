#include "panels/desktop_signals.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <QtGlobal>

namespace {

// Only a bus that is there is spoken to: without one Qt would try to start a session bus of its
// own (dbus-launch), which a desktop without one must not get from a downloader.
bool session_bus_there()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}
bool system_bus_there()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS") ||
           QFile::exists(QStringLiteral("/run/dbus/system_bus_socket"));
}

const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notifications_path = QStringLiteral("/org/freedesktop/Notifications");

// The notifications shown and the window each brings up when clicked.
class Notifier : public QObject {
    Q_OBJECT
public:
    Notifier()
    {
        QDBusConnection::sessionBus().connect(notifications, notifications_path, notifications,
                                              QStringLiteral("ActionInvoked"), this, SLOT(invoked(uint, QString)));
    }
    void shown(uint id, QWidget* window) { m_ids.insert(id, window); }

public slots:
    void invoked(uint id, const QString& action)
    {
        const QPointer<QWidget> window = m_ids.take(id);
        if (action != QStringLiteral("default") || window == nullptr)
            return;
        window->showNormal();
        window->raise();
        window->activateWindow();
    }

private:
    QHash<uint, QPointer<QWidget>> m_ids;
};

Notifier& notifier()
{
    static Notifier* const made = new Notifier;
    return *made;
}

// The login manager's sleep inhibitor: held as long as its descriptor is open.
struct Inhibitor {
    bool wanted = false;
    QDBusUnixFileDescriptor held;
};
Inhibitor& inhibitor()
{
    static Inhibitor made;
    return made;
}

}  // namespace

void show_taskbar_progress(QWidget*, TaskbarState, int)
{
    // The desktops of Linux have no common taskbar progress; the window's own bar shows it.
}

void notify_run_ended(QWidget* window, const QString& title, const QString& text)
{
    if (!session_bus_there())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(notifications, notifications_path, notifications, QStringLiteral("Notify"));
    call << QStringLiteral("vidkeep") << uint(0) << QStringLiteral("io.github.vidkeep.Vidkeep") << title << text
         << QStringList({QStringLiteral("default"), QStringLiteral("打开")}) << QVariantMap() << -1;
    Notifier& shown = notifier();
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), &shown);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &shown,
                     [&shown, watcher, target = QPointer<QWidget>(window)] {
                         const QDBusPendingReply<uint> reply = *watcher;
                         if (reply.isValid())
                             shown.shown(reply.value(), target);
                         watcher->deleteLater();
                     });
}

void keep_system_awake(bool awake)
{
    Inhibitor& state = inhibitor();
    state.wanted = awake;
    if (!awake) {
        state.held = QDBusUnixFileDescriptor();  // closed: the system may sleep again
        return;
    }
    if (state.held.isValid() || !system_bus_there())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("vidkeep") << QStringLiteral("正在下载视频")
         << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher] {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        Inhibitor& now = inhibitor();
        // The runs may have ended meanwhile: then the descriptor goes at once.
        if (reply.isValid() && now.wanted)
            now.held = reply.value();
        watcher->deleteLater();
    });
}

#include "desktop_signals_posix.moc"
