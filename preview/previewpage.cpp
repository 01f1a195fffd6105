#include "preview/previewpage.h"

#include "preview/documentfolderrequests.h"
#include "preview/pageschemehandler.h"
#include "preview/pageurl.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// The engine asks its leave-page question through javaScriptConfirm, with this text.
bool isLeaveQuestion(const QString &message)
{
    return message == QCoreApplication::translate(
                          "QWebEnginePage",
                          "Are you sure you want to leave this page? Changes that you made may not be saved.");
}

// Rejects a dialog when the window it belongs to is hidden by the program (unloaded), not
// when the window system hides it (minimised).
class HideWatch : public QObject
{
public:
    explicit HideWatch(QDialog *dialog) : m_dialog(dialog) { dialog->parentWidget()->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_dialog && event->type() == QEvent::Hide && !event->spontaneous())
            m_dialog->reject();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QDialog> m_dialog;
};

QString describe(const QUrl &origin)
{
    return origin.host().isEmpty() ? PageDialog::tr("This page") : origin.host();
}

} // namespace

PreviewPage *PreviewPage::attachTo(QWebEngineView *view)
{
    auto *page = new PreviewPage(view);
    view->setPage(page);
    return page;
}

// No parent: the view must not take the page with it while a dialog of the page waits.
PreviewPage::PreviewPage(QWebEngineView *view)
    : QWebEnginePage(QWebEngineProfile::defaultProfile()), m_view(view), m_requests(new DocumentFolderRequests(this))
{
    setUrlRequestInterceptor(m_requests);
    connect(view, &QObject::destroyed, this, &PreviewPage::viewDestroyed);
    connect(this, &QWebEnginePage::newWindowRequested, this, &PreviewPage::openHere);
}

PreviewPage::~PreviewPage() { setUrlRequestInterceptor(nullptr); }

void PreviewPage::viewDestroyed()
{
    m_viewGone = true;
    // Deleted at once where nothing of the page runs, so no page is left when the program
    // ends; else by the last dialog's wait, once the engine has its answer.
    if (m_waiting == 0)
        delete this;
}

QWidget *PreviewPage::dialogWindow() const
{
    QWidget *window = m_view ? m_view->window() : nullptr;
    return window && window->isVisible() ? window : nullptr;
}

bool PreviewPage::wait(QDialog *dialog)
{
    QPointer<QDialog> guard(dialog);
    QEventLoop loop;
    connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    // Unloading the preview window hides it before it is destroyed: the dialog goes with it.
    HideWatch watch(dialog);
    dialog->open();
    // Everything else runs on meanwhile: the editor, the preview window's unload with the
    // view and this dialog, the program's end (which ends this loop too). The engine wants
    // its answer when the call that showed the dialog returns, so the page must stay.
    ++m_waiting;
    loop.exec(QEventLoop::DialogExec);
    if (--m_waiting == 0 && m_viewGone)
        deleteLater();
    return guard;
}

PreviewPage::Answer PreviewPage::ask(PageDialog::Kind kind, const QUrl &origin, const QString &message,
                                     const QString &defaultText)
{
    // Leaving is let through where nobody can be asked; every other question is declined.
    Answer answer{kind == PageDialog::Leave, QString()};
    QWidget *window = dialogWindow();
    if (m_dialogsStopped || !window)
        return answer;
    ++m_dialogsShown;
    auto *dialog = new PageDialog(kind, describe(origin), message, defaultText, m_dialogsShown >= 2, window);
    if (wait(dialog)) {
        answer.accepted = dialog->result() == QDialog::Accepted;
        answer.text = dialog->text();
        if (dialog->stopRequested())
            m_dialogsStopped = true;
        delete dialog;
    }
    return answer;
}

void PreviewPage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    ask(PageDialog::Alert, securityOrigin, msg, QString());
}

bool PreviewPage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    return ask(isLeaveQuestion(msg) ? PageDialog::Leave : PageDialog::Confirm, securityOrigin, msg, QString())
        .accepted;
}

bool PreviewPage::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                                   QString *result)
{
    const Answer answer = ask(PageDialog::Prompt, securityOrigin, msg, defaultValue);
    if (answer.accepted)
        *result = answer.text;
    return answer.accepted;
}

QStringList PreviewPage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                                     const QStringList &acceptedMimeTypes)
{
    // The page says which types it takes; the file dialog offers every file all the same.
    Q_UNUSED(acceptedMimeTypes);
    QWidget *window = dialogWindow();
    if (!window)
        return {};
    auto *dialog = new QFileDialog(window, tr("Choose a file for the page"));
    dialog->setObjectName(QStringLiteral("PageFileDialog"));
    // The program's own file dialogs are Qt's; this one looks the same.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    switch (mode) {
    case FileSelectOpenMultiple:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    case FileSelectUploadFolder:
        dialog->setFileMode(QFileDialog::Directory);
        break;
    case FileSelectSave:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        break;
    default:
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    if (!oldFiles.isEmpty() && !oldFiles.first().isEmpty())
        dialog->selectFile(oldFiles.first());
    QStringList files;
    if (wait(dialog)) {
        if (dialog->result() == QDialog::Accepted)
            files = dialog->selectedFiles();
        delete dialog;
    }
    return files;
}

QWebEnginePage *PreviewPage::createWindow(WebWindowType type)
{
    // No second window: the request comes back as newWindowRequested, opened here.
    Q_UNUSED(type);
    return nullptr;
}

void PreviewPage::openHere(QWebEngineNewWindowRequest &request)
{
    const QUrl url = asFile(request.requestedUrl());
    const QString scheme = url.scheme();
    // What the page could open in its own frame: web addresses, and local files from a
    // local page only; never script addresses, which would run in this page instead.
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    const bool localFromLocal =
        url.isLocalFile() && (this->url().isLocalFile() || this->url().scheme() == QLatin1String(PageScheme));
    if (!web && !localFromLocal)
        return;
    // Later: the request arrives inside the engine's handling of the page's own call.
    QMetaObject::invokeMethod(
        this, [this, url] { setUrl(url); }, Qt::QueuedConnection);
}

QUrl PreviewPage::asFile(const QUrl &url)
{
    if (url.scheme() != QLatin1String(PageScheme))
        return url;
    const PageSchemeHandler &pages = PageSchemeHandler::of(profile());
    return pages.isPage(url) ? url : pages.fileFor(url);
}

bool PreviewPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // From one of the editor's pages, a relative link leads to the file there, shown as
    // any other file is.
    if (isMainFrame && url.scheme() == QLatin1String(PageScheme) && asFile(url) != url) {
        const QUrl file = asFile(url);
        QMetaObject::invokeMethod(
            this, [this, file] { setUrl(file); }, Qt::QueuedConnection);
        return false;
    }
    // A link followed from the preview file goes where it would from the document's own
    // file, when the cache folder has nothing there; an address the user typed is kept.
    if (isMainFrame && type == NavigationTypeLinkClicked) {
        const QUrl answer = m_requests->answerFor(url, this->url());
        if (!answer.isEmpty()) {
            QMetaObject::invokeMethod(
                this, [this, answer] { setUrl(answer); }, Qt::QueuedConnection);
            return false;
        }
    }
    // A page loaded again may show its dialogs again.
    if (isMainFrame) {
        m_dialogsShown = 0;
        m_dialogsStopped = false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
