#include "preview/browserloader.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QOpenGLContext>
#include <QStringList>

// Qt's setter of the context that all OpenGL contexts share; exported, though declared
// only in a private header.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace browserloader {

namespace {

// The browser view draws through OpenGL contexts that must share with one global
// context, which Qt makes at start-up only when asked before the application object
// exists; that would load the OpenGL driver at every start. It is made here instead,
// before the browser module loads and looks for it. Where no OpenGL context can be made
// (the offscreen platform), the browser draws without one, as it would after start-up.
void shareOpenGLContexts()
{
    if (QOpenGLContext::globalShareContext())
        return;
    auto *context = new QOpenGLContext(QCoreApplication::instance());
    if (context->create())
        qt_gl_set_global_share_context(context);
    else
        delete context;
}

} // namespace

QWidget *create(QWidget *parent, QString *error)
{
    using Factory = QWidget *(*)(QWidget *);
    static Factory factory = nullptr;
    if (!factory) {
        shareOpenGLContexts();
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
