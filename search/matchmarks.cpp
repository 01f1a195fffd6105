#include "search/matchmarks.h"

#include "box/notepadbox.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QLocale>

#include <algorithm>

using Sci = QsciScintillaBase;
using textsearch::Finder;
using textsearch::Match;
using textsearch::Scan;

namespace {
constexpr qint64 ChunkBytes = 1 << 20;
// Checkpoints at least this often along the chain, so that the number of a match is at
// most this far to count from the one before it.
constexpr qint64 CheckpointMatches = 1024;
// The marks of one view; a view of more than this many shows the first of them.
constexpr int MostMarks = 5000;
// A view over lines longer than this marks only the part of each line in sight.
constexpr qint64 WholeViewBytes = 256 * 1024;
constexpr qint64 LineMargin = 2048;
// The longest selection that is numbered when it is a match.
constexpr qint64 LongestNumbered = 1 << 20;
// How long marking the view may take.
constexpr qint64 MarkingMs = 20;
} // namespace

MatchMarks::MatchMarks(NotepadBox *box)
    : m_box(box)
{
    connect(&m_countTimer, &QTimer::timeout, this, &MatchMarks::countSlice);
    m_viewTimer.setSingleShot(true);
    m_viewTimer.setInterval(0);
    connect(&m_viewTimer, &QTimer::timeout, this, [this] {
        markView();
        findCurrent();
    });
    // A scan must not outlive a change of the text it reads, and Change can come a moment
    // after the edit (one made from the box's own context menu): the count stops at the
    // edit, and starts again on Change.
    connect(box, &QsciScintillaBase::SCN_MODIFIED, this, [this](int, int type) {
        // Only a change of the text: putting the marks in is a modification too.
        if (!(type & (Sci::SC_MOD_BEFOREINSERT | Sci::SC_MOD_BEFOREDELETE | Sci::SC_MOD_INSERTTEXT |
                      Sci::SC_MOD_DELETETEXT)))
            return;
        m_countTimer.stop();
        m_scan.reset();
    });
    connect(box, &NotepadBox::Change, this, &MatchMarks::restart);
    connect(box, &NotepadBox::documentReplaced, this, &MatchMarks::restart);
    connect(box, &QsciScintillaBase::SCN_UPDATEUI, this, [this](int updated) {
        // Not on a change of content alone: putting the marks in is one.
        if (updated & (Sci::SC_UPDATE_SELECTION | Sci::SC_UPDATE_V_SCROLL | Sci::SC_UPDATE_H_SCROLL))
            scheduleView();
    });
    box->viewport()->installEventFilter(this);

    // A box round each match, under the text, in the colour of a highlighter pen.
    box->SendScintilla(Sci::SCI_INDICSETSTYLE, Indicator, long(Sci::INDIC_STRAIGHTBOX));
    box->SendScintilla(Sci::SCI_INDICSETFORE, Indicator, long(0x00a0ff)); // BGR
    box->SendScintilla(Sci::SCI_INDICSETALPHA, Indicator, 110L);
    box->SendScintilla(Sci::SCI_INDICSETOUTLINEALPHA, Indicator, 220L);
    box->SendScintilla(Sci::SCI_INDICSETUNDER, Indicator, 1L);
}

MatchMarks::~MatchMarks() { clearMarks(); }

bool MatchMarks::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize)
        scheduleView();
    return QObject::eventFilter(watched, event);
}

void MatchMarks::setSearch(const textsearch::Request &request, qint64 from, qint64 to)
{
    m_request = request;
    m_wantFrom = from;
    m_wantTo = to;
    restart();
}

void MatchMarks::clear()
{
    m_request.reset();
    restart();
}

void MatchMarks::restart()
{
    m_countTimer.stop();
    m_scan.reset();
    m_finder.reset();
    m_count = 0;
    m_countedTo = -1;
    m_counted = false;
    m_current = 0;
    m_selectedAt = -1;
    m_checkpoints.clear();
    m_valid = false;
    if (m_box && m_request && !m_request->what.isEmpty()) {
        const qint64 length = m_box->byteLength();
        m_to = m_wantTo < 0 ? length : std::clamp(m_wantTo, qint64(0), length);
        m_from = std::clamp(m_wantFrom, qint64(0), m_to);
        m_finder = std::make_unique<Finder>(m_box, *m_request);
        m_valid = m_finder->error().isEmpty();
    }
    if (!m_valid) {
        m_finder.reset();
        m_from = 0;
        m_to = -1;
        clearMarks();
        Q_EMIT countChanged();
        return;
    }
    m_scan = std::make_unique<Scan>(*m_finder, m_from, m_to);
    m_checkpoints.push_back({m_from, 0});
    // A pause first: a key typed into the search, and the match it finds shown, never
    // wait for a slice of the count, and fast typing counts only what it comes to.
    m_countTimer.start(CountPauseMs);
    scheduleView();
    Q_EMIT countChanged();
}

