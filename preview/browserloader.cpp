#include "preview/browserloader.h"

#include "preview/browserentries.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QOpenGLContext>
#include <QStringList>

// Qt's setter of the context that all OpenGL contexts share; exported, though declared
// only in a private header.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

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

// The browser view draws through OpenGL contexts that must share with one global
// context, which Qt makes at start-up only when asked before the application object
// exists; that would load the OpenGL driver at every start. It is made here instead,
// before the browser module loads and looks for it. Where no OpenGL context can be made
// (the offscreen platform, an X server without GLX), the browser draws without one, as
// it would after start-up. Returns whether an OpenGL context could be made.
bool shareOpenGLContexts()
{
    if (QOpenGLContext *shared = QOpenGLContext::globalShareContext())
        return shared->isValid();
    // As Qt does at start-up: the context is shared even where it could not be created,
    // since the browser module reads its format; and the attribute tells the module that
    // the program set it up, so it does not try again on its own (which crashes where no
    // context can be made).
    auto *context = new QOpenGLContext(QCoreApplication::instance());
    const bool created = context->create();
    qt_gl_set_global_share_context(context);
    // Qt warns that the attribute belongs before the application object; here it only
    // reports what was just done by hand, so that one warning is kept off the terminal.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &where, const QString &text) {
        if (previous && !text.contains(QLatin1String("AA_ShareOpenGLContexts")))
            previous(type, where, text);
    });
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(previous);
    return created;
}

// The module's entry points, once loaded; null until then or when it cannot be loaded.
const BrowserEntries *g_entries = nullptr;

const BrowserEntries *loadModule(QString *error)
{
    if (g_entries)
        return g_entries;
    const bool openGL = shareOpenGLContexts();
    QStringList problems;
    for (const QString &folder : moduleFolders()) {
        QLibrary module(folder + QStringLiteral("/libquillary-browser"));
        using Entries = const BrowserEntries *(*)();
        if (auto entries = reinterpret_cast<Entries>(module.resolve(QUILLARY_BROWSER_ENTRIES))) {
            g_entries = entries();
            break;
        }
        problems << module.errorString();
    }
    if (!g_entries) {
        *error = problems.join(QLatin1Char('\n'));
        return nullptr;
    }
    // Without OpenGL the view's Qt Quick scene would still be drawn through it, and the
    // window system's flush of the window crashes; Qt Quick's own software renderer
    // draws it into the window's backing store instead.
    if (!openGL)
        g_entries->useSoftwareRenderer();
    return g_entries;
}

} // namespace

QWidget *create(QWidget *parent, QString *error)
{
    const BrowserEntries *entries = loadModule(error);
    return entries ? entries->create(parent) : nullptr;
}

// A view exists only once the module is loaded, so these reach it through the entries.
void setDefaultTextEncoding(QWidget *view, const QString &name)
{
    if (view && g_entries)
        g_entries->setDefaultTextEncoding(view, name);
}

void setDocumentFolder(QWidget *view, const QString &previewFile, const QString &documentFolder)
{
    if (view && g_entries)
        g_entries->setDocumentFolder(view, previewFile, documentFolder);
}

void setPages(QWidget *view, const QString &previewFile, const QString &documentFile, const QString &documentFolder,
              const QString &encoding)
{
    if (view && g_entries)
        g_entries->setPages(view, previewFile, documentFile, documentFolder, encoding);
}

} // namespace browserloader
