// Answers the preview file's relative requests from the document's own folder.
#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

class QWebEnginePage;

// The preview file lives in the cache folder, so the page's relative addresses
// (style.css, img/logo.png) resolve there. A request that the cache folder cannot answer
// goes to the same relative place in the document's folder, where the document's own file
// would have found it; nothing outside that folder is reached.
class DocumentFolderRequests : public QWebEngineUrlRequestInterceptor
{
public:
    explicit DocumentFolderRequests(QWebEnginePage *page);

    // An empty documentFolder answers nothing.
    void setFolders(const QString &previewFile, const QString &documentFolder);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    bool fromPreviewFile(const QWebEngineUrlRequestInfo &info) const;

    QWebEnginePage *m_page;
    QUrl m_previewUrl;
    QString m_previewFolder;
    QString m_documentFolder;
};
