// Answers the preview view's requests for the editor's pages with the page's encoding.
#pragma once

#include <QString>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

// The editor's pages (the preview file, the document's file) are answered with their
// bytes and a Content-Type that names the page's encoding. Any other address under the
// scheme, which the page's relative addresses lead to, is sent on to the file there, or
// where the preview file's folder lacks it, to the same place in the document's folder.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    // Makes the scheme known to the engine; before the first view is created.
    static void registerScheme();
    // The handler of profile, installed on its first use.
    static PageSchemeHandler &of(QWebEngineProfile *profile);

    // The pages answered, in the encoding of the given name; an empty documentFolder
    // answers nothing from there.
    void setPages(const QString &previewFile, const QString &documentFile, const QString &documentFolder,
                  const QString &encoding);

    void requestStarted(QWebEngineUrlRequestJob *job) override;
    // Whether url is one of the pages answered here.
    bool isPage(const QUrl &url) const;
    // The file: address that an address under the scheme stands for.
    QUrl fileFor(const QUrl &url) const;

private:
    explicit PageSchemeHandler(QObject *parent) : QWebEngineUrlSchemeHandler(parent) {}
    QString m_previewFile;
    QString m_documentFile;
    QString m_previewFolder;
    QString m_documentFolder;
    QString m_encoding;
};
