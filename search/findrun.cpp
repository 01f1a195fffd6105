/*
 * Runs a search in slices: step() gives a deadline to a Scan and returns Going when the scan needs
 * another turn, its place kept in the members for the next call. FindRun works through two scans
 * that meet at one edge of the selection, the second started when the first runs out.
 * ReplaceAllRun has one scan and turns its matches into splices over a shared byte array, which
 * apply() hands to the box once step() has returned Found.
 */
#include "search/findrun.h"

#include <algorithm>

using textsearch::Match;

namespace {
constexpr qint64 SpliceGap = 256;
}

FindRun::FindRun(NotepadBox *box, const textsearch::Request &request, bool upwards)
    : FindRun(box, request, upwards, box->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART),
              box->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND))
{
}

FindRun::FindRun(NotepadBox *box, const textsearch::Request &request, bool upwards, qint64 selStart, qint64 selEnd,
                 qint64 rangeStart, qint64 rangeEnd)
    : m_box(box), m_finder(box, request), m_upwards(upwards)
{
    // Each bound is clamped against those already settled, so no lower limit ends up above its
    // upper one. In a text of 100 bytes, a range of 40 to 80 turns a selection of 10 to 90 into 40
    // to 80.
    const qint64 length = box->byteLength();
    m_rangeEnd = rangeEnd < 0 ? length : std::clamp(rangeEnd, qint64(0), length);
    m_rangeStart = std::clamp(rangeStart, qint64(0), m_rangeEnd);
    m_selStart = std::clamp(selStart, m_rangeStart, m_rangeEnd);
    m_selEnd = std::clamp(selEnd, m_selStart, m_rangeEnd);
    startStage();
}

void FindRun::startStage()
{
    if (!m_upwards)
        m_scan = m_stage == 0 ? std::make_unique<textsearch::Scan>(m_finder, m_selEnd, m_rangeEnd)
                              : std::make_unique<textsearch::Scan>(m_finder, m_rangeStart, m_selEnd);
    else
        m_scan = m_stage == 0 ? std::make_unique<textsearch::Scan>(m_finder, m_rangeStart, m_selStart, true)
                              : std::make_unique<textsearch::Scan>(m_finder, m_selStart, m_rangeEnd, true);
}

bool FindRun::isCaret(const Match &m) const
{
    // An empty match where the caret stands would be found again and again.
    return m.start == m.end && m.start == m_selStart && m_selStart == m_selEnd;
}

FindRun::Status FindRun::step(qint64 budgetMs)
{
    const QDeadlineTimer deadline(budgetMs);
    while (m_stage < 2) {
        const textsearch::Status s = m_scan->next(deadline);
        if (s == textsearch::Status::Going)
            return Status::Going;
        if (s == textsearch::Status::Failed)
            return Status::NotFound;
        if (s == textsearch::Status::Found) {
            if (isCaret(m_scan->match()))
                continue;
            m_match = m_scan->match();
            return Status::Found;
        }
        // Once the second stage has run out the answer is NotFound even if the time is up too, as
        // nothing is left for another slice.
        if (++m_stage < 2)
            startStage();
        if (deadline.hasExpired())
            return m_stage < 2 ? Status::Going : Status::NotFound;
    }
    return Status::NotFound;
}

ReplaceAllRun::ReplaceAllRun(NotepadBox *box, const textsearch::Request &request, const QByteArray &with, qint64 from,
                             qint64 to)
    : m_box(box), m_finder(box, request), m_with(with),
      m_scan(m_finder, from, to < 0 ? box->byteLength() : std::min(to, box->byteLength()))
{
}

FindRun::Status ReplaceAllRun::step(qint64 budgetMs)
{
    const QDeadlineTimer deadline(budgetMs);
    for (;;) {
        const textsearch::Status s = m_scan.next(deadline);
        if (s == textsearch::Status::Going)
            return FindRun::Status::Going;
        // A scan that fails after some matches gives NotFound, so a partly gathered set is not
        // reported as ready to apply.
        if (s != textsearch::Status::Found)
            return s == textsearch::Status::NotFound && m_count > 0 ? FindRun::Status::Found : FindRun::Status::NotFound;
        const Match m = m_scan.match();
        // Matches at 10 to 13 and 20 to 23 are 7 bytes apart, so bytes 13 to 20 are copied between
        // their replacements. With two-byte replacements, one splice covers 10 to 23 with 11 new
        // bytes.
        if (!m_splices.empty() && m.start - m_splices.back().end < SpliceGap) {
            const NotepadBox::Pieces q = m_box->pieces();
            bytesearch::Text{q.first, q.firstLength, q.second, q.secondLength}.append(m_replaced, m_splices.back().end,
                                                                                    m.start);
        } else {
            m_splices.push_back({m.start, m.start, m_replaced.size(), 0});
        }
        m_replaced.append(m_scan.replacement(m_with));
        m_splices.back().end = m.end;
        m_splices.back().length = m_replaced.size() - m_splices.back().at;
        ++m_count;
    }
}

qint64 ReplaceAllRun::apply()
{
    // The caret goes after the last replacement, where the text after it now starts.
    qint64 spliced = 0;
    for (const NotepadBox::Splice &sp : m_splices)
        spliced += sp.end - sp.start;
    // Needs at least one splice. For the example in step() this is 23 + 11 - 13 = 21, right after
    // the new text that starts at 10.
    const qint64 caret = m_splices.back().end + qint64(m_replaced.size()) - spliced;
    m_box->replaceSplices(m_splices, m_replaced);
    return caret;
}
