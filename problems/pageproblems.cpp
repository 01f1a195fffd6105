#include "problems/pageproblems.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <algorithm>
#include <tuple>
#include <cstring>
#include <iterator>

namespace pageproblems {

namespace {

// A message longer than this (tidy quotes the page's own names and values) is cut.
constexpr int LongestMessage = 300;

struct Sink
{
    Outcome *outcome;
    int limit;
};

Bool TIDY_CALL keep(TidyMessage message)
{
    auto *sink = static_cast<Sink *>(tidyGetAppData(tidyGetMessageDoc(message)));
    Kind kind;
    switch (tidyGetMessageLevel(message)) {
    case TidyWarning:
    case TidyAccess:
        kind = Kind::Warning;
        break;
    case TidyError:
    case TidyBadDocument:
    case TidyFatal:
        kind = Kind::Error;
        break;
    default:
        // Information, the summary and the advice after it: nothing to mark.
        return no;
    }
    if (sink->outcome->reports.size() >= sink->limit) {
        sink->outcome->truncated = true;
        return no;
    }
    QString text = QString::fromUtf8(tidyGetMessage(message));
    if (text.size() > LongestMessage)
        text = text.left(LongestMessage) + QChar(0x2026);
    // Tidy reports an attribute's problem at its tag; the message's arguments name it.
    QByteArrayList names;
    const QByteArray key = tidyGetMessageKey(message);
    if (key.contains("ATTRIBUTE") && !key.startsWith("MISSING_") && !key.startsWith("INSERTING_")) {
        for (TidyIterator it = tidyGetMessageArguments(message); it;) {
            TidyMessageArgument argument = tidyGetNextMessageArgument(message, &it);
            if (tidyGetArgType(message, &argument) == tidyFormatType_STRING)
                if (const char *value = tidyGetArgValueString(message, &argument); value && value[0] != '<')
                    names << QByteArray(value).left(64);
        }
    }
    sink->outcome->reports.append({tidyGetMessageLine(message), tidyGetMessageColumn(message), kind, text, names});
    // Nothing goes to tidy's own output.
    return no;
}

using Bytes = const unsigned char *;

bool isLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || isLineEnd(c); }
bool isNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
}

// One character as tidy reads it, at a position that is no line end: its bytes, and the
// columns tidy counts for it.
struct Step
{
    qint64 bytes;
    int columns;
};

Step stepAt(Bytes d, qint64 pos, qint64 n)
{
    const unsigned char c = d[pos];
    if (c < 0x80) {
        // Tidy drops the control characters other than tab and escape without counting them.
        const bool dropped = c < 0x20 && c != '\t' && c != 0x1b;
        return {1, dropped ? 0 : 1};
    }
    // A lead byte takes as many continuation bytes as it announces and as follow it; any
    // other byte is a character of its own.
    int follow = c >= 0xfe ? 0 : c >= 0xfc ? 5 : c >= 0xf8 ? 4 : c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    qint64 length = 1;
    while (follow-- > 0 && pos + length < n && (d[pos + length] & 0xc0) == 0x80)
        ++length;
    return {length, 1};
}

// Walks the bytes forward to lines and columns given in increasing order.
class Cursor
{
public:
    Cursor(Bytes d, qint64 n)
        : m_d(d)
        , m_n(n)
    {
        // Tidy reads a byte order mark at the start as no character.
        if (n >= 3 && d[0] == 0xef && d[1] == 0xbb && d[2] == 0xbf)
            m_pos = 3;
    }

    // The position of the character at the line and column, the line's end when the line is
    // shorter, the end of the bytes when there are fewer lines.
    qint64 seek(int line, int column)
    {
        while (m_line < line && m_pos < m_n) {
            const unsigned char c = m_d[m_pos++];
            if (c == '\r' && m_pos < m_n && m_d[m_pos] == '\n')
                ++m_pos;
            if (isLineEnd(c)) {
                ++m_line;
                m_column = 1;
            }
        }
        if (m_line < line)
            return m_n;
        while (m_pos < m_n && !isLineEnd(m_d[m_pos])) {
            const Step s = stepAt(m_d, m_pos, m_n);
            // Characters of no column before the one at the column are passed over too.
            if (m_column >= column && s.columns > 0)
                break;
            m_pos += s.bytes;
            m_column += s.columns;
        }
        return m_pos;
    }

private:
    Bytes m_d;
    qint64 m_n;
    qint64 m_pos = 0;
    int m_line = 1;
    int m_column = 1;
};

// The end of the tag that starts at p: its '>', passing over quoted values; or, when none
// follows soon, the end of its name.
qint64 tagEnd(Bytes d, qint64 n, qint64 p)
{
    const qint64 limit = std::min(n, p + 4096);
    unsigned char last = '<';
    for (qint64 q = p + 1; q < limit; ++q) {
        const unsigned char c = d[q];
        if (c == '>')
            return q + 1;
        if (c == '<')
            break;
        if ((c == '"' || c == '\'') && last == '=') {
            const qint64 close = q + 1;
            qint64 r = close;
            while (r < limit && d[r] != c)
                ++r;
            if (r >= limit)
                break;
            q = r;
        }
        if (!isSpace(c))
            last = c;
    }
    qint64 q = p + 1;
    while (q < n && (isNameByte(d[q]) || d[q] == '/' || d[q] == '!' || d[q] == '?'))
        ++q;
    return q;
}

