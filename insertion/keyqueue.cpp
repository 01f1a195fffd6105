#include "insertion/keyqueue.h"

#include "box/notepadbox.h"
#include "document/document.h"
#include "toolkit/msgbox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

// Exported by QtGui for synthesised input: offers the key to the shortcut map (menu
// access keys included) the way a real key press is offered before delivery.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject *o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString &text, bool autorep, ushort count);

namespace keys {

namespace {
KeyStringParser g_parser = nullptr;
} // namespace

void setKeyStringParser(KeyStringParser parser) { g_parser = parser; }

void SendKeys(const QString &keyString)
{
    const std::vector<KeyStroke> strokes = g_parser ? g_parser(keyString) : parse(keyString);
    KeyQueue &queue = KeyQueue::instance();
    NotepadBox *box = queue.document() ? queue.document()->box() : nullptr;
    if (!box)
        return;
    box->window()->activateWindow();
    box->setFocus(Qt::OtherFocusReason);
    queue.enqueue(strokes, box);
}

bool SendKeysOrSay(const QString &keyString, const QString &what)
{
    try {
        SendKeys(keyString);
        return true;
    } catch (const KeyStringError &error) {
        // An exception must not leave a Qt slot: it would end the program.
        tk::ErrorBox(QStringLiteral("%1 cannot be typed into the editor: its keystrokes could not be made "
                                    "(%2). Nothing was typed.")
                         .arg(what, QString::fromUtf8(error.what())),
                     Document::DefaultTitle);
        return false;
    }
}

KeyQueue &KeyQueue::instance()
{
    static KeyQueue queue;
    return queue;
}

namespace {

// The document's box, while its window is loaded. An unloaded window's box lives on
// until its deferred deletion; it must not get keys then.
NotepadBox *currentBox(const Document *document) { return document ? document->box() : nullptr; }

// Whether a modal window keeps the user from the box's window: an application-modal one,
// or a window-modal one over that window. A page's dialog in the preview window, modal to
// that window alone, leaves the editor going.
bool blockedByModal(const QWidget *box)
{
    const QWidget *window = box->window();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *w : windows) {
        if (!w->isVisible() || w == window || w->windowModality() == Qt::NonModal)
            continue;
        if (w->windowModality() == Qt::ApplicationModal)
            return true;
        for (const QWidget *owner = w->parentWidget(); owner; owner = owner->window()->parentWidget())
            if (owner->window() == window)
                return true;
    }
    return false;
}

} // namespace

void KeyQueue::enqueue(const std::vector<KeyStroke> &strokes, NotepadBox *target)
{
    if (target != m_target) {
        m_pending.clear();
        endSnippet();
        disconnect(m_replacedConnection);
        m_target = target;
        m_replacedConnection = connect(target, &NotepadBox::documentReplaced, this, &KeyQueue::clear);
    }
    for (const KeyStroke &stroke : strokes)
        m_pending.push_back({stroke, false});
    if (!m_pending.empty())
        m_pending.back().endsSnippet = true;
    schedule();
}

void KeyQueue::clear()
{
    endSnippet();
    if (m_pending.empty())
        return;
    m_pending.clear();
    Q_EMIT drained();
}

void KeyQueue::endSnippet()
{
    if (m_target)
        m_target->endSnippet();
}

void KeyQueue::schedule(int delayMilliseconds)
{
    if (m_scheduled || m_pending.empty())
        return;
    m_scheduled = true;
    if (delayMilliseconds > 0)
        QTimer::singleShot(delayMilliseconds, this, &KeyQueue::deliverNext);
    else
        QMetaObject::invokeMethod(this, &KeyQueue::deliverNext, Qt::QueuedConnection);
}

void KeyQueue::deliverNext()
{
    m_scheduled = false;
    // Keystrokes go out one after another for a slice of time, so a snippet is not
    // repainted after every key (a repaint after an edit costs milliseconds in a large
    // document); then the event loop gets its turn. A keystroke's handlers may open a
    // modal window, whose own event loop runs this again: the check before every key
    // keeps the rest waiting until it closes.
    QElapsedTimer slice;
    slice.start();
    while (!m_pending.empty()) {
        if (!m_target || m_target != currentBox(m_document)) {
            clear();
            return;
        }
        if (blockedByModal(m_target) || QApplication::activePopupWidget()) {
            schedule(PauseMilliseconds);
            return;
        }
        if (slice.elapsed() >= SliceMilliseconds) {
            schedule();
            return;
        }
        const Queued next = m_pending.front();
        m_pending.pop_front();
        m_target->snippetKeyBegins();
        deliver(m_target, next.stroke);
        if (m_target) {
            m_target->snippetKeyEnds();
            if (next.endsSnippet)
                m_target->endSnippet();
        }
        if (m_pending.empty())
            Q_EMIT drained();
    }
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
