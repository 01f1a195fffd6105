#include "app/fontsetup.h"

#include <fontconfig/fontconfig.h>

FontconfigSetUp::FontconfigSetUp()
    : m_thread([] { FcInit(); })
{
}

FontconfigSetUp::~FontconfigSetUp() { wait(); }

void FontconfigSetUp::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