// The bytes a problem reported at p covers: the tag or entity that starts there, else the
// word; at a line end, the character before it, or the line end itself on an empty line.
std::pair<qint64, qint64> extent(Bytes d, qint64 n, qint64 p)
{
    if (p >= n || isLineEnd(d[p])) {
        if (p > 0 && p <= n && !isLineEnd(d[p - 1])) {
            // The start of the character before: the lead byte whose sequence reaches the
            // last byte, or that byte alone.
            qint64 q = p - 1;
            for (qint64 back = p - 1; back >= 0 && p - 1 - back <= 5; --back) {
                if ((d[back] & 0xc0) != 0x80) {
                    if (back + stepAt(d, back, n).bytes > p - 1)
                        q = back;
                    break;
                }
            }
            p = q;
        } else {
            p = std::min(p, n - 1);
            if (d[p] == '\n' && p > 0 && d[p - 1] == '\r')
                --p;
            return {p, p + (d[p] == '\r' && p + 1 < n && d[p + 1] == '\n' ? 2 : 1)};
        }
    }
    if (d[p] == '<')
        return {p, tagEnd(d, n, p)};
    qint64 q = p + stepAt(d, p, n).bytes;
    if (d[p] == '&') {
        while (q < n && q - p < 64 && (isNameByte(d[q]) || d[q] == '#'))
            ++q;
        if (q < n && d[q] == ';')
            ++q;
        return {p, q};
    }
    while (q < n && q - p < 256 && !isSpace(d[q]) && d[q] != '<' && d[q] != '&')
        q += stepAt(d, q, n).bytes;
    return {p, q};
}

bool startsWithNoCase(Bytes d, qint64 n, qint64 p, const char *word)
{
    for (qint64 i = 0; word[i]; ++i)
        if (p + i >= n || (d[p + i] | 0x20) != (unsigned char)(word[i] | 0x20))
            return false;
    return true;
}

// Where the word (starting with no letter) is next from p on, in any case; n when nowhere.
qint64 findNoCase(Bytes d, qint64 n, qint64 p, const char *word)
{
    while (p < n) {
        const void *hit = std::memchr(d + p, word[0], size_t(n - p));
        if (!hit)
            return n;
        p = static_cast<Bytes>(hit) - d;
        if (startsWithNoCase(d, n, p, word))
            return p;
        ++p;
    }
    return n;
}

bool isLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool isAlnum(unsigned char c) { return isLetter(c) || (c >= '0' && c <= '9'); }

// Elements that take no level of nesting: those without an end tag, and those that the
// next of their kind closes.
bool takesNoLevel(const char *name)
{
    static const char *const names[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                                        "meta", "param", "source", "track", "wbr", "p", "li", "dt", "dd",
                                        "option", "optgroup", "tr", "td", "th", "thead", "tbody", "tfoot",
                                        "colgroup", "rt", "rp", "html", "head", "body"};
    // Most tags are passed over by their first letter.
    if (!std::strchr("abcdehilmoprstw", name[0]))
        return false;
    return std::any_of(std::begin(names), std::end(names),
                       [name](const char *n) { return n[0] == name[0] && std::strcmp(n, name) == 0; });
}

// Within the tag from start to end, the attribute of one of the names, with its value:
// the first name that stands in the tag as an attribute's. The whole tag when none does.
std::pair<qint64, qint64> attributeIn(Bytes d, qint64 start, qint64 end, const QByteArrayList &names)
{
    for (const QByteArray &name : names) {
        const qint64 size = name.size();
        if (size == 0)
            continue;
        for (qint64 at = start + 1; at + size <= end; ++at) {
            if (!isSpace(d[at - 1]))
                continue;
            qint64 i = 0;
            while (i < size && (d[at + i] | 0x20) == (uchar(name[i]) | 0x20))
                ++i;
            const qint64 after = at + size;
            if (i < size || (after < end && !isSpace(d[after]) && d[after] != '=' && d[after] != '>' && d[after] != '/'))
                continue;
            qint64 q = after;
            while (q < end && isSpace(d[q]))
                ++q;
            if (q >= end || d[q] != '=')
                return {at, after};
            ++q;
            while (q < end && isSpace(d[q]))
                ++q;
            if (q < end && (d[q] == '"' || d[q] == '\'')) {
                const unsigned char quote = d[q];
                qint64 close = q + 1;
                while (close < end && d[close] != quote)
                    ++close;
                return {at, std::min(end, close + 1)};
            }
            while (q < end && !isSpace(d[q]) && d[q] != '>')
                ++q;
            return {at, q};
        }
    }
    return {start, end};
}

} // namespace