void MatchMarks::scheduleView()
{
    if (m_valid || m_markedTo > m_markedFrom)
        m_viewTimer.start();
}

void MatchMarks::countSlice()
{
    if (!m_box || !m_valid || !m_scan) {
        m_countTimer.stop();
        return;
    }
    if (m_countTimer.interval() != 0)
        m_countTimer.setInterval(0);
    const QDeadlineTimer deadline(SliceMs);
    for (;;) {
        const textsearch::Status status = m_scan->next(deadline);
        if (status == textsearch::Status::Going)
            break;
        if (status != textsearch::Status::Found) {
            // Done, or an expression too costly for the text gave up: what was counted stands.
            m_counted = status == textsearch::Status::NotFound;
            m_scan.reset();
            m_countTimer.stop();
            if (m_selectedAt >= 0)
                m_current = m_counted ? std::max<qint64>(m_count, 1) : 0;
            m_selectedAt = -1;
            break;
        }
        const Match m = m_scan->match();
        // Checkpoints: after every so many matches, and right before a match far from the
        // last one, so that the number of a match is never far to count.
        const Checkpoint &last = m_checkpoints.back();
        if (m.start - last.pos >= ChunkBytes)
            m_checkpoints.push_back({m.start, m_count});
        if (m_selectedAt >= 0 && m.start >= m_selectedAt) {
            m_current = m_count + 1;
            m_selectedAt = -1;
        }
        ++m_count;
        m_countedTo = m.start;
        if (m_count - m_checkpoints.back().before >= CheckpointMatches)
            m_checkpoints.push_back({m.end > m.start ? m.end : m_finder->after(m.end), m_count});
        if (deadline.hasExpired())
            break;
    }
    Q_EMIT countChanged();
}

qint64 MatchMarks::matchesBefore(qint64 pos)
{
    auto cp = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), pos,
                               [](qint64 p, const Checkpoint &c) { return p < c.pos; });
    if (cp != m_checkpoints.begin())
        --cp;
    qint64 before = cp->before;
    Finder finder(m_box, *m_request);
    Scan scan(finder, cp->pos, m_to);
    while (scan.next() == textsearch::Status::Found && scan.match().start < pos)
        ++before;
    return before;
}

void MatchMarks::findCurrent()
{
    const qint64 was = m_current;
    m_current = 0;
    m_selectedAt = -1;
    if (!m_box || !m_valid)
        return;
    const qint64 s = m_box->SendScintilla(Sci::SCI_GETSELECTIONSTART);
    const qint64 e = m_box->SendScintilla(Sci::SCI_GETSELECTIONEND);
    // A selection of a whole large page is no match to number.
    if (s < e && s >= m_from && e <= m_to && e - s <= LongestNumbered) {
        Finder finder(m_box, *m_request);
        // One attempt at the selection's start, however long it is.
        if (finder.isMatch(s, e)) {
            if (s <= m_countedTo || m_counted) {
                m_current = matchesBefore(s) + 1;
                if (m_counted)
                    m_current = std::min(m_current, m_count);
            } else {
                m_selectedAt = s;
            }
        }
    }
    if (m_current != was)
        Q_EMIT countChanged();
}

void MatchMarks::clearMarks()
{
    if (!m_box || m_markedTo <= m_markedFrom)
        return;
    // Marks move with the text: taken off the whole of it, wherever edits have put them.
    m_box->SendScintilla(Sci::SCI_SETINDICATORCURRENT, Indicator);
    m_box->SendScintilla(Sci::SCI_INDICATORCLEARRANGE, 0UL, long(m_box->byteLength()));
    m_markedFrom = m_markedTo = 0;
}

