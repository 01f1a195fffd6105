#include "app/sessionbus.h"

#include <QDBusConnection>
#include <QGuiApplication>

namespace {

std::function<void()> connection()
{
    // Windows drawn into memory have no accessibility layer to ask the bus.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return {};
    return [] { QDBusConnection::sessionBus(); };
}

} // namespace

SessionBusSetUp::SessionBusSetUp() : StartUpThread(connection()) {}
