#include "preview/documentfolderrequests.h"

#include <QDir>
#include <QFileInfo>

DocumentFolderRequests::DocumentFolderRequests(QObject *parent) : QWebEngineUrlRequestInterceptor(parent) {}

void DocumentFolderRequests::setFolders(const QString &previewFile, const QString &documentFolder)
{
    m_previewUrl = QUrl::fromLocalFile(previewFile);
    m_previewFolder = QDir::cleanPath(QFileInfo(previewFile).absolutePath());
    m_documentFolder = documentFolder.isEmpty() ? QString() : QDir::cleanPath(QDir(documentFolder).absolutePath());
}

void DocumentFolderRequests::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    // A page of its own is no part of the preview file's page: the view follows a link
    // itself (the engine does not let a page be sent on to a local file).
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
        return;
    const QUrl answer = answerFor(info.requestUrl(), info.firstPartyUrl());
    if (!answer.isEmpty())
        info.redirect(answer);
}

QUrl DocumentFolderRequests::answerFor(const QUrl &url, const QUrl &pageUrl) const
{
    if (m_documentFolder.isEmpty() || m_documentFolder == m_previewFolder || pageUrl != m_previewUrl)
        return {};
    if (!url.isLocalFile() || !url.host().isEmpty())
        return {};
    // The engine has resolved the address already, dots included: what lies below the
    // preview file's folder is the relative part.
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (!path.startsWith(m_previewFolder + QLatin1Char('/')) || QFileInfo::exists(path))
        return {};
    const QString target = m_documentFolder + path.mid(m_previewFolder.size());
    // Only a file that is there: a miss in both places stays a miss in the cache folder,
    // and a document folder inside the cache folder cannot send a request round again.
    if (!QFileInfo::exists(target))
        return {};
    QUrl answer = QUrl::fromLocalFile(target);
    answer.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
    answer.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    return answer;
}
