#include "search/matchmarks.h"

#include "box/notepadbox.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QLocale>

#include <algorithm>

using Sci = QsciScintillaBase;
using textsearch::Finder;
using textsearch::Match;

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
} // namespace

MatchMarks::MatchMarks(NotepadBox *box)
    : m_box(box)
{
    m_countTimer.setInterval(0);
    connect(&m_countTimer, &QTimer::timeout, this, &MatchMarks::countSlice);
    m_viewTimer.setSingleShot(true);
    m_viewTimer.setInterval(0);
    connect(&m_viewTimer, &QTimer::timeout, this, [this] {
        markView();
        findCurrent();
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
    m_count = 0;
    m_current = 0;
    m_selectedAt = -1;
    m_checkpoints.clear();
    m_valid = false;
    if (m_box && m_request && !m_request->what.isEmpty()) {
        const qint64 length = m_box->byteLength();
        m_to = m_wantTo < 0 ? length : std::clamp(m_wantTo, qint64(0), length);
        m_from = std::clamp(m_wantFrom, qint64(0), m_to);
        // A match of a plain text is at most this much longer than the text: a letter's
        // other case may take more bytes.
        m_overlap = 4 * qint64(m_request->what.toUtf8().size()) + 8;
        m_valid = Finder(m_box, *m_request).error().isEmpty();
    }
    if (!m_valid) {
        m_from = 0;
        m_to = -1;
        m_pos = 0;
        clearMarks();
        Q_EMIT countChanged();
        return;
    }
    m_pos = m_from;
    m_checkpoints.push_back({m_from, 0});
    m_countTimer.start();
    scheduleView();
    Q_EMIT countChanged();
}

void MatchMarks::scheduleView()
{
    if (m_valid || m_markedTo > m_markedFrom)
        m_viewTimer.start();
}

qint64 MatchMarks::chunkEnd(qint64 pos) const
{
    qint64 end = std::min(m_to, pos + ChunkBytes);
    if (m_request->regularExpression && end < m_to) {
        const long line = m_box->SendScintilla(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(end));
        const long next = m_box->SendScintilla(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line + 1));
        end = next < 0 ? m_to : std::min(m_to, qint64(next));
    }
    return end;
}

Match MatchMarks::step(Finder &finder, qint64 &pos) const
{
    const qint64 end = chunkEnd(pos);
    // A plain match that starts in this chunk may end a little past it.
    const qint64 to = m_request->regularExpression ? end : std::min(m_to, end + m_overlap);
    const Match m = finder.forward(pos, to);
    if (!m.found()) {
        pos = end >= m_to ? m_to + 1 : end;
        return {};
    }
    // On as Replace All goes: past the match, or a character on after an empty one.
    if (m.end > m.start)
        pos = m.end;
    else if (m.end < m_to)
        pos = finder.after(m.end);
    else
        pos = m_to + 1;
    return m;
}

void MatchMarks::countSlice()
{
    if (!m_box || !m_valid || isCounted()) {
        m_countTimer.stop();
        return;
    }
    QElapsedTimer spent;
    spent.start();
    Finder finder(m_box, *m_request);
    while (!isCounted()) {
        const Match m = step(finder, m_pos);
        if (m.found()) {
            if (m_selectedAt >= 0 && m.start >= m_selectedAt) {
                m_current = m_count + 1;
                m_selectedAt = -1;
            }
            ++m_count;
        } else if (m_selectedAt >= 0 && m_pos > m_selectedAt) {
            // The selection is a match off the chain (inside an overlapping one).
            m_current = m_count + 1;
            m_selectedAt = -1;
        }
        const Checkpoint &last = m_checkpoints.back();
        if (!isCounted() && (m_count - last.before >= CheckpointMatches || m_pos - last.pos >= ChunkBytes))
            m_checkpoints.push_back({m_pos, m_count});
        if (spent.elapsed() >= SliceMs)
            break;
    }
    if (isCounted()) {
        m_countTimer.stop();
        if (m_selectedAt >= 0)
            m_current = m_count;
        m_selectedAt = -1;
    }
    Q_EMIT countChanged();
}

qint64 MatchMarks::matchesBefore(qint64 pos)
{
    auto cp = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), pos,
                               [](qint64 p, const Checkpoint &c) { return p < c.pos; });
    if (cp != m_checkpoints.begin())
        --cp;
    qint64 at = cp->pos;
    qint64 before = cp->before;
    Finder finder(m_box, *m_request);
    while (at <= pos && at <= m_to) {
        const Match m = step(finder, at);
        if (m.found()) {
            if (m.start >= pos)
                break;
            ++before;
        }
    }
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
    if (s == e || s < m_from || e > m_to) {
        if (was != 0)
            Q_EMIT countChanged();
        return;
    }
    Finder finder(m_box, *m_request);
    const Match m = finder.forward(s, e);
    if (m.start == s && m.end == e) {
        if (s < m_pos || isCounted()) {
            m_current = matchesBefore(s) + 1;
            if (isCounted())
                m_current = std::min(m_current, m_count);
        } else
            m_selectedAt = s;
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
    Finder finder(m_box, *m_request);
    b.SendScintilla(Sci::SCI_SETINDICATORCURRENT, Indicator);
    b.SendScintilla(Sci::SCI_SETINDICATORVALUE, 1UL);
    int marked = 0;
    for (auto [start, end] : stretches) {
        start = std::max(start, m_from);
        end = std::min(end, m_to);
        for (qint64 pos = start; pos <= end && marked < MostMarks;) {
            const Match m = finder.forward(pos, end);
            if (!m.found())
                break;
            if (m.end > m.start) {
                b.SendScintilla(Sci::SCI_SETINDICATORCURRENT, Indicator);
                b.SendScintilla(Sci::SCI_INDICATORFILLRANGE, static_cast<unsigned long>(m.start), long(m.end - m.start));
                if (marked++ == 0)
                    m_markedFrom = m.start;
                m_markedTo = m.end;
                pos = m.end;
            } else if (m.end < end) {
                pos = finder.after(m.end);
            } else {
                break;
            }
        }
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
        return {};
    const QLocale locale;
    if (!isCounted()) {
        return m_current > 0 ? QStringLiteral("%1 of at least %2").arg(locale.toString(m_current), locale.toString(m_count))
                             : QStringLiteral("At least %1 matches").arg(locale.toString(m_count));
    }
    if (m_current > 0)
        return QStringLiteral("%1 of %2").arg(locale.toString(m_current), locale.toString(m_count));
    return m_count == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(locale.toString(m_count));
}
