#include "app/endingsignals.h"
#include "app/fontsetup.h"
#include "app/form2.h"
#include "app/program.h"
#include "app/sessionbus.h"
#include "toolkit/toolkit.h"
#include "app/windowicon.h"
#include "editor/form1.h"
#include "preview/forming.h"
#include "preview/previewfile.h"

#include <QApplication>
#include <QWindow>

int main(int argc, char *argv[])
{
    prepareWebEngineEnvironment();
    FontconfigSetUp fonts;
    QApplication app(argc, argv);
    SessionBusSetUp bus;
    fonts.wait();
    QApplication::setApplicationName(QStringLiteral("Corvanth-Quillary"));
    // The desktop entry's name: Wayland matches windows to it by this, and X by the window
    // class, which Qt takes from the application name above.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.corvanth.Quillary"));
    // The program ends when none of its windows is loaded, which the window layer tells.
    QApplication::setQuitOnLastWindowClosed(false);
    Program program;
    endingsignals::install();
    QObject::connect(tk::FormRegistry::instance(), &tk::FormRegistry::lastFormUnloaded, &app, &QApplication::quit);
    form2().show();
    QWindow *splash = form2().window()->windowHandle();
    setWindowIconOnceShown(splash);
    // While the splash shows: the editor window is built then, so it is ready to show when
    // the splash's time is up, and the leftovers of runs that died are cleared away.
    tk::afterFirstFrame(splash, [] {
        previewfile::removeLeftovers();
        form1().prepare();
    });
    return app.exec();
}
