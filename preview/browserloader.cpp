#include "preview/browserloader.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>

namespace browserloader {

namespace {
// Where the module is looked for, in order: the installed program's private library
// folder, then the program's own folder. Both are relative to the running program, so
// that it finds its module wherever it was installed to, and in the folder it was built in.
QStringList moduleFolders()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    return {programFolder + QStringLiteral("/" QUILLARY_MODULE_RELDIR), programFolder};
}
} // namespace

QWidget *create(QWidget *parent, QString *error)
{
    using Factory = QWidget *(*)(QWidget *);
    static Factory factory = nullptr;
    if (!factory) {
        QStringList problems;
        for (const QString &folder : moduleFolders()) {
            QLibrary module(folder + QStringLiteral("/libquillary-browser"));
            factory = reinterpret_cast<Factory>(module.resolve("quillary_create_browser"));
            if (factory)
                break;
            problems << module.errorString();
        }
        if (!factory) {
            *error = problems.join(QLatin1Char('\n'));
            return nullptr;
        }
    }
    return factory(parent);
}

} // namespace browserloader
