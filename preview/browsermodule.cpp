// The browser view lives in a module of its own, loaded at the first Preview, so that
// starting the program does not load QtWebEngine.
#include "preview/browserentries.h"
#include "preview/documentfolderrequests.h"
#include "preview/pageschemehandler.h"
#include "preview/previewpage.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// A short note beside the preview, one at a time, that takes neither the focus nor the
// program: the preview is no place to save files to.
void noteRefusedDownload(QWebEngineView *view, const QString &name)
{
    if (!view)
        return;
    QWidget *window = view->window();
    const QString text = QMessageBox::tr("The preview does not download files: \"%1\" was not saved.").arg(name);
    auto *note = window->findChild<QMessageBox *>(QStringLiteral("DownloadRefused"));
    if (!note) {
        note = new QMessageBox(QMessageBox::Information, QGuiApplication::applicationDisplayName(), text,
                               QMessageBox::Ok, window);
        note->setObjectName(QStringLiteral("DownloadRefused"));
        note->setAttribute(Qt::WA_DeleteOnClose);
        note->setAttribute(Qt::WA_ShowWithoutActivating);
        note->setWindowModality(Qt::NonModal);
    }
    note->setText(text);
    note->show();
}

void refuseDownloads(QWebEngineProfile *profile)
{
    static QWebEngineProfile *refusing = nullptr;
    if (refusing == profile)
        return;
    refusing = profile;
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, [](QWebEngineDownloadRequest *request) {
        request->cancel();
        noteRefusedDownload(QWebEngineView::forPage(request->page()), request->suggestedFileName());
    });
}

QWidget *create(QWidget *parent)
{
    PageSchemeHandler::registerScheme();
    auto *view = new QWebEngineView(parent);
    PreviewPage *page = PreviewPage::attachTo(view);
    refuseDownloads(page->profile());
    // The preview shows the user's page from a local file; as in a browser that opens a
    // file, its images, style sheets, fonts and scripts may come from the web and from
    // other local files.
    QWebEngineSettings *settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    return view;
}

void useSoftwareRenderer() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

void setDefaultTextEncoding(QWidget *view, const QString &name)
{
    static_cast<QWebEngineView *>(view)->settings()->setDefaultTextEncoding(name);
}

void setDocumentFolder(QWidget *view, const QString &previewFile, const QString &documentFolder)
{
    auto *webView = qobject_cast<QWebEngineView *>(view);
    if (auto *page = webView ? qobject_cast<PreviewPage *>(webView->page()) : nullptr)
        page->documentFolderRequests().setFolders(previewFile, documentFolder);
}

void setPages(QWidget *view, const QString &previewFile, const QString &documentFile, const QString &documentFolder,
              const QString &encoding)
{
    auto *webView = qobject_cast<QWebEngineView *>(view);
    if (webView)
        PageSchemeHandler::of(webView->page()->profile()).setPages(previewFile, documentFile, documentFolder, encoding);
}

const BrowserEntries Entries{create, useSoftwareRenderer, setDefaultTextEncoding, setDocumentFolder, setPages};

} // namespace

extern "C" Q_DECL_EXPORT const BrowserEntries *quillary_browser_entries() { return &Entries; }
