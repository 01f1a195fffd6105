#include "app/form2.h"
#include "app/program.h"
#include "app/toolkit.h"
#include "preview/forming.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

int main(int argc, char *argv[])
{
    prepareWebEngineEnvironment();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvanth-Quillary"));
    // The desktop entry's name: Wayland matches windows to it by this, and X by the window
    // class, which Qt takes from the application name above.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.corvanth.Quillary"));
    // The icon in every size it was rendered in, so the title bar and the task switcher
    // each get a sharp one.
    QIcon icon;
    for (const QFileInfo &picture : QDir(QStringLiteral(":/icons")).entryInfoList(QDir::Files))
        icon.addFile(picture.filePath());
    QApplication::setWindowIcon(icon);
    // The program ends when none of its windows is loaded, which the window layer tells.
    QApplication::setQuitOnLastWindowClosed(false);
    Program program;
    QObject::connect(tk::FormRegistry::instance(), &tk::FormRegistry::lastFormUnloaded, &app, &QApplication::quit);
    form2().show();
    return app.exec();
}
