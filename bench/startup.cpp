// The program's own start-up, up to the splash window shown; then says so and runs on
// until it is killed. It links exactly what the program links.
#include "app/fontsetup.h"
#include "app/form2.h"
#include "app/program.h"
#include "app/sessionbus.h"
#include "app/windowicon.h"
#include "preview/forming.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    prepareWebEngineEnvironment();
    FontconfigSetUp fonts;
    QApplication app(argc, argv);
    SessionBusSetUp bus;
    fonts.wait();
    QApplication::setQuitOnLastWindowClosed(false);
    Program program;
    form2().show();
    setWindowIconOnceShown(form2().window()->windowHandle());
    QCoreApplication::processEvents();
    std::puts("shown");
    std::fflush(stdout);
    return app.exec();
}
