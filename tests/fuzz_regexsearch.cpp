// libFuzzer target for the expression engine of Find and Replace: any pattern over any text
// (long lines, bytes that are no UTF-8, NUL bytes), read only where the engine asks for
// it. A match lies in the stretch searched, each after the one before; a search stopped at
// every slice finds what one search finds; searching back gives the same matches the
// other way round; an invalid pattern says why in words of the program's own.
#include "search/regexsearch.h"

#include <QElapsedTimer>

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using regexsearch::Match;
using regexsearch::Status;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The text as the editor box hands it out: only the stretch asked for is readable, until
// the next call, so that a read outside the stretch, or through a pointer kept too long,
// is a fault the sanitizer sees.
struct StrictText
{
    QByteArray bytes;
    std::vector<char> held;
    regexsearch::Subject subject()
    {
        ASAN_UNPOISON_MEMORY_REGION(held.data(), held.size());
        held.assign(bytes.begin(), bytes.end());
        held.push_back(0);
        ASAN_POISON_MEMORY_REGION(held.data(), held.size());
        return {bytes.size(), [this](qint64 start, qint64 length) {
                    check(start >= 0 && length >= 0 && start + length <= bytes.size());
                    ASAN_POISON_MEMORY_REGION(held.data(), held.size());
                    ASAN_UNPOISON_MEMORY_REGION(held.data() + start, size_t(length));
                    return static_cast<const char *>(held.data() + start);
                }};
    }
    ~StrictText()
    {
        ASAN_UNPOISON_MEMORY_REGION(held.data(), held.size());
    }
};

// Matches enough to check a run by; a dense pattern over a long line stops there.
constexpr size_t MostMatches = 1000;

struct Run
{
    Status end = Status::NotFound;
    bool cut = false; // stopped at MostMatches
    std::vector<Match> matches;
    std::vector<QByteArray> replacements;
};

// Every match of the stretch, each deadline being what `slice` gives; stops at the run's
// own time limit (then `end` is Going).
Run scanAll(const regexsearch::Expression &e, StrictText &text, qint64 from, qint64 to, bool backwards,
            bool wholeWord, qint64 sliceMs, const QDeadlineTimer &runLimit)
{
    Run run;
    regexsearch::Scan scan(e, from, to, backwards, wholeWord);
    const regexsearch::Subject subject = text.subject();
    for (;;) {
        if (runLimit.hasExpired()) {
            run.end = Status::Going;
            return run;
        }
        const Status s = scan.next(subject, sliceMs < 0 ? runLimit : QDeadlineTimer(sliceMs));
        if (s == Status::Going)
            continue;
        if (s != Status::Found) {
            run.end = s;
            if (s == Status::Failed)
                check(!scan.failure().isEmpty());
            return run;
        }
        const Match m = scan.match();
        check(m.start >= from && m.start <= m.end && m.end <= to);
        run.matches.push_back(m);
        run.replacements.push_back(scan.replacement(subject, "<\\0|\\1\\9\\\\\\n>"));
        // Every match is one of its own: no more of them than places in the stretch.
        check(qint64(run.matches.size()) <= to - from + 1);
        if (run.matches.size() == MostMatches) {
            run.cut = true;
            return run;
        }
    }
}

bool spansALine(const QByteArray &text, const Match &m)
{
    for (qint64 i = m.start; i < m.end; ++i)
        if (text[i] == '\n' || text[i] == '\r')
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const bool matchCase = data[0] & 1, wholeWord = data[0] & 2, longLine = data[0] & 4, stretch = data[0] & 8;
    const qsizetype n = std::min<qsizetype>(1 + data[1] % 48, qsizetype(size) - 5);
    if (n <= 0)
        return 0;
    const QByteArray pattern(reinterpret_cast<const char *>(data) + 5, n);
    StrictText text;
    text.bytes = QByteArray(reinterpret_cast<const char *>(data) + 5 + n, qsizetype(size) - 5 - n);
    // A long line: the text over and over, up to 64 KB.
    if (longLine && !text.bytes.isEmpty()) {
        const qsizetype want = 4096 * (1 + data[4] % 16);
        const QByteArray piece = text.bytes;
        while (text.bytes.size() < want)
            text.bytes += piece;
    }
    const qint64 length = text.bytes.size();
    const qint64 from = stretch ? data[2] % (length + 1) : 0;
    const qint64 to = stretch ? from + data[3] % (length - from + 1) : length;

    const regexsearch::Expression e(pattern, matchCase);
    if (!e.isValid()) {
        check(!e.error().isEmpty());
        return 0;
    }
    check(e.error().isEmpty());
    // No input may take long, whatever the pattern: past the limit it only stops checking.
    const QDeadlineTimer runLimit(1000);
    const Run whole = scanAll(e, text, from, to, false, wholeWord, -1, runLimit);
    if (whole.end == Status::Going)
        return 0;
    for (size_t i = 1; i < whole.matches.size(); ++i) {
        const Match &a = whole.matches[i - 1], &b = whole.matches[i];
        check(b.start >= a.end && (b.start > a.start || b.end > a.end));
    }
    // \G stands where a search sets off, which slices move. Over text that is not UTF-8
    // this PCRE2's interpreter takes $ and \z in ways that hang on where a search sets
    // off (at the end of a run of valid text, or not at the text's end): only the
    // sanitizers and the bounds hold there.
    const bool startBound = pattern.contains("\\G");
    const bool validText = QByteArrayView(text.bytes).isValidUtf8();
    if (!startBound && validText) {
        const Run sliced = scanAll(e, text, from, to, false, wholeWord, 0, runLimit);
        if (sliced.end == Status::Going)
            return 0;
        check(sliced.cut == whole.cut);
        check(sliced.cut || sliced.end == whole.end);
        check(sliced.matches == whole.matches);
        check(sliced.replacements == whole.replacements);
    }
    // Back the same way, where the forward matches keep to their lines and no verb or \K
    // changes where a search may take up.
    bool sameBack = !startBound && validText && !pattern.contains("(*") && !pattern.contains("\\K") && !whole.cut &&
                    whole.end == Status::NotFound;
    for (const Match &m : whole.matches)
        sameBack = sameBack && !spansALine(text.bytes, m);
    const Run back = scanAll(e, text, from, to, true, wholeWord, data[4] & 1 ? 0 : -1, runLimit);
    // Back, each match starts before the one found before it.
    for (size_t i = 1; i < back.matches.size(); ++i)
        check(back.matches[i].start < back.matches[i - 1].start);
    if (back.end == Status::Going || back.cut || !sameBack)
        return 0;
    check(back.end == Status::NotFound);
    check(back.matches.size() == whole.matches.size());
    for (size_t i = 0; i < back.matches.size(); ++i) {
        check(back.matches[i] == whole.matches[whole.matches.size() - 1 - i]);
        check(back.replacements[i] == whole.replacements[whole.matches.size() - 1 - i]);
    }
    return 0;
}
