#include "app/sessionbus.h"

#include <QDBusConnection>

#include <system_error>

SessionBusSetUp::SessionBusSetUp()
{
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