void MatchMarks::markView()
{
    clearMarks();
    if (!m_box || !m_valid)
        return;
    NotepadBox &b = *m_box;
    const long firstShown = b.SendScintilla(Sci::SCI_GETFIRSTVISIBLELINE);
    const long shown = b.SendScintilla(Sci::SCI_LINESONSCREEN);
    const long firstLine = b.SendScintilla(Sci::SCI_DOCLINEFROMVISIBLE, static_cast<unsigned long>(firstShown));
    const long lastLine =
        b.SendScintilla(Sci::SCI_DOCLINEFROMVISIBLE, static_cast<unsigned long>(firstShown + shown + 1));
    const auto lineStart = [&b](long line) {
        return qint64(b.SendScintilla(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line)));
    };
    const auto lineEnd = [&b](long line) {
        return qint64(b.SendScintilla(Sci::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line)));
    };
    // The stretches of text in view: all of it at once, or line by line where lines are
    // long, each cut to the part between the view's left and right edges.
    std::vector<std::pair<qint64, qint64>> stretches;
    if (lineEnd(lastLine) - lineStart(firstLine) <= WholeViewBytes) {
        stretches.push_back({lineStart(firstLine), lineEnd(lastLine)});
    } else {
        const int width = b.viewport()->width();
        for (long line = firstLine; line <= lastLine; ++line) {
            qint64 start = lineStart(line), end = lineEnd(line);
            if (end - start > WholeViewBytes) {
                const long y = b.SendScintilla(Sci::SCI_POINTYFROMPOSITION, 0UL, long(start)) + 1;
                const qint64 left = b.SendScintilla(Sci::SCI_POSITIONFROMPOINT, 0UL, y);
                const qint64 right = b.SendScintilla(Sci::SCI_POSITIONFROMPOINT, static_cast<unsigned long>(width), y);
                start = std::max(start, left - LineMargin);
                end = std::min(end, right + LineMargin);
            }
            stretches.push_back({start, end});
        }
    }
    // An expression slow on this text marks what it found in a moment, and no more.
    const QDeadlineTimer deadline(MarkingMs);
    Finder finder(m_box, *m_request);
    int marked = 0;
    for (auto [start, end] : stretches) {
        start = std::max(start, m_from);
        end = std::min(end, m_to);
        if (start > end)
            continue;
        Scan scan(finder, start, end);
        while (marked < MostMarks && scan.next(deadline) == textsearch::Status::Found) {
            const Match m = scan.match();
            if (m.end <= m.start)
                continue;
            b.SendScintilla(Sci::SCI_SETINDICATORCURRENT, Indicator);
            b.SendScintilla(Sci::SCI_SETINDICATORVALUE, 1UL);
            b.SendScintilla(Sci::SCI_INDICATORFILLRANGE, static_cast<unsigned long>(m.start), long(m.end - m.start));
            if (marked++ == 0)
                m_markedFrom = m.start;
            m_markedTo = m.end;
        }
        if (deadline.hasExpired())
            break;
    }
}

std::vector<Match> MatchMarks::marks() const
{
    std::vector<Match> out;
    if (!m_box)
        return out;
    const qint64 length = m_box->byteLength();
    for (qint64 pos = 0; pos < length;) {
        const long value = m_box->SendScintilla(Sci::SCI_INDICATORVALUEAT, Indicator, long(pos));
        const qint64 end = m_box->SendScintilla(Sci::SCI_INDICATOREND, Indicator, long(pos));
        if (value)
            out.push_back({pos, end});
        if (end <= pos)
            break;
        pos = end;
    }
    return out;
}

QString MatchMarks::countText() const
{
    if (!m_valid)
        return m_shownText = QString();
    // Until the count's first slice, what was shown stands: a key typed does not blank it.
    if (m_countTimer.isActive() && m_countTimer.interval() != 0)
        return m_shownText;
    m_shownText = currentCountText();
    return m_shownText;
}

QString MatchMarks::currentCountText() const
{
    const QLocale locale;
    if (!isCounted()) {
        return m_current > 0 ? QStringLiteral("%1 of at least %2").arg(locale.toString(m_current), locale.toString(m_count))
                             : QStringLiteral("At least %1 matches").arg(locale.toString(m_count));
    }
    if (m_current > 0)
        return QStringLiteral("%1 of %2").arg(locale.toString(m_current), locale.toString(m_count));
    return m_count == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(locale.toString(m_count));
}