int nestingBound(const char *data, qint64 length, int stopAt)
{
    const auto d = reinterpret_cast<Bytes>(data);
    const qint64 n = length;
    int depth = 0, deepest = 0;
    qint64 p = 0;
    while (p < n) {
        const void *hit = std::memchr(d + p, '<', size_t(n - p));
        if (!hit)
            break;
        p = static_cast<Bytes>(hit) - d;
        if (startsWithNoCase(d, n, p, "<!--")) {
            p = findNoCase(d, n, p + 4, "-->");
            continue;
        }
        const bool closing = p + 1 < n && d[p + 1] == '/';
        qint64 q = p + (closing ? 2 : 1);
        if (q >= n || !isLetter(d[q])) {
            ++p;
            continue;
        }
        char name[17];
        int size = 0;
        for (; q < n && isAlnum(d[q]); ++q)
            if (size < 16)
                name[size++] = char(d[q] | 0x20);
        name[size] = 0;
        if (closing) {
            if (!takesNoLevel(name) && depth > 0)
                --depth;
        } else if (std::strcmp(name, "script") == 0 || std::strcmp(name, "style") == 0) {
            q = findNoCase(d, n, q, name[1] == 'c' ? "</script" : "</style");
        } else if (!takesNoLevel(name) && ++depth > deepest) {
            deepest = depth;
            if (deepest > stopAt)
                break;
        }
        p = q;
    }
    return deepest;
}

Outcome check(const char *data, qint64 length, int limit)
{
    Outcome outcome;
    if (length <= 0)
        return outcome;
    if (nestingBound(data, length, DeepestNesting) > DeepestNesting) {
        outcome.tooDeep = true;
        return outcome;
    }
    Sink sink{&outcome, limit};
    TidyDoc doc = tidyCreate();
    tidySetAppData(doc, &sink);
    tidySetMessageCallback(doc, keep);
    tidyOptSetBool(doc, TidyQuiet, yes);
    tidyOptSetBool(doc, TidyShowWarnings, yes);
    tidyOptSetBool(doc, TidyShowInfo, no);
    // Tidy stops reporting errors after six unless told otherwise.
    tidyOptSetInt(doc, TidyShowErrors, 0x7fffffff);
    // A tab counts one column, as a character in the editor.
    tidyOptSetInt(doc, TidyTabSize, 1);
    tidyOptSetValue(doc, TidyDoctype, "html5");
    // The editor holds UTF-8, whatever the page says of its encoding.
    tidySetInCharEncoding(doc, "utf8");
    // Whatever tidy would print itself goes nowhere near the terminal.
    TidyBuffer errors;
    tidyBufInit(&errors);
    tidySetErrorBuffer(doc, &errors);
    TidyBuffer input;
    tidyBufInit(&input);
    tidyBufAttach(&input, reinterpret_cast<byte *>(const_cast<char *>(data)), uint(length));
    // Repairing the tree finds what parsing alone does not (unknown attributes); no output
    // document is made of it.
    if (tidyParseBuffer(doc, &input) >= 0)
        tidyCleanAndRepair(doc);
    tidyBufDetach(&input);
    tidyRelease(doc);
    tidyBufFree(&errors);
    return outcome;
}

QList<Mark> place(const char *data, qint64 length, const QList<Report> &reports)
{
    QList<Mark> marks;
    if (length <= 0)
        return marks;
    const auto d = reinterpret_cast<Bytes>(data);
    // Whole-page reports belong to the page's first character.
    auto lineOf = [](const Report &r) { return std::max(r.line, 1); };
    auto columnOf = [](const Report &r) { return r.line < 1 ? 1 : std::max(r.column, 1); };
    QList<qsizetype> order(reports.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const Report &ra = reports[a], &rb = reports[b];
        return std::pair(lineOf(ra), columnOf(ra)) < std::pair(lineOf(rb), columnOf(rb));
    });
    Cursor cursor(d, length);
    marks.reserve(reports.size());
    for (const qsizetype i : order) {
        const Report &r = reports[i];
        auto [start, end] = extent(d, length, cursor.seek(lineOf(r), columnOf(r)));
        if (!r.attributeNames.isEmpty() && d[start] == '<')
            std::tie(start, end) = attributeIn(d, start, end, r.attributeNames);
        marks.append({start, end, r.kind, r.message});
    }
    std::stable_sort(marks.begin(), marks.end(), [](const Mark &a, const Mark &b) {
        return std::tuple(a.start, a.end, a.kind) < std::tuple(b.start, b.end, b.kind);
    });
    // One mark a kind and place, with every message said there.
    QList<Mark> joined;
    joined.reserve(marks.size());
    for (const Mark &m : marks) {
        if (!joined.isEmpty() && joined.back().start == m.start && joined.back().end == m.end &&
            joined.back().kind == m.kind) {
            if (!joined.back().message.split(QLatin1Char('\n')).contains(m.message))
                joined.back().message += QLatin1Char('\n') + m.message;
            continue;
        }
        joined.append(m);
    }
    return joined;
}

} // namespace pageproblems
