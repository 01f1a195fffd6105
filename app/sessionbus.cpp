#include "app/sessionbus.h"

#include <QDBusConnection>
#include <QGuiApplication>

#include <system_error>

SessionBusSetUp::SessionBusSetUp()
{
    // Windows drawn into memory have no accessibility layer to ask the bus.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    // Without a thread Qt connects on the main thread when first asked, as it would
    // without this class.
    try {
        m_thread = std::thread([] { QDBusConnection::sessionBus(); });
    } catch (const std::system_error &) {
    }
}

SessionBusSetUp::~SessionBusSetUp()
{
    if (m_thread.joinable())
        m_thread.join();
}
