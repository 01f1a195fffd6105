#include "search/bytesearch.h"

#include <QString>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bytesearch {

namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c | 0x20 : c; }
bool isAsciiLetter(unsigned char c) { return fold(c) >= 'a' && fold(c) <= 'z'; }

bool equalFolded(const unsigned char *data, const unsigned char *folded, qint64 n)
{
    for (qint64 i = 0; i < n; ++i)
        if (fold(data[i]) != folded[i])
            return false;
    return true;
}

bool equalBytes(const unsigned char *data, const unsigned char *pattern, qint64 n, bool folding)
{
    return folding ? equalFolded(data, pattern, n) : std::memcmp(data, pattern, size_t(n)) == 0;
}

// The first place in data where the pattern occurs; with folding, the pattern is in lower
// case and matches letters of either case. Candidates are places whose first and last
// bytes fit, sixteen places at a time; only those are compared whole, so ordinary text
// costs two loads per sixteen bytes.
const unsigned char *scanBytes(const unsigned char *data, qint64 length, const unsigned char *pattern, qint64 n,
                               bool folding)
{
    const unsigned char *folded = pattern;
    if (length < n)
        return nullptr;
    const qint64 places = length - n + 1;
    qint64 i = 0;
#if defined(__SSE2__)
    const unsigned char firstByte = folded[0], lastByte = folded[n - 1];
    const __m128i first = _mm_set1_epi8(char(firstByte));
    const __m128i last = _mm_set1_epi8(char(lastByte));
    // Setting bit 5 maps an upper-case letter onto its lower case; it is applied only
    // where the pattern's byte is a letter, so other bytes still compare exactly.
    const __m128i foldFirst = _mm_set1_epi8(folding && isAsciiLetter(firstByte) ? 0x20 : 0);
    const __m128i foldLast = _mm_set1_epi8(folding && isAsciiLetter(lastByte) ? 0x20 : 0);
    for (; i + 16 <= places; i += 16) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i)), foldFirst);
        const __m128i b =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + n - 1)), foldLast);
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (equalBytes(data + i + bit, pattern, n, folding))
                return data + i + bit;
            mask &= mask - 1;
        }
    }
#endif
    for (; i < places; ++i)
        if ((folding ? fold(data[i]) : data[i]) == folded[0] && equalBytes(data + i, pattern, n, folding))
            return data + i;
    return nullptr;
}

// The first raw occurrence (word boundaries not checked) in [from, to).
qint64 scan(const Text &text, const QByteArray &pattern, const QByteArray &folded, bool matchCase, qint64 from,
            qint64 to)
{
    const qint64 n = pattern.size();
    const auto inPiece = [&](const char *piece, qint64 start, qint64 length) -> qint64 {
        if (length < n)
            return -1;
        const QByteArray &wanted = matchCase ? pattern : folded;
        const void *hit = scanBytes(reinterpret_cast<const unsigned char *>(piece + start), length,
                                    reinterpret_cast<const unsigned char *>(wanted.constData()), n, !matchCase);
        return hit ? static_cast<const char *>(hit) - piece : -1;
    };
    const qint64 gap = text.firstLength;
    if (from < gap) {
        const qint64 hit = inPiece(text.first, from, std::min(to, gap) - from);
        if (hit >= 0)
            return hit;
        // A match across the gap: the few bytes either side of it, joined.
        if (to > gap && n > 1) {
            const qint64 start = std::max(from, gap - n + 1);
            const qint64 end = std::min(to, gap + n - 1);
            QByteArray joined;
            text.append(joined, start, end);
            const qint64 across = inPiece(joined.constData(), 0, joined.size());
            if (across >= 0)
                return start + across;
        }
    }
    const qint64 start = std::max(from, gap);
    if (to <= start)
        return -1;
    const qint64 hit = inPiece(text.second, start - gap, to - start);
    return hit >= 0 ? gap + hit : -1;
}

char32_t firstCodePoint(const char *bytes, qint64 n)
{
    const QString s = QString::fromUtf8(bytes, n);
    if (s.isEmpty())
        return 0;
    if (s.size() > 1 && s[0].isHighSurrogate() && s[1].isLowSurrogate())
        return QChar::surrogateToUcs4(s[0], s[1]);
    return s[0].unicode();
}

// The code point that ends right before pos, or starts at pos; 0 where there is none or
// the bytes are no UTF-8 character.
char32_t codePointBefore(const Text &text, qint64 pos)
{
    qint64 start = pos - 1;
    while (start > 0 && pos - start < 4 && (text.at(start) & 0xC0) == 0x80)
        --start;
    if (start < 0)
        return 0;
    char bytes[4];
    const qint64 n = pos - start;
    for (qint64 i = 0; i < n; ++i)
        bytes[i] = char(text.at(start + i));
    return firstCodePoint(bytes, n);
}

char32_t codePointAt(const Text &text, qint64 pos)
{
    if (pos >= text.length())
        return 0;
    const unsigned char lead = text.at(pos);
    const qint64 n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char bytes[4];
    qint64 got = 0;
    for (; got < n && pos + got < text.length(); ++got)
        bytes[got] = char(text.at(pos + got));
    return firstCodePoint(bytes, got);
}

