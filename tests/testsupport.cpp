/*
 * Drives the program's windows from tests and answers the modal boxes that stop them. A single
 * script holds queued actions; a timer polls for the active modal widget, records what it shows
 * and hands it to the oldest action. Since a box may block the call that opened it, a test queues
 * its answer before the step that brings the box up. A session wraps one program instance and runs
 * the polling around it, while the free functions send keys, clicks and close requests to native
 * windows, so those windows must have been shown first.
 */
#include "testsupport.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

namespace testsupport {

ModalScript &ModalScript::instance()
{
    static ModalScript script;
    return script;
}

ModalScript &modals() { return ModalScript::instance(); }

// Leaves m_running alone: a polling that is under way goes on, now with no actions queued.
void ModalScript::reset()
{
    m_actions.clear();
    m_seen.clear();
    m_handled.clear();
}

void ModalScript::then(Action action)
{
    m_actions.push_back(std::move(action));
    start();
}

// Does nothing while polling runs, so that queueing several actions in a row does not set off a
// timer chain for each.
void ModalScript::start()
{
    if (m_running)
        return;
    m_running = true;
    QTimer::singleShot(10, [this] { poll(); });
}

// The timer already set still fires once; poll then finds the flag false and sets no further one.
void ModalScript::stop() { m_running = false; }

void ModalScript::poll()
{
    if (!m_running)
        return;
    QWidget *modal = QApplication::activeModalWidget();
    // Each modal widget is answered once; one that shows again after a nested box closed
    // (a file dialog after its overwrite question) is still in the hands of its action.
    if (modal && modal->isVisible() && !m_handled.contains(modal)) {
        m_handled << modal;
        SeenModal seen;
        seen.className = QString::fromLatin1(modal->metaObject()->className());
        seen.title = modal->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen.text = box->text();
            seen.icon = box->icon();
            for (QAbstractButton *b : box->buttons()) {
                // Asks for isHidden, which tells of buttons hidden on purpose. Mnemonic marks go,
                // so "&Yes" is recorded as "Yes".
                if (!b->isHidden())
                    seen.buttons << b->text().remove(QLatin1Char('&'));
            }
        }
        if (m_actions.empty()) {
            // With no action left the box is recorded as unexpected and rejected, so the test can
            // go on and find it in the record.
            seen.unexpected = true;
            m_seen << seen;
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        } else {
            m_seen << seen;
            // Taken off the queue before it runs, so an action may itself queue another or reset
            // the script.
            Action action = std::move(m_actions.front());
            m_actions.pop_front();
            action(modal);
            // A failed check inside the action leaves the modal up; dismiss it so the
            // test reports instead of hanging.
            if (QTest::currentTestFailed())
                if (auto *dialog = qobject_cast<QDialog *>(modal))
                    QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        }
    }
    // Set only once the action has returned. An action that opened a further box and waited in it
    // would keep that box from being polled, which is why dialogs are accepted and rejected by
    // queued calls.
    QTimer::singleShot(10, [this] { poll(); });
}

void ModalScript::answer(QMessageBox::StandardButton button)
{
    // The QVERIFY macros return from the lambda only; poll then sees the failed test and dismisses
    // the box.
    then([button](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY2(box, "expected a message box");
        QAbstractButton *b = box->button(button);
        QVERIFY2(b, "the message box lacks that button");
        b->click();
    });
}

void ModalScript::closeWindow()
{
    then([](QWidget *w) { w->close(); });
}

void ModalScript::pressEscape()
{
    then([](QWidget *w) { QTest::keyClick(w->windowHandle(), Qt::Key_Escape); });
}

