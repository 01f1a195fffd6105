#include "app/endingsignals.h"

#include "toolkit/msgbox.h"
#include "app/program.h"
#include "editor/form1.h"
#include "box/notepadbox.h"
#include "document/document.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace endingsignals {

namespace {

// The self-pipe: the handler may only make async-signal-safe calls, so it writes the
// signal's number into the pipe, and the event loop reads it and ends the program.
int g_pipe[2] = {-1, -1};

extern "C" void onEndingSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a signal that has not been read; nothing is lost.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void endRun()
{
    unsigned char bytes[16];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    // exit, not quit: Qt's quit would close the windows first, and the editor's close asks
    // whether to save. exit leaves every event loop, the main one and a modal box's, so a
    // prompt that is up returns no answer, which the program takes as Cancel; a modal
    // loop started after this returns at once.
    QCoreApplication::exit(0);
}

} // namespace

void install()
{
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, &endRun);
    struct sigaction action = {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    // A second signal of the same kind, sent while the end hangs, ends the program at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int number : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(number, &action, nullptr);
    QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, notifier, &commitData);
}

bool logoutMayProceed(bool mayAsk)
{
    Program *program = Program::current();
    if (!program || !mayAsk)
        return true;
    const Document &document = *program->document;
    if (!document.box() || document.box()->isEmpty() || document.intSaved != 0)
        return true;
    const int answer = tk::MsgBox(Form1::SavePromptText, tk::vbYesNo, tk::vbQuestion, document.title());
    if (answer == tk::vbNo)
        return true;
    if (answer != tk::vbYes)
        return false;
    // The editor's own Save, with its prompts.
    program->form1->mnuFileSave_Click();
    return document.box() && document.intSaved == 1;
}

void commitData(QSessionManager &manager)
{
    if (!logoutMayProceed(manager.allowsInteraction()))
        manager.cancel();
    manager.release();
}

} // namespace endingsignals
