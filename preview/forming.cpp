#include "preview/forming.h"

#include "box/notepadbox.h"
#include "document/document.h"
#include "preview/browserloader.h"
#include "preview/pageurl.h"
#include "preview/previewfile.h"
#include "toolkit/accessiblenames.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include <unistd.h>

void prepareWebEngineEnvironment()
{
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // No Qt::AA_ShareOpenGLContexts here: it makes the application create an OpenGL
    // context at start-up, which loads the OpenGL driver before any window shows. The
    // browser loader makes that shared context just before the browser module loads.
}

Forming::Forming(Document &document)
    : m_document(document)
{
}

void Forming::createControls(tk::FormWindow *window)
{
    window->setWindowTitle(QStringLiteral("Form1"));
    QWidget *client = window->client();

    QString error;
    WebBrowser1 = browserloader::create(client, &error);
    // Without its module the window says why in the browser view's place.
    QWidget *view = WebBrowser1;
    if (!view) {
        auto *notice = new QLabel(QStringLiteral("The browser view cannot be shown:\n") + error, client);
        notice->setWordWrap(true);
        notice->setAlignment(Qt::AlignCenter);
        view = notice;
    }
    view->setObjectName(QStringLiteral("WebBrowser1"));
    view->setAccessibleName(QStringLiteral("Page preview"));
    tk::place(view, 120, 840, 7575, 4215);

    // Unnamed, a screen reader would name the box by the address it holds.
    Combo1 = new tk::NamedComboBox(QStringLiteral("Address"), client);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setEditable(true);
    // Typed addresses are never added to the list.
    Combo1->setInsertPolicy(QComboBox::NoInsert);
    Combo1->setEditText(QStringLiteral("Combo1"));
    tk::place(Combo1, 960, 120, 3975, 315);
    // The box holds the focus and hands keys on to its line edit itself, so the line
    // edit's own events never pass a filter: the box is where the user's keys arrive.
    Combo1->installEventFilter(this);
    connect(Combo1, &QComboBox::activated, this, &Forming::Combo1_Click);

    Command1 = new QPushButton(QStringLiteral("Back To Editor"), client);
    Command1->setObjectName(QStringLiteral("Command1"));
    tk::place(Command1, 2640, 5280, 1215, 375);
    tk::fitCaption(Command1);
    connect(Command1, &QPushButton::clicked, this, &Forming::Command1_Click);

    QWidget::setTabOrder(view, Combo1);
    QWidget::setTabOrder(Combo1, Command1);
    window->setClientSize(7755, 5655);
}

void Forming::forgetControls()
{
    WebBrowser1 = nullptr;
    Combo1 = nullptr;
    Command1 = nullptr;
}

bool Forming::eventFilter(QObject *watched, QEvent *event)
{
    if (Combo1 && watched == Combo1 && event->type() == QEvent::KeyPress) {
        int keyAscii = keyAsciiOf(static_cast<QKeyEvent *>(event));
        if (keyAscii != 0)
            Combo1_KeyPress(keyAscii);
    }
    return tk::Form::eventFilter(watched, event);
}

void Forming::Form_Load()
{
    // The editor's title while its window is loaded.
    const QString title = m_document.box() ? m_document.title() : QString();
    if (title == Document::DefaultTitle)
        strAddress = previewfile::path();
    else
        strAddress = title;
    Combo1->setEditText(strAddress);
    Navigate(strAddress);
}

void Forming::Combo1_Click() { Navigate(Combo1->currentText()); }

void Forming::Combo1_KeyPress(int &keyAscii)
{
    if (keyAscii == 13)
        Navigate(Combo1->currentText());
}

void Forming::Command1_Click()
{
    Q_EMIT editorWanted();
    unload();
}

bool Forming::Navigate(const QString &address)
{
    if (!WebBrowser1)
        return false;
    QUrl url = QDir::isAbsolutePath(address) ? QUrl::fromLocalFile(address) : QUrl::fromUserInput(address);
    if (!url.isValid() || url.isEmpty())
        return false;
    // The document's file and the preview file hold the page in its own encoding; a page
    // that does not declare it is read in it all the same.
    const QString encoding = textencoding::name(m_document.pageEncoding.encoding);
    browserloader::setDefaultTextEncoding(WebBrowser1, encoding);
    // An edited document is shown from the preview file in the cache folder; its relative
    // addresses still find the document's own style sheets and images in its folder.
    const QString document = m_document.file();
    const QString documentFolder = document.isEmpty() ? QString() : QFileInfo(document).absolutePath();
    browserloader::setDocumentFolder(WebBrowser1, previewfile::path(), documentFolder);
    browserloader::setPages(WebBrowser1, previewfile::path(), document, documentFolder, encoding);
    // Those two are shown from the address that answers with their encoding.
    if (url.isLocalFile()) {
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (path == QDir::cleanPath(previewfile::path()) || (!document.isEmpty() && path == QDir::cleanPath(document)))
            url = pageUrl(path);
    }
    WebBrowser1->setProperty("url", url);
    return true;
}
