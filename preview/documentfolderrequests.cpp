#include "preview/documentfolderrequests.h"

#include <QDir>
#include <QFileInfo>
#include <QWebEnginePage>

DocumentFolderRequests::DocumentFolderRequests(QWebEnginePage *page) : QWebEngineUrlRequestInterceptor(page), m_page(page) {}

void DocumentFolderRequests::setFolders(const QString &previewFile, const QString &documentFolder)
{
    m_previewUrl = QUrl::fromLocalFile(previewFile);
    m_previewFolder = QDir::cleanPath(QFileInfo(previewFile).absolutePath());
    m_documentFolder = documentFolder.isEmpty() ? QString() : QDir::cleanPath(QDir(documentFolder).absolutePath());
}

bool DocumentFolderRequests::fromPreviewFile(const QWebEngineUrlRequestInfo &info) const
{
    // The page's images, style sheets, scripts and frames; and a link followed from the
    // page itself, not an address the user typed.
    if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
        return info.firstPartyUrl() == m_previewUrl;
    return info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeLink && m_page->url() == m_previewUrl;
}

void DocumentFolderRequests::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (m_documentFolder.isEmpty() || m_documentFolder == m_previewFolder)
        return;
    const QUrl url = info.requestUrl();
    if (!url.isLocalFile() || !url.host().isEmpty() || !fromPreviewFile(info))
        return;
    // The engine has resolved the address already, dots included: what lies below the
    // preview file's folder is the relative part.
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (!path.startsWith(m_previewFolder + QLatin1Char('/')) || QFileInfo::exists(path))
        return;
    const QString target = m_documentFolder + path.mid(m_previewFolder.size());
    // Only a file that is there: a miss in both places stays a miss in the cache folder,
    // and a document folder inside the cache folder cannot send a request round again.
    if (!QFileInfo::exists(target))
        return;
    QUrl redirected = QUrl::fromLocalFile(target);
    redirected.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
    redirected.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    info.redirect(redirected);
}
