// The matches of the search being typed, shown while a search window is open: every match
// in view marked with an indicator under the text, and the count of all of them ("3 of 17"),
// counted while the program is idle on a page too large to count at once. Display only:
// no text, undo history or save point changes, and the box raises no signal for it.
#pragma once

#include "box/notepadbox.h"
#include "search/textsearch.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class MatchMarks : public QObject
{
    Q_OBJECT
public:
    explicit MatchMarks(NotepadBox *box);
    // Takes the marks off the text.
    ~MatchMarks() override;

    // Marks and counts the matches of request within the bytes from `from` to `to` (-1:
    // the end of the text); an empty search, or one that is invalid, marks nothing.
    void setSearch(const textsearch::Request &request, qint64 from = 0, qint64 to = -1);
    void clear();

    // What the window shows: "3 of 17" with a match selected, "17 matches" without, and
    // "at least" before the total while the count is still going; empty with no search.
    QString countText() const;
    bool isCounted() const { return m_counted; }
    qint64 counted() const { return m_count; }
    // The 1-based number of the selected match, 0 when the selection is none or not known yet.
    qint64 current() const { return m_current; }

    // The marks as the box shows them now, start and end.
    std::vector<textsearch::Match> marks() const;

    static constexpr int Indicator = 22;
    // Each idle slice of the count takes about this long, the first after a pause.
    static constexpr qint64 SliceMs = 8;
    static constexpr int CountPauseMs = 60;

Q_SIGNALS:
    void countChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restart();
    void countSlice();
    void markView();
    void clearMarks();
    void findCurrent();
    // The matches of the counting chain that start before pos.
    qint64 matchesBefore(qint64 pos);
    void scheduleView();
    QString currentCountText() const;

    QPointer<NotepadBox> m_box;
    std::optional<textsearch::Request> m_request;
    bool m_valid = false;
    qint64 m_wantFrom = 0, m_wantTo = -1;
    qint64 m_from = 0, m_to = -1;
    // The count: the matches one after the other, as Replace All takes them.
    std::unique_ptr<textsearch::Finder> m_finder;
    std::unique_ptr<textsearch::Scan> m_scan;
    bool m_counted = false;
    qint64 m_count = 0;
    // Where the last match counted starts: every match before it is counted.
    qint64 m_countedTo = -1;
    // Places on the chain with the matches before them, for the number of a match.
    struct Checkpoint
    {
        qint64 pos;
        qint64 before;
    };
    std::vector<Checkpoint> m_checkpoints;
    // The selection whose number is wanted, and its number once known.
    qint64 m_selectedAt = -1;
    qint64 m_current = 0;
    qint64 m_markedFrom = 0, m_markedTo = 0;
    mutable QString m_shownText;
    QTimer m_countTimer;
    QTimer m_viewTimer;
};
