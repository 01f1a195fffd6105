#include "search/findrun.h"

#include "box/notepadbox.h"

#include <QElapsedTimer>

using textsearch::Match;

namespace {
// Scintilla's expression search goes a line at a time at some tens of MB a second.
constexpr qint64 SliceBytes = 1 << 20;
}

FindRun::FindRun(NotepadBox *box, const textsearch::Request &request, bool upwards)
    : m_box(box), m_finder(box, request), m_upwards(upwards), m_sliced(request.regularExpression),
      m_selStart(box->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART)),
      m_selEnd(box->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND)), m_length(box->byteLength())
{
    startStage();
}

void FindRun::startStage()
{
    if (!m_upwards) {
        m_from = m_stage == 0 ? m_selEnd : 0;
        m_to = m_stage == 0 ? m_length : m_selEnd;
    } else {
        m_from = m_stage == 0 ? 0 : m_selStart;
        m_to = m_stage == 0 ? m_selStart : m_length;
    }
}

qint64 FindRun::lineStartAt(qint64 pos) const
{
    const long line = m_box->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(pos));
    return m_box->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
}

bool FindRun::isCaret(const Match &m) const
{
    // An empty match where the caret stands would be found again and again.
    return m.start == m.end && m.start == m_selStart && m_selStart == m_selEnd;
}

bool FindRun::slice()
{
    if (m_from > m_to)
        return true;
    // Slices end at line starts: an expression never matches across a line end.
    if (!m_upwards) {
        qint64 end = m_to;
        if (m_sliced && m_to - m_from > SliceBytes) {
            const long line = m_box->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION,
                                                   static_cast<unsigned long>(m_from + SliceBytes));
            end = std::min(m_to, qint64(m_box->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE,
                                                             static_cast<unsigned long>(line + 1))));
        }
        Match m = m_finder.forward(m_from, end);
        if (m.found() && isCaret(m))
            m = m.start < end ? m_finder.forward(m_finder.after(m.start), end) : Match{};
        if (m.found()) {
            m_match = m;
            return true;
        }
        m_from = end;
        return end >= m_to;
    }
    qint64 start = m_from;
    if (m_sliced && m_to - m_from > SliceBytes)
        start = std::max(m_from, lineStartAt(m_to - SliceBytes));
    Match m = m_finder.backward(start, m_to);
    if (m.found() && isCaret(m))
        m = m.start > start ? m_finder.backward(start, m_finder.before(m.start)) : Match{};
    if (m.found()) {
        m_match = m;
        return true;
    }
    m_to = start;
    return start <= m_from;
}

FindRun::Status FindRun::step(qint64 budgetMs)
{
    QElapsedTimer spent;
    spent.start();
    while (m_stage < 2) {
        if (!error().isEmpty())
            return Status::NotFound;
        if (slice()) {
            if (m_match.found())
                return Status::Found;
            if (++m_stage < 2)
                startStage();
        }
        if (m_stage < 2 && spent.elapsed() >= budgetMs)
            return Status::Going;
    }
    return Status::NotFound;
}
