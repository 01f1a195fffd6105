#include "insertion/keyqueue.h"

#include "app/program.h"
#include "editor/form1.h"
#include "editor/notepadbox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>

// Exported by QtGui for synthesised input: offers the key to the shortcut map (menu
// access keys included) the way a real key press is offered before delivery.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject *o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString &text, bool autorep, ushort count);

namespace keys {

void SendKeys(const QString &keyString)
{
    const std::vector<KeyStroke> strokes = parse(keyString);
    Form1 &editor = form1();
    QWidget *target = nullptr;
    if (editor.isLoaded()) {
        editor.window()->activateWindow();
        editor.txtNotepad->setFocus(Qt::OtherFocusReason);
        target = editor.txtNotepad;
    }
    KeyQueue::instance().enqueue(strokes, target);
}

KeyQueue &KeyQueue::instance()
{
    static KeyQueue queue;
    return queue;
}

void KeyQueue::enqueue(const std::vector<KeyStroke> &strokes, QWidget *fallbackTarget)
{
    if (fallbackTarget)
        m_fallback = fallbackTarget;
    m_pending.insert(m_pending.end(), strokes.begin(), strokes.end());
    schedule();
}

void KeyQueue::schedule()
{
    if (m_scheduled || m_pending.empty())
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &KeyQueue::deliverNext, Qt::QueuedConnection);
}

void KeyQueue::deliverNext()
{
    m_scheduled = false;
    // Keystrokes go out one after another for a slice of time, so a snippet is not
    // repainted after every key (a repaint after an edit costs milliseconds in a large
    // document); then the event loop gets its turn. The continuation is posted before
    // each delivery: a keystroke that opens a modal window runs its own event loop, and
    // the rest of the keys then go to that window.
    if (m_pending.empty())
        return;
    QElapsedTimer slice;
    slice.start();
    while (!m_pending.empty()) {
        schedule();
        const KeyStroke stroke = m_pending.front();
        m_pending.pop_front();
        QWidget *widget = QApplication::activePopupWidget();
        if (!widget)
            widget = QApplication::focusWidget();
        if (!widget)
            widget = m_fallback;
        if (widget)
            deliver(widget, stroke);
        if (slice.elapsed() >= SliceMilliseconds)
            break;
    }
    if (m_pending.empty())
        Q_EMIT drained();
}

void deliver(QWidget *widget, const KeyStroke &stroke)
{
    QPointer<QWidget> guard(widget);
    if (qt_sendShortcutOverrideEvent(widget, 0, stroke.key, stroke.modifiers, stroke.text, false, 1))
        return;
    if (!guard)
        return;
    QKeyEvent press(QEvent::KeyPress, stroke.key, stroke.modifiers, stroke.text);
    QApplication::sendEvent(widget, &press);
    if (!guard)
        return;
    QKeyEvent release(QEvent::KeyRelease, stroke.key, stroke.modifiers, stroke.text);
    QApplication::sendEvent(widget, &release);
}

} // namespace keys
