/*
 * Requests under the page scheme end here in one of two ways: requestStarted replies with the
 * file's bytes where isPage matches, and redirects to fileFor's file: address otherwise. Both
 * compare against the paths setPages stored last, so it has to run before a page is asked for. The
 * scheme itself must be registered before any profile's handler can serve it.
 */
#include "preview/pageschemehandler.h"

#include "preview/pageurl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

void PageSchemeHandler::registerScheme()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    QWebEngineUrlScheme scheme(PageScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // A local page as a file's is: it may load other local files and the web.
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

PageSchemeHandler &PageSchemeHandler::of(QWebEngineProfile *profile)
{
    auto *handler = profile->findChild<PageSchemeHandler *>(QString(), Qt::FindDirectChildrenOnly);
    if (!handler) {
        handler = new PageSchemeHandler(profile);
        profile->installUrlSchemeHandler(PageScheme, handler);
    }
    return *handler;
}

void PageSchemeHandler::setPages(const QString &previewFile, const QString &documentFile,
                                 const QString &documentFolder, const QString &encoding)
{
    m_previewFile = QDir::cleanPath(previewFile);
    m_documentFile = documentFile.isEmpty() ? QString() : QDir::cleanPath(documentFile);
    m_previewFolder = QFileInfo(m_previewFile).absolutePath();
    // An empty folder stays empty, since QDir would turn it into the working directory and fileFor
    // would search there.
    m_documentFolder = documentFolder.isEmpty() ? QString() : QDir::cleanPath(QDir(documentFolder).absolutePath());
    m_encoding = encoding;
}

bool PageSchemeHandler::isPage(const QUrl &url) const
{
    const QString path = QDir::cleanPath(url.path());
    // Without the empty check, an address with no path would match an unset document file.
    return url.scheme() == QLatin1String(PageScheme) && !path.isEmpty() &&
           (path == m_previewFile || path == m_documentFile);
}

QUrl PageSchemeHandler::fileFor(const QUrl &url) const
{
    const QString path = QDir::cleanPath(url.path());
    // Where the page's own file would have found it.
    QString target = path;
    if (!m_documentFolder.isEmpty() && m_documentFolder != m_previewFolder &&
        path.startsWith(m_previewFolder + QLatin1Char('/')) && !QFileInfo::exists(path)) {
        // With folders /c/p and /d, a missing /c/p/img/a.png is tried as /d/img/a.png. If that is
        // missing too, the first path stands.
        const QString there = m_documentFolder + path.mid(m_previewFolder.size());
        if (QFileInfo::exists(there))
            target = there;
    }
    QUrl answer = QUrl::fromLocalFile(target);
    // Passed on still encoded, so an escaped %26 does not become a separator.
    answer.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
    answer.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    return answer;
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = job->requestUrl();
    if (isPage(url)) {
        // Owned by the job, because the engine reads it after this call returns.
        auto *file = new QFile(QDir::cleanPath(url.path()), job);
        if (!file->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        job->reply(QByteArrayLiteral("text/html;charset=") + m_encoding.toLatin1(), file);
        return;
    }
    // The page's style sheets, images and scripts.
    job->redirect(fileFor(url));
}
