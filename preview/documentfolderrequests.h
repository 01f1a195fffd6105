// Answers the preview file's relative requests from the document's own folder.
#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

// The preview file lives in the cache folder, so the page's relative addresses
// (style.css, img/logo.png) resolve there. A request that the cache folder cannot answer
// goes to the same relative place in the document's folder, where the document's own file
// would have found it; nothing outside that folder is reached.
class DocumentFolderRequests : public QWebEngineUrlRequestInterceptor
{
public:
    explicit DocumentFolderRequests(QObject *parent);

    // An empty documentFolder answers nothing.
    void setFolders(const QString &previewFile, const QString &documentFolder);

    // The page's images, style sheets, scripts and frames.
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
    // The file in the document's folder that answers url, a request of a page that shows
    // pageUrl; empty where that page is not the preview file, where the preview file's
    // folder answers it itself, or where the document's folder has nothing there.
    QUrl answerFor(const QUrl &url, const QUrl &pageUrl) const;

private:
    QUrl m_previewUrl;
    QString m_previewFolder;
    QString m_documentFolder;
};
