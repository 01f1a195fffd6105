// The preview view's page: its dialogs never hold the program, new windows open in the
// same view, and relative requests may be answered from the document's folder.
#pragma once

#include "preview/pagedialog.h"

#include <QPointer>
#include <QWebEnginePage>

class DocumentFolderRequests;
class QWebEngineNewWindowRequest;
class QWebEngineView;

class PreviewPage : public QWebEnginePage
{
    Q_OBJECT
public:
    // Gives view a page of this kind. The page outlives the view while one of its dialogs
    // is still waiting, and goes once that wait is over.
    static PreviewPage *attachTo(QWebEngineView *view);
    ~PreviewPage() override;

    DocumentFolderRequests &documentFolderRequests() { return *m_requests; }

protected:
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                          QString *result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    // An address under the editor's pages' scheme that is none of them, as the file it
    // stands for; any other address as it is.
    QUrl asFile(const QUrl &url);

private:
    explicit PreviewPage(QWebEngineView *view);

    struct Answer
    {
        bool accepted = false;
        QString text;
    };
    // Shows the question modal to the preview window and waits for it in an event loop of
    // its own, as the engine wants the answer when this returns.
    Answer ask(PageDialog::Kind kind, const QUrl &origin, const QString &message, const QString &defaultText);
    // Shows dialog modal to the preview window and waits until it is answered, or goes with
    // that window; returns whether it is still there. The page stays while it waits.
    bool wait(QDialog *dialog);
    void openHere(QWebEngineNewWindowRequest &request);
    void viewDestroyed();

    // The preview window, for the page's dialogs; null where it cannot take one now.
    QWidget *dialogWindow() const;

    QPointer<QWebEngineView> m_view;
    DocumentFolderRequests *m_requests;
    // Dialogs of this page whose wait is under way, further down the stack.
    int m_waiting = 0;
    bool m_viewGone = false;
    // Since the page was last loaded.
    int m_dialogsShown = 0;
    bool m_dialogsStopped = false;
};
