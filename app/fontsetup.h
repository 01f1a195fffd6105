// Fontconfig's own set-up, started before the application object so that it runs while
// Qt connects to the display.
#pragma once

#include "app/startupthread.h"

// Reading fontconfig's configuration files and font caches is most of what the splash's
// first text costs (the font database Qt builds then starts with it), and it needs no
// display: on a thread of its own it overlaps Qt's start, which is mostly the display's.
// Qt's own start calls no fontconfig function, so nothing else runs in fontconfig while
// the thread does; wait() comes before the first text. Without the thread, Qt sets
// fontconfig up itself on its first font.
class FontconfigSetUp : public StartUpThread
{
public:
    FontconfigSetUp();
};
