// Problems in the page marked where they are: half a second after the last change, a copy
// of the editor box's bytes is checked on a thread of its own (problems/pageproblems), and
// its errors and warnings show as squiggles under the text, each with its message in a
// tooltip that says which problem of how many it is. F8 and Shift+F8 move the caret to the
// next and the previous problem. Marks are display only: they change no text, no undo
// history and no save point, and raise no signal of the box.
#pragma once

#include "problems/pageproblems.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>

class NotepadBox;

class HtmlCheck : public QObject
{
    Q_OBJECT
public:
    // Checks the box's text from now on; the box owns the object.
    explicit HtmlCheck(NotepadBox *box);
    ~HtmlCheck() override;

    // Off: no check runs and no mark shows.
    void setEnabled(bool on);
    bool isEnabled() const { return m_on; }
    // Takes the squiggles' colours from the box's palette. Call it again when it changes.
    void applyPalette();

    // The pause after the last change before a check starts.
    void setPause(int milliseconds) { m_pause.setInterval(milliseconds); }
    // A check waits for the pause to end, or runs.
    bool isPending() const { return m_pause.isActive() || m_running; }
    bool isRunning() const { return m_running; }
    // A check waits for the running one to end, to start then if it still may.
    bool isQueued() const { return m_startWhenDone; }

    // A mark as the box shows it now, where the text has moved it since.
    struct Shown
    {
        qint64 start = 0;
        qint64 end = 0;
        pageproblems::Kind kind = pageproblems::Kind::Warning;
        pageproblems::Fault fault = pageproblems::Fault::Document;
        QString message;
    };
    QList<Shown> marks() const;
    // The messages shown for the text at a position, one a line; empty where none is.
    QString messagesAt(qint64 position) const;
    // The tooltip of the text at a position: each mark's number among all, their count and
    // its message ("2 of 14: ..."), one a line.
    QString tipAt(qint64 position) const;
    // Moves the caret to the next problem after it, or the previous one, and shows its
    // message there. Past the last (before the first) it says so and stays; asked again
    // from there, it goes round to the other end.
    void goToProblem(bool forward);

    static constexpr int ErrorIndicator = 20;
    static constexpr int WarningIndicator = 21;
    static constexpr int MostMarks = 10000;
    // Up to this size a pause starts a check; it takes about a second. Larger pages are
    // checked when F8 asks, up to the second size (several seconds, and the parser's tree
    // of the page a few gigabytes); larger ones not at all.
    static constexpr qint64 CheckedWhileTyping = qint64(16) << 20;
    static constexpr qint64 CheckedOnRequest = qint64(128) << 20;

Q_SIGNALS:
    // A check started on its thread.
    void started();
    // The marks of a finished check show.
    void checked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Worker;
    struct Entry
    {
        qint64 length;
        QByteArray text;
        pageproblems::Kind kind;
        pageproblems::Fault fault;
        QString message;
    };

    void textAboutToChange(int position, int type, int length);
    void textChanged();
    void documentReplaced();
    void pauseOver();
    void start();
    void finished(quint64 generation, qint64 length, const QList<pageproblems::Mark> &marks, bool truncated,
                  bool tooDeep);
    void show(QList<pageproblems::Mark> marks, bool truncated);
    void clear();
    void dropAround(qint64 from, qint64 to);
    // The entry of the mark of an indicator over a position, when its text is as marked.
    const Entry *entryAt(int indicator, qint64 position, qint64 *start = nullptr, qint64 *end = nullptr) const;
    void tell(const QString &text);

    NotepadBox *m_box;
    std::shared_ptr<Worker> m_worker;
    QTimer m_pause;
    QList<Entry> m_entries;
    bool m_on = false;
    bool m_running = false;
    bool m_startWhenDone = false;
    // A problem to go to when the check that F8 started has finished: +1, -1 or 0.
    int m_goWhenChecked = 0;
    // Where F8 (forward) or Shift+F8 said there was no problem further; -1 when not.
    qint64 m_endToldAt = -1;
    bool m_endToldForward = true;
    bool m_tooDeep = false;
    // Counts the changes of the text; a check's result shows only if none came since.
    quint64 m_generation = 0;
    quint64 m_checkedGeneration = ~quint64(0);
};
