// The notification of a run's end on Linux, through the desktop's notification service: a
// session bus of the test's own (dbus-daemon) with a stand-in for the service on it.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include "panels/desktop_signals.h"
#include "tests/gui/gui_support.h"

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

// What the desktop's notification service is asked, and the id it answers with.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;
    QStringList bodies;
    QStringList actions;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& asked_actions, const QVariantMap& hints, int timeout)
    {
        (void)app;
        (void)replaces;
        (void)icon;
        (void)hints;
        (void)timeout;
        summaries << summary;
        bodies << body;
        actions = asked_actions;
        return 7;
    }
};

// A session bus of its own, for as long as it lives.
class SessionBus {
public:
    SessionBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        m_daemon.start(daemon,
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForReadyRead(10000))
            return;
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~SessionBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    QString address;

private:
    QProcess m_daemon;
};

TEST(RunNotification, GoesToTheDesktopsServiceAndItsClickBringsTheWindowUp)
{
    SessionBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon to make a session bus with";
    // Before the first use of the session bus in this process, which connects to this address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    FakeNotifications fake;
    ASSERT_TRUE(session.registerService(service));
    ASSERT_TRUE(session.registerObject(path, &fake, QDBusConnection::ExportAllSlots));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Velquora - Tandrimo - Oskelby"));
    notify_run_ended(&window, window.windowTitle(), QStringLiteral("已下载了8个视频"));
    ASSERT_TRUE(wait_until([&] { return !fake.bodies.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(fake.summaries, QStringList({QStringLiteral("Velquora - Tandrimo - Oskelby")}));
    EXPECT_EQ(fake.bodies, QStringList({QStringLiteral("已下载了8个视频")}));
    EXPECT_EQ(fake.actions, QStringList({QStringLiteral("default"), QStringLiteral("打开")}));

    // The id's answer is read, then the user clicks the notification.
    drain_events();
    EXPECT_FALSE(window.isVisible());
    QDBusMessage clicked = QDBusMessage::createSignal(path, service, QStringLiteral("ActionInvoked"));
    clicked << uint(7) << QStringLiteral("default");
    ASSERT_TRUE(wait_until(
        [&] {
            session.send(clicked);
            drain_events();
            return window.isVisible();
        },
        std::chrono::seconds(20)));

    session.unregisterObject(path);
    session.unregisterService(service);
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace

#include "desktop_bus_test.moc"
