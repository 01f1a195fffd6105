#include "search/textsearch.h"

#include "box/notepadbox.h"

namespace textsearch {

namespace {
// What the byte search takes in one go: some milliseconds' worth.
constexpr qint64 PlainPiece = 4 << 20;
}

Finder::Finder(NotepadBox *box, const Request &request)
    : m_box(box), m_pattern(request.what.toUtf8()), m_options{request.matchCase, request.wholeWord}
{
    if (!request.regularExpression) {
        m_plain.emplace(m_pattern, m_options);
        return;
    }
    m_expression = std::make_unique<regexsearch::Expression>(m_pattern, request.matchCase);
    m_error = m_expression->error();
}

Finder::~Finder() = default;

bytesearch::Text Finder::text() const
{
    const NotepadBox::Pieces p = m_box->pieces();
    return {p.first, p.firstLength, p.second, p.secondLength};
}

regexsearch::Subject Finder::subject() const
{
    NotepadBox *box = m_box;
    // The engine reads one piece: Scintilla moves its gap out of the stretch asked for,
    // which moves bytes about but leaves the text, its undo history and the styles as
    // they are.
    return {box->byteLength(), [box](qint64 start, qint64 length) {
                return reinterpret_cast<const char *>(box->SendScintilla(QsciScintillaBase::SCI_GETRANGEPOINTER,
                                                                         static_cast<unsigned long>(start), long(length)));
            }};
}

qint64 Finder::after(qint64 pos) const { return m_box->SendScintilla(QsciScintillaBase::SCI_POSITIONAFTER, static_cast<unsigned long>(pos)); }
qint64 Finder::before(qint64 pos) const { return m_box->SendScintilla(QsciScintillaBase::SCI_POSITIONBEFORE, static_cast<unsigned long>(pos)); }

Match Finder::oneShot(qint64 from, qint64 to, bool backwards)
{
    m_last = std::make_unique<Scan>(*this, from, to, backwards);
    return m_last->next() == Status::Found ? m_last->match() : Match{};
}

Match Finder::forward(qint64 from, qint64 to) { return oneShot(from, to, false); }
Match Finder::backward(qint64 from, qint64 to) { return oneShot(from, to, true); }

bool Finder::isMatch(qint64 start, qint64 end)
{
    // A plain match is at most four bytes for each of the pattern's (a letter's other
    // case can be longer in UTF-8).
    const qint64 to = m_plain ? std::min(end, start + 4 * m_pattern.size()) : end;
    m_last = std::make_unique<Scan>(*this, start, to);
    m_last->startNoLaterThan(start);
    return m_last->next() == Status::Found && m_last->match() == Match{start, end};
}

QByteArray Finder::replacement(const QByteArray &with) const { return m_last ? m_last->replacement(with) : with; }

Scan::Scan(Finder &finder, qint64 from, qint64 to, bool backwards)
    : m_finder(finder), m_from(from), m_to(to), m_backwards(backwards)
{
    if (finder.m_expression)
        m_expressionScan = std::make_unique<regexsearch::Scan>(*finder.m_expression, from, to, backwards,
                                                               finder.m_options.wholeWord);
}

Scan::~Scan() = default;

Status Scan::next(const QDeadlineTimer &deadline)
{
    m_match = {};
    if (!m_finder.m_error.isEmpty())
        return Status::Failed;
    if (m_finder.m_pattern.isEmpty() || m_from > m_to)
        return Status::NotFound;
    if (m_expressionScan) {
        const Status s = m_expressionScan->next(m_finder.subject(), deadline);
        if (s == Status::Found)
            m_match = m_expressionScan->match();
        else if (s == Status::Failed)
            m_finder.m_error = m_expressionScan->failure();
        return s;
    }
    // The byte search runs at memory speed, a few megabytes at a time: a match that
    // starts near a piece's end is looked for again with the next one.
    const bytesearch::Text t = m_finder.text();
    const qint64 overlap = 4 * m_finder.m_pattern.size();
    for (bool first = true;; first = false) {
        if (!first && deadline.hasExpired())
            return Status::Going;
        if (m_from > m_to || m_from > m_lastStart)
            return Status::NotFound;
        if (!m_backwards) {
            const qint64 end = std::min(m_to, m_from + PlainPiece);
            m_match = bytesearch::forward(t, *m_finder.m_plain, m_from, end);
            if (m_match.found() && m_match.start > m_lastStart)
                m_match = {};
            if (m_match.found()) {
                m_from = m_match.end;
                return Status::Found;
            }
            if (end >= m_to) {
                m_from = m_to + 1;
                return Status::NotFound;
            }
            m_from = std::max(m_from + 1, end - overlap);
        } else {
            const qint64 low = std::max(m_from, m_to - PlainPiece);
            m_match = bytesearch::backward(t, *m_finder.m_plain, low, m_to);
            if (m_match.found()) {
                m_to = m_match.start;
                return Status::Found;
            }
            if (low <= m_from) {
                m_from = m_to + 1;
                return Status::NotFound;
            }
            m_to = std::min(m_to - 1, low + overlap);
        }
    }
}

void Scan::startNoLaterThan(qint64 pos)
{
    m_lastStart = std::min(m_lastStart, pos);
    if (m_expressionScan)
        m_expressionScan->startNoLaterThan(pos);
}

QByteArray Scan::replacement(const QByteArray &with) const
{
    if (!m_expressionScan)
        return with;
    return m_expressionScan->replacement(m_finder.subject(), with);
}

} // namespace textsearch
