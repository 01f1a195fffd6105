// The connection to the desktop's session bus, made on a thread of its own at start-up.
#pragma once

#include "app/startupthread.h"

// The first caption any window shows asks Qt's accessibility layer whether a screen reader
// listens, and to know, Qt connects to the session bus: loading the D-Bus library, starting
// its connection thread and, on a desktop, a round trip to the bus daemon, all on the main
// thread before the splash can map. Made here first, the connection is Qt's own default
// one, which that question then finds open; meanwhile the main thread loads the splash's
// faces. Constructed after the application object, which the bus connection needs;
// without the thread Qt connects when first asked.
class SessionBusSetUp : public StartUpThread
{
public:
    SessionBusSetUp();
};
