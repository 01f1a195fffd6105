#include "app/fontsetup.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

FontconfigSetUp::FontconfigSetUp()
{
    // Without a thread (the process at its limit of them) Qt sets fontconfig up itself on
    // its first font, as it would without this class: slower, never wrong.
    try {
        m_thread = std::thread([] { FcInit(); });
    } catch (const std::system_error &) {
    }
}

FontconfigSetUp::~FontconfigSetUp() { wait(); }

void FontconfigSetUp::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
