// libFuzzer target for the byte search: over any text, split anywhere into the two pieces
// of the editor's buffer, it finds what a plain search over the joined text finds, a
// match lies inside the text on character boundaries, and searching back gives the last
// of the matches searching forward gives.
#include "search/bytesearch.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c | 0x20 : c; }

bool asciiOnly(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The first place from `from` where the pattern's bytes occur, ASCII letters folded.
qint64 naive(const QByteArray &text, const QByteArray &pattern, bool matchCase, qint64 from)
{
    for (qint64 i = from; i + pattern.size() <= text.size(); ++i) {
        qint64 k = 0;
        while (k < pattern.size() && (matchCase ? text[i + k] == pattern[k]
                                                : fold(uchar(text[i + k])) == fold(uchar(pattern[k]))))
            ++k;
        if (k == pattern.size())
            return i;
    }
    return -1;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const bytesearch::Options options{bool(data[0] & 1), bool(data[0] & 2)};
    const qsizetype n = std::min<qsizetype>(1 + data[1] % 8, qsizetype(size) - 3);
    if (n <= 0)
        return 0;
    // A pattern comes from the find box: always whole characters of UTF-8.
    const QByteArray pattern = QString::fromUtf8(reinterpret_cast<const char *>(data) + 3, n).toUtf8();
    const QByteArray text(reinterpret_cast<const char *>(data) + 3 + n, qsizetype(size) - 3 - n);
    if (pattern.isEmpty())
        return 0;
    const qint64 gap = text.isEmpty() ? 0 : data[2] % (text.size() + 1);
    const bytesearch::Text t{text.constData(), gap, text.constData() + gap, text.size() - gap};
    const bytesearch::Pattern p(pattern, options);
    const bool byBytes = options.matchCase || asciiOnly(pattern);

    bytesearch::Match last;
    qint64 from = 0;
    for (bytesearch::Match m = bytesearch::forward(t, p, 0, text.size()); m.found();
         m = bytesearch::forward(t, p, m.start + 1, text.size())) {
        check(m.start >= from && m.start < m.end && m.end <= text.size());
        const QByteArray found = text.mid(m.start, m.end - m.start);
        if (byBytes) {
            // Nothing the plain search sees is skipped, unless whole words rule it out.
            qint64 want = naive(text, pattern, options.matchCase, from);
            while (options.wholeWord && want >= 0 && want < m.start &&
                   (bytesearch::wordBefore(t, want) || bytesearch::wordAt(t, want + pattern.size())))
                want = naive(text, pattern, options.matchCase, want + 1);
            check(want == m.start);
        } else {
            // Beyond ASCII in any case: the match is the pattern, case-folded.
            check(QString::fromUtf8(found).toCaseFolded() == QString::fromUtf8(pattern).toCaseFolded());
        }
        if (options.wholeWord)
            check(!bytesearch::wordBefore(t, m.start) && !bytesearch::wordAt(t, m.end));
        last = m;
        from = m.start + 1;
    }
    if (byBytes && !options.wholeWord)
        check(naive(text, pattern, options.matchCase, from) < 0);
    check(bytesearch::backward(t, p, 0, text.size()) == last);
    return 0;
}
