/*
 * Starts the work at construction and joins it once.
 */
#include "app/startupthread.h"

#include <system_error>

StartUpThread::StartUpThread(std::function<void()> work)
{
    if (!work)
        return;
    try {
        m_thread = std::thread(std::move(work));
    } catch (const std::system_error &) {
    }
}

StartUpThread::~StartUpThread() { wait(); }

void StartUpThread::wait()
{
    // Not joinable without a thread or after an earlier wait().
    if (m_thread.joinable())
        m_thread.join();
}
