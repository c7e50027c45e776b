// Unix: the launcher entry's progress, as docks and KDE Plasma's task manager
// read it (com.canonical.Unity.LauncherEntry), sent over the session bus. A
// system without a session bus is told nothing, and nothing is said of it.

#include "taskbar_progress_p.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

struct TaskbarProgress::Platform {
};

namespace
{

// A session bus that is there: asking for one where there is none would have
// the bus library try to start one.
bool session_bus_known()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

TaskbarProgress::TaskbarProgress(QWidget *window)
    : window(window), platform(std::make_unique<Platform>())
{
}

TaskbarProgress::~TaskbarProgress()
{
    clear();
}

bool TaskbarProgress::send(double fraction, bool visible, bool failures)
{
    if (!session_bus_known())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage update = QDBusMessage::createSignal(
        QStringLiteral("/org/tarnwick/Tarnwick"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    const QVariantMap properties{
        {QStringLiteral("progress"), fraction},
        {QStringLiteral("progress-visible"), visible},
        {QStringLiteral("urgent"), failures},
    };
    update << QStringLiteral("application://org.tarnwick.Tarnwick.desktop") << properties;
    return bus.send(update);
}
