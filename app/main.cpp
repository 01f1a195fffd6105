#include "app/form2.h"
#include "app/program.h"
#include "app/toolkit.h"
#include "preview/forming.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    prepareWebEngineEnvironment();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvanth-Quillary"));
    // The program ends when none of its windows is loaded, which the window layer tells.
    QApplication::setQuitOnLastWindowClosed(false);
    Program program;
    QObject::connect(tk::FormRegistry::instance(), &tk::FormRegistry::lastFormUnloaded, &app, &QApplication::quit);
    form2().show();
    return app.exec();
}