bool isWordCharacter(char32_t c)
{
    if (c == 0)
        return false;
    if (c < 0x80)
        return c == '_' || (c >= '0' && c <= '9') || isAsciiLetter(static_cast<unsigned char>(c));
    if (c == QChar::ReplacementCharacter)
        return false;
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

bool isWholeWord(const Text &text, const Match &m)
{
    return !wordBefore(text, m.start) && !wordAt(text, m.end);
}

} // namespace

void Text::append(QByteArray &out, qint64 start, qint64 end) const
{
    if (start < firstLength) {
        const qint64 stop = std::min(end, firstLength);
        out.append(first + start, stop - start);
        start = stop;
    }
    if (start < end)
        out.append(second + (start - firstLength), end - start);
}

namespace {

// The character at pos and its length in bytes; a byte that starts no UTF-8 character is
// a character of its own that matches nothing but itself.
char32_t decodeAt(const Text &text, qint64 pos, qint64 to, qint64 *length)
{
    const unsigned char lead = text.at(pos);
    const qint64 n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (n == 1 || pos + n > to) {
        *length = 1;
        return lead < 0x80 ? lead : 0xDC00 + lead; // a lone surrogate: never a pattern's character
    }
    char bytes[4];
    for (qint64 i = 0; i < n; ++i)
        bytes[i] = char(text.at(pos + i));
    const char32_t c = firstCodePoint(bytes, n);
    if (c == QChar::ReplacementCharacter) {
        *length = 1;
        return 0xDC00 + lead;
    }
    *length = n;
    return c;
}

char32_t caseFolded(char32_t c) { return QChar::toCaseFolded(c); }

} // namespace

Pattern::Pattern(const QByteArray &bytes, const Options &options) : m_bytes(bytes), m_options(options)
{
    m_asciiFolded = bytes;
    for (char &c : m_asciiFolded)
        c = char(fold(static_cast<unsigned char>(c)));
    const bool ascii =
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    m_unicodeCase = !options.matchCase && !ascii;
    if (!m_unicodeCase)
        return;
    const QString text = QString::fromUtf8(bytes);
    for (const char32_t c : text.toStdU32String())
        m_folded.push_back(caseFolded(c));
    if (m_folded.empty())
        return;
    // Every character whose folded case is the pattern's first: cased letters all lie
    // below U+20000.
    for (char32_t c = 0; c < 0x20000; ++c) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        if (caseFolded(c) == m_folded.front()) {
            const QByteArray utf8 = QString::fromStdU32String(std::u32string(1, c)).toUtf8();
            m_leads[static_cast<unsigned char>(utf8[0])] = true;
        }
    }
}

qint64 Pattern::matchFoldedAt(const Text &text, qint64 pos, qint64 to) const
{
    for (const char32_t want : m_folded) {
        if (pos >= to)
            return -1;
        qint64 length = 0;
        if (caseFolded(decodeAt(text, pos, to, &length)) != want)
            return -1;
        pos += length;
    }
    return pos;
}

Match Pattern::rawForward(const Text &text, qint64 from, qint64 to) const
{
    if (!m_unicodeCase) {
        const qint64 hit = scan(text, m_bytes, m_asciiFolded, m_options.matchCase, from, to);
        return hit < 0 ? Match{} : Match{hit, hit + size()};
    }
    for (qint64 pos = from; pos < to; ++pos) {
        if (!m_leads[text.at(pos)])
            continue;
        const qint64 end = matchFoldedAt(text, pos, to);
        if (end >= 0)
            return {pos, end};
    }
    return {};
}

bool wordBefore(const Text &text, qint64 pos) { return pos > 0 && isWordCharacter(codePointBefore(text, pos)); }
bool wordAt(const Text &text, qint64 pos) { return isWordCharacter(codePointAt(text, pos)); }

Match forward(const Text &text, const Pattern &pattern, qint64 from, qint64 to)
{
    from = std::max<qint64>(from, 0);
    to = std::min(to, text.length());
    if (pattern.size() == 0 || from > to)
        return {};
    for (qint64 pos = from; pos < to;) {
        const Match m = pattern.rawForward(text, pos, to);
        if (!m.found())
            return {};
        if (!pattern.m_options.wholeWord || isWholeWord(text, m))
            return m;
        pos = m.start + 1;
    }
    return {};
}

Match backward(const Text &text, const Pattern &pattern, qint64 from, qint64 to)
{
    const qint64 n = pattern.size();
    from = std::max<qint64>(from, 0);
    to = std::min(to, text.length());
    if (n == 0 || from >= to)
        return {};
    // Windows taken from the end backwards, each searched forwards for its last match;
    // consecutive windows overlap by the pattern's length, so a match across the border
    // of two is seen in the earlier one. (A case of a character may be longer than the
    // pattern's own; four bytes a character cover every case.)
    const qint64 reach = 4 * n;
    const qint64 window = std::max<qint64>(1 << 20, 4 * reach);
    for (qint64 end = to;;) {
        const qint64 start = std::max(from, end - window);
        Match last;
        for (Match m = forward(text, pattern, start, end); m.found(); m = forward(text, pattern, m.start + 1, end))
            last = m;
        if (last.found() || start == from)
            return last;
        end = std::min(to, start + reach);
    }
}

} // namespace bytesearch
