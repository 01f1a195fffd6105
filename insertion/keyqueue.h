// Keystroke insertion: types a key string into the editor box through the toolkit's own
// input path, after the calling handler has returned.
#pragma once

#include "insertion/keystrokes.h"

#include <QObject>
#include <QPointer>
#include <deque>

class QWidget;

namespace keys {

// Gives the editor box the focus (activating the editor window), queues the key string's
// keystrokes and returns at once. Throws KeyStringError, typing nothing, for a key string
// that breaks the rules.
void SendKeys(const QString &keyString);

// The keystrokes not yet delivered. They go out one at a time from the event loop, each
// to the widget that has the focus when its turn comes, and each is handled completely
// before the next is sent.
class KeyQueue : public QObject
{
    Q_OBJECT
public:
    static KeyQueue &instance();
    void enqueue(const std::vector<KeyStroke> &strokes, QWidget *fallbackTarget);
    bool isIdle() const { return m_pending.empty(); }

Q_SIGNALS:
    // The last queued keystroke has been delivered.
    void drained();

private:
    static constexpr int SliceMilliseconds = 50;
    void deliverNext();
    void schedule();

    std::deque<KeyStroke> m_pending;
    QPointer<QWidget> m_fallback;
    bool m_scheduled = false;
};

// Delivers one keystroke to a widget as the keyboard would: shortcuts first, then the
// key press and release.
void deliver(QWidget *widget, const KeyStroke &stroke);

} // namespace keys
