/*
 * Runs FcInit on the base class's thread, starting at construction.
 */
#include "app/fontsetup.h"

#include <fontconfig/fontconfig.h>

FontconfigSetUp::FontconfigSetUp() : StartUpThread([] { FcInit(); }) {}
