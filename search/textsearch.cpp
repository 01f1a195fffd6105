#include "search/textsearch.h"

#include "box/notepadbox.h"

#include <regex>

namespace textsearch {

namespace {

// The other cases of a character beyond ASCII, one character each.
QString otherCases(char32_t c)
{
    QString out;
    for (const char32_t v : {QChar::toLower(c), QChar::toUpper(c), QChar::toTitleCase(c), QChar::toCaseFolded(c)})
        if (v != c && !out.contains(QString::fromUcs4(&v, 1)))
            out += QString::fromUcs4(&v, 1);
    return out;
}

} // namespace

QString anyCaseExpression(const QString &expression)
{
    // The expression engine folds only ASCII letters in the "C" locale it runs in; every
    // other letter gets its cases spelt out: é becomes [éÉ], and inside a bracket é
    // becomes éÉ. An escaped character and the ends of a range stay as written.
    const std::u32string in = expression.toStdU32String();
    QString out;
    bool inClass = false;
    for (size_t i = 0; i < in.size(); ++i) {
        const char32_t c = in[i];
        const QString here = QString::fromUcs4(&c, 1);
        if (c == U'\\' && i + 1 < in.size()) {
            out += here + QString::fromUcs4(&in[i + 1], 1);
            ++i;
            continue;
        }
        if (!inClass && c == U'[') {
            inClass = true;
            out += here;
            // A ']' right after the opening (or after '^') is a character of the class.
            for (const char32_t first : {U'^', U']'}) {
                if (i + 1 < in.size() && in[i + 1] == first) {
                    out += QString::fromUcs4(&first, 1);
                    ++i;
                }
            }
            continue;
        }
        // [:alpha:], [.a.] and [=a=] inside a bracket are taken whole.
        if (inClass && c == U'[' && i + 1 < in.size() && (in[i + 1] == U':' || in[i + 1] == U'.' || in[i + 1] == U'=')) {
            const std::u32string close{in[i + 1], U']'};
            const size_t end = in.find(close, i + 2);
            if (end != std::u32string::npos) {
                out += QString::fromStdU32String(in.substr(i, end + 2 - i));
                i = end + 1;
                continue;
            }
        }
        if (inClass && c == U']') {
            inClass = false;
            out += here;
            continue;
        }
        const QString cases = c >= 0x80 ? otherCases(c) : QString();
        const bool rangeEnd = inClass && ((i > 0 && in[i - 1] == U'-') || (i + 1 < in.size() && in[i + 1] == U'-'));
        if (cases.isEmpty() || rangeEnd)
            out += here;
        else if (inClass)
            out += here + cases;
        else
            out += QLatin1Char('[') + here + cases + QLatin1Char(']');
    }
    return out;
}

Finder::Finder(NotepadBox *box, const Request &request)
    : m_box(box), m_pattern(request.what.toUtf8()),
      m_options{request.matchCase, request.wholeWord},
      m_regex(request.regularExpression)
{
    if (!m_regex)
        m_plain.emplace(m_pattern, m_options);
    m_flags = (request.matchCase ? QsciScintillaBase::SCFIND_MATCHCASE : 0) |
              (m_regex ? QsciScintillaBase::SCFIND_REGEXP | QsciScintillaBase::SCFIND_CXX11REGEX : 0);
    if (m_regex) {
        // Compiled here the way Scintilla compiles it, for the reason when it is invalid;
        // Scintilla itself only says that it is.
        try {
            std::wregex(request.what.toStdWString(),
                        request.matchCase ? std::regex::ECMAScript : std::regex::ECMAScript | std::regex::icase);
        } catch (const std::regex_error &e) {
            m_error = QStringLiteral("Invalid regular expression: %1").arg(QString::fromLocal8Bit(e.what()));
        }
        if (!request.matchCase)
            m_pattern = anyCaseExpression(request.what).toUtf8();
    }
}

bytesearch::Text Finder::text() const
{
    const NotepadBox::Pieces p = m_box->pieces();
    return {p.first, p.firstLength, p.second, p.secondLength};
}

qint64 Finder::after(qint64 pos) const { return m_box->SendScintilla(QsciScintillaBase::SCI_POSITIONAFTER, static_cast<unsigned long>(pos)); }
qint64 Finder::before(qint64 pos) const { return m_box->SendScintilla(QsciScintillaBase::SCI_POSITIONBEFORE, static_cast<unsigned long>(pos)); }

Match Finder::scintillaSearch(qint64 start, qint64 end)
{
    // A target from a later to an earlier position searches backwards.
    // (Set one by one: the range message may put the two in order.)
    m_box->SendScintilla(QsciScintillaBase::SCI_SETTARGETSTART, static_cast<unsigned long>(start));
    m_box->SendScintilla(QsciScintillaBase::SCI_SETTARGETEND, static_cast<unsigned long>(end));
    m_box->SendScintilla(QsciScintillaBase::SCI_SETSEARCHFLAGS, static_cast<unsigned long>(m_flags));
    const long pos = m_box->SendScintilla(QsciScintillaBase::SCI_SEARCHINTARGET,
                                          static_cast<uintptr_t>(m_pattern.size()), m_pattern.constData());
    if (pos == -2 && m_error.isEmpty())
        m_error = QStringLiteral("Invalid regular expression");
    if (pos < 0)
        return {};
    return {pos, m_box->SendScintilla(QsciScintillaBase::SCI_GETTARGETEND)};
}

Match Finder::forward(qint64 from, qint64 to)
{
    if (!m_error.isEmpty() || m_pattern.isEmpty() || from > to)
        return {};
    if (m_plain)
        return bytesearch::forward(text(), *m_plain, from, to);
    for (qint64 pos = from; pos <= to;) {
        const Match m = scintillaSearch(pos, to);
        if (!m.found())
            return {};
        const bytesearch::Text t = text();
        if (!m_options.wholeWord || (!bytesearch::wordBefore(t, m.start) && !bytesearch::wordAt(t, m.end)))
            return m;
        if (m.start >= to)
            return {};
        pos = after(m.start);
    }
    return {};
}

Match Finder::backward(qint64 from, qint64 to)
{
    if (!m_error.isEmpty() || m_pattern.isEmpty() || from > to)
        return {};
    if (m_plain)
        return bytesearch::backward(text(), *m_plain, from, to);
    for (qint64 end = to; end >= from;) {
        const Match m = scintillaSearch(end, from);
        if (!m.found() || m.end > to)
            return {};
        const bytesearch::Text t = text();
        if (!m_options.wholeWord || (!bytesearch::wordBefore(t, m.start) && !bytesearch::wordAt(t, m.end)))
            return m;
        if (m.end <= from)
            return {};
        end = before(m.end);
    }
    return {};
}

QByteArray Finder::replacement(const QByteArray &with) const
{
    if (!m_regex)
        return with;
    const long start = m_box->SendScintilla(QsciScintillaBase::SCI_GETTARGETSTART);
    const long end = m_box->SendScintilla(QsciScintillaBase::SCI_GETTARGETEND);
    QByteArray out;
    for (qsizetype i = 0; i < with.size(); ++i) {
        const char c = with[i];
        if (c != '\\' || i + 1 == with.size()) {
            out.append(c);
            continue;
        }
        const char next = with[++i];
        if (next == '0') {
            text().append(out, start, end);
        } else if (next >= '1' && next <= '9') {
            const long length = m_box->SendScintilla(QsciScintillaBase::SCI_GETTAG, static_cast<unsigned long>(next - '0'),
                                                     static_cast<void *>(nullptr));
            if (length > 0) {
                QByteArray tag(length + 1, '\0');
                m_box->SendScintilla(QsciScintillaBase::SCI_GETTAG, static_cast<unsigned long>(next - '0'),
                                     static_cast<void *>(tag.data()));
                out.append(tag.constData(), length);
            }
        } else if (next == 'n') {
            out.append('\n');
        } else if (next == 'r') {
            out.append('\r');
        } else if (next == 't') {
            out.append('\t');
        } else if (next == '\\') {
            out.append('\\');
        } else {
            out.append('\\');
            out.append(next);
        }
    }
    return out;
}

} // namespace textsearch
