#include "preview/browserloader.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>

namespace browserloader {

QWidget *create(QWidget *parent, QString *error)
{
    using Factory = QWidget *(*)(QWidget *);
    static Factory factory = nullptr;
    if (!factory) {
        // Beside the program first; then the folder it was built in.
        const QStringList folders{QCoreApplication::applicationDirPath(), QStringLiteral(QUILLARY_MODULE_DIR)};
        QStringList problems;
        for (const QString &folder : folders) {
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