void ModalScript::pickFile(const QString &path)
{
    then([path](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY2(dialog, "expected a file dialog");
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}

// The encoding is chosen by keyboard: Alt+E must move the focus to the choice, and the typed
// letters must select the entry. Both are checked before the dialog is accepted.
void ModalScript::pickFile(const QString &path, const QString &encoding, const QString &shownFirst)
{
    then([path, encoding, shownFirst](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY2(dialog, "expected a file dialog");
        auto *choice = dialog->findChild<QComboBox *>(QStringLiteral("EncodingChoice"));
        QVERIFY2(choice, "expected the dialog's Encoding choice");
        QCOMPARE(choice->currentText(), shownFirst);
        QTest::keyClick(dialog->windowHandle(), Qt::Key_E, Qt::AltModifier);
        QTRY_VERIFY(choice->hasFocus());
        for (const QChar c : encoding)
            QTest::keyClick(dialog->windowHandle(), c.toLatin1());
        QCOMPARE(choice->currentText(), encoding);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}

void ModalScript::cancel()
{
    then([](QWidget *w) {
        auto *dialog = qobject_cast<QDialog *>(w);
        QVERIFY2(dialog, "expected a dialog");
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    });
}

Session::Session()
{
    // Clears what an earlier test left and starts polling before the program is made, so a box
    // nobody queued an answer for is dismissed from the beginning.
    modals().reset();
    modals().start();
    program = std::make_unique<Program>();
}

Session::~Session()
{
    // Queued keys get their time while the windows still exist. Polling stops only after the
    // program is gone, so boxes raised during its end are still met.
    waitForKeys();
    program.reset();
    // Let deferred deletions of unloaded windows run before the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    modals().stop();
    modals().reset();
}

bool openEditor()
{
    form1().show();
    if (!QTest::qWaitForWindowActive(form1().window()))
        return false;
    return QApplication::focusWidget() == form1().txtNotepad;
}

bool waitForKeys()
{
    return QTest::qWaitFor([] { return keys::KeyQueue::instance().isIdle(); }, 10000);
}

QByteArray editorBytes() { return form1().txtNotepad->bytes(); }

void setEditorBytes(const QByteArray &bytes) { form1().txtNotepad->setBytes(bytes); }

void typeIntoEditor(const QString &text) { typeText(form1().window(), text); }

void typeText(QWidget *window, const QString &text)
{
    QWindow *target = window->window()->windowHandle();
    // Goes by code points, so a character outside the BMP, two QChars long, is one key click.
    // "\r\n" counts as two line breaks and presses Return twice.
    for (const char32_t c : text.toUcs4()) {
        const bool lineBreak = c == U'\n' || c == U'\r';
        const QString typed = lineBreak ? QStringLiteral("\r") : QString::fromUcs4(&c, 1);
        // Qt names a character's key by its upper-case form, as a keyboard reports it.
        const Qt::Key key = lineBreak ? Qt::Key_Return : Qt::Key(typed.toUpper().toUcs4().value(0));
        QTest::sendKeyEvent(QTest::Click, target, key, typed, Qt::NoModifier);
    }
}

void pressKey(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(window->window()->windowHandle(), key, modifiers);
}

void clickOn(QWidget *widget, Qt::MouseButton button, QPoint at)
{
    QWidget *top = widget->window();
    // QPoint(0, 0) is null too, so it means the centre, not the top left corner.
    if (at.isNull())
        at = widget->rect().center();
    QTest::mouseClick(top->windowHandle(), button, Qt::NoModifier, widget->mapTo(top, at));
}

void typeLetterAlone(QWidget *window, char letter)
{
    QWindow *target = window->window()->windowHandle();
    // Takes a lower-case letter from a to z: 'c' gives Key_A + 2, Key_C.
    const int key = Qt::Key_A + (letter - 'a');
    const QString text(QChar::fromLatin1(letter));
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::SynchronousDelivery>(target, type, key,
                                                                                            Qt::NoModifier, text);
}

void pressCloseButton(QWidget *window)
{
    // Delivered before the call returns, so a question that the close handler waits on needs its
    // answer queued beforehand.
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
        window->window()->windowHandle());
}

QWidget *nextTabStop(QWidget *widget)
{
    // The focus chain is a ring: with no other candidate it comes back to the widget itself. At
    // least one enabled widget in it must take Tab, or the loop does not end. Visibility is not
    // looked at.
    do
        widget = widget->nextInFocusChain();
    while (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled());
    return widget;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // The marker text keeps a file that cannot be opened apart from an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

} // namespace testsupport
