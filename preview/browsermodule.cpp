// The browser view lives in a module of its own, loaded at the first Preview, so that
// starting the program does not load QtWebEngine.
#include <QWebEngineView>

extern "C" Q_DECL_EXPORT QWidget *quillary_create_browser(QWidget *parent)
{
    return new QWebEngineView(parent);
}
