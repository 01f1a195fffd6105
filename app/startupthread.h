// Work of the program's start-up that needs nothing of the window's thread, run on a
// thread of its own meanwhile.
#pragma once

#include <functional>
#include <thread>

// Runs its work on a thread from construction; wait() (or the destructor) joins it.
// Without a thread (the process at its limit of them) the work is left undone: what it
// prepares is then done where it is first needed, slower, never wrong.
class StartUpThread
{
public:
    explicit StartUpThread(std::function<void()> work);
    ~StartUpThread();
    StartUpThread(const StartUpThread &) = delete;
    StartUpThread &operator=(const StartUpThread &) = delete;

    void wait();

private:
    std::thread m_thread;
};
