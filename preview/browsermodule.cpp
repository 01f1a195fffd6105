// The browser view lives in a module of its own, loaded at the first Preview, so that
// starting the program does not load QtWebEngine.
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEngineSettings>
#include <QWebEngineView>

extern "C" Q_DECL_EXPORT QWidget *quillary_create_browser(QWidget *parent)
{
    auto *view = new QWebEngineView(parent);
    // The preview shows the user's page from a local file; as in a browser that opens a
    // file, its images, style sheets, fonts and scripts may come from the web and from
    // other local files.
    QWebEngineSettings *settings = view->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    return view;
}

// The encoding the view reads a page in that does not declare its own.
extern "C" Q_DECL_EXPORT void quillary_set_default_text_encoding(QWidget *view, const char *name)
{
    static_cast<QWebEngineView *>(view)->settings()->setDefaultTextEncoding(QString::fromLatin1(name));
}

// Qt Quick draws without OpenGL from now on; for a window system where no OpenGL context
// can be made. Called before the first view is created.
extern "C" Q_DECL_EXPORT void quillary_use_software_renderer()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}
