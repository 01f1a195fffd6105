// Shared fixture for the GUI suites: a freshly started program per test, a private cache
// folder for the preview file, and helpers that answer the real modal dialogs.
#pragma once

#include "app/program.h"
#include "editor/form1.h"
#include "box/notepadbox.h"
#include "insertion/keyqueue.h"
#include "preview/forming.h"

#include <QtWidgets>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

namespace testsupport {

// What a modal widget looked like when it was answered.
struct SeenModal
{
    QString className;
    QString title;
    QString text;
    int icon = 0;
    QStringList buttons;
    bool unexpected = false; // no action was waiting for it; it was dismissed
};

// Answers modal widgets in the order they appear, one action each. Actions run from the
// event loop while the modal is up.
class ModalScript
{
public:
    using Action = std::function<void(QWidget *)>;
    static ModalScript &instance();

    void then(Action action);
    // Presses a standard button of the next message box.
    void answer(QMessageBox::StandardButton button);
    // Closes the next modal with its title-bar close button.
    void closeWindow();
    // Presses Esc in the next modal, through its window.
    void pressEscape();
    // Picks a path in the next file dialog: types it into the name box and accepts.
    void pickFile(const QString &path);
    // The same with an encoding picked in its Encoding choice, as a user picks it: Alt+E,
    // then the name typed. The choice must show shownFirst when the dialog comes up.
    void pickFile(const QString &path, const QString &encoding, const QString &shownFirst);
    // Cancels the next file or font dialog.
    void cancel();

    bool done() const { return m_actions.empty(); }
    // Watches for modal widgets from now on; one that no action waits for is recorded
    // and dismissed, so a stray prompt fails a test instead of hanging it.
    void start();
    void stop();
    const QList<SeenModal> &seen() const { return m_seen; }
    void reset();

private:
    void poll();
    std::deque<Action> m_actions;
    QList<SeenModal> m_seen;
    QList<QPointer<QWidget>> m_handled;
    bool m_running = false;
};

ModalScript &modals();

// Starts a fresh program for one test.
class Session
{
public:
    Session();
    ~Session();
    std::unique_ptr<Program> program;
};

// Shows the editor window as the splash hand-over does and waits until it is active.
bool openEditor();

// A suite whose every test starts with a freshly started program, the editor window open.
class EditorSuite : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_session = std::make_unique<Session>();
        QVERIFY(openEditor());
    }
    void cleanup() { m_session.reset(); }

private:
    std::unique_ptr<Session> m_session;
};
// Waits until every queued keystroke has been delivered.
bool waitForKeys();
// The editor's bytes.
QByteArray editorBytes();
void setEditorBytes(const QByteArray &bytes);
// Types text into the editor window as the user would: to whatever has its focus, the
// editor box unless something moved it.
void typeIntoEditor(const QString &text);
// The user's keyboard and mouse: keys go to a window and reach the widget that has its
// focus; a click goes to the window at the widget's place.
void typeText(QWidget *window, const QString &text);
void pressKey(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// One lower-case letter's press and release delivered to the window as the window system
// delivers them, without turning the event loop afterwards: what happens is what handling
// the key itself does, nothing left for idle time.
void typeLetterAlone(QWidget *window, char letter);
// A click at a place in the widget, its centre unless given.
void clickOn(QWidget *widget, Qt::MouseButton button = Qt::LeftButton, QPoint at = QPoint());
QByteArray readFile(const QString &path);
// The window's close button, as the window system reports it: a window that a modal
// window blocks ignores it.
void pressCloseButton(QWidget *window);
// The next widget that Tab moves the focus to.
QWidget *nextTabStop(QWidget *widget);
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace testsupport

// A QtTest main that prepares the browser environment and a private cache folder first.
#define QUILLARY_TEST_MAIN(TestClass)                                                                     \
    int main(int argc, char **argv)                                                                     \
    {                                                                                                   \
        QTemporaryDir cache;                                                                            \
        qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());                                          \
        prepareWebEngineEnvironment();                                                                  \
        QApplication app(argc, argv);                                                                   \
        QApplication::setQuitOnLastWindowClosed(false);                                                 \
        QLocale::setDefault(QLocale::c());                                                              \
        TestClass tc;                                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                                      \
        return QTest::qExec(&tc, argc, argv);                                                           \
    }
