#include "search/textsearch.h"

#include "box/notepadbox.h"

namespace textsearch {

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
    // The byte search runs at memory speed: a stretch at once.
    const bytesearch::Text t = m_finder.text();
    m_match = m_backwards ? bytesearch::backward(t, *m_finder.m_plain, m_from, m_to)
                          : bytesearch::forward(t, *m_finder.m_plain, m_from, m_to);
    if (!m_match.found()) {
        m_from = m_to + 1;
        return Status::NotFound;
    }
    if (m_backwards)
        m_to = m_match.start;
    else
        m_from = m_match.end;
    return Status::Found;
}

QByteArray Scan::replacement(const QByteArray &with) const
{
    if (!m_expressionScan)
        return with;
    return m_expressionScan->replacement(m_finder.subject(), with);
}

} // namespace textsearch
