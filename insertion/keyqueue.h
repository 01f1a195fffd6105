// Keystroke insertion: types a key string into the editor box through the toolkit's own
// input path, after the calling handler has returned.
#pragma once

#include "insertion/keystrokes.h"

#include <QObject>
#include <QPointer>
#include <deque>

class Document;
class NotepadBox;
class QWidget;

namespace keys {

// Gives the document's box the focus (activating its window), queues the key string's
// keystrokes and returns at once; types nothing while the document has no box. Throws KeyStringError, typing nothing, for a key string
// that breaks the rules.
void SendKeys(const QString &keyString);

// SendKeys for a handler: a key string that fails to parse types nothing, and a message
// names what could not be typed (what, such as "The link") and why. False then; the
// handler keeps what the user entered.
bool SendKeysOrSay(const QString &keyString, const QString &what);

// The parser SendKeys turns key strings with: parse, unless one is set here (nullptr
// restores parse). Lets a test make any key string fail.
using KeyStringParser = std::vector<KeyStroke> (*)(const QString &keyString);
void setKeyStringParser(KeyStringParser parser);

// The keystrokes not yet delivered. They belong to the editor box and the document they
// were sent for: each goes to that box, handled completely before the next is sent.
// Delivery waits while a modal window or a menu is open, so no queued key answers a
// prompt, types into a dialog or picks a menu item; the rest is dropped when the document
// is replaced or the box goes away with its window.
class KeyQueue : public QObject
{
    Q_OBJECT
public:
    static KeyQueue &instance();
    // The document whose box the keys go to: the program's.
    void follow(Document *document) { m_document = document; }
    Document *document() const { return m_document; }
    void enqueue(const std::vector<KeyStroke> &strokes, NotepadBox *target);
    bool isIdle() const { return m_pending.empty(); }
    // Drops every keystroke not yet delivered.
    void clear();

Q_SIGNALS:
    // The last queued keystroke has been delivered, or the rest was dropped.
    void drained();

private:
    static constexpr int SliceMilliseconds = 50;
    // How often a paused queue looks whether the modal window or menu has closed.
    static constexpr int PauseMilliseconds = 20;
    void deliverNext();
    void schedule(int delayMilliseconds = 0);

    struct Queued
    {
        KeyStroke stroke;
        // The last keystroke of its key string: the snippet is one step for Undo.
        bool endsSnippet = false;
    };
    void endSnippet();
    std::deque<Queued> m_pending;
    QPointer<Document> m_document;
    QPointer<NotepadBox> m_target;
    QMetaObject::Connection m_replacedConnection;
    bool m_scheduled = false;
};

// Delivers one keystroke to a widget as the keyboard would: shortcuts first, then the
// key press and release.
void deliver(QWidget *widget, const KeyStroke &stroke);

} // namespace keys
