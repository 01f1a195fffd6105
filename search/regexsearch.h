// Regular expressions over the editor's bytes where they lie, through PCRE2: compiled for
// patterns typed by anyone, run over texts of any size a slice of the work at a time, and
// giving up with an answer (not a crash) where a pattern costs too much for a text.
#pragma once

#include "search/bytesearch.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <deque>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace regexsearch {

using Match = bytesearch::Match;

// The text searched: its length, and its bytes from start to start + length in one
// piece (the editor box closes its gap over the stretch asked for, which can move the
// bytes of a stretch asked for before). A pointer handed out holds until the next call.
struct Subject
{
    qint64 length = 0;
    std::function<const char *(qint64 start, qint64 length)> range;

    // Bytes held elsewhere, for as long as they live unchanged.
    static Subject of(const QByteArray &bytes);
};

enum class Status {
    Found,    // match() is the next match
    NotFound, // no more matches in the stretch
    Going,    // the deadline came first: call next() again to go on
    Failed,   // the engine gave up; failure() says why
};

// What a failed search says.
QString tooCostly();

// A pattern made ready: ECMAScript-like syntax, Unicode (UTF-8) text that need not be
// valid, ^ and $ at every line's start and end, any line end (CR, LF, CR LF).
class Expression
{
public:
    Expression(const QByteArray &pattern, bool matchCase);
    ~Expression();
    Expression(const Expression &) = delete;
    Expression &operator=(const Expression &) = delete;

    bool isValid() const;
    // Why the pattern is no expression, in plain words; empty when it is one.
    QString error() const { return m_error; }

    struct Code;

private:
    friend class Scan;
    std::unique_ptr<Code> m_code;
    QString m_error;
};

// The matches of a stretch of the text one after another: forwards, each after the end
// of the one before (as Replace All takes them), or backwards, the same matches the
// other way round (where none spans a line end: each is the last that a forward search
// from its line's start takes before the one after). A match lies wholly inside the
// stretch: from <= start and end <= to. A \G stands where the search set off, which
// after a stop at the deadline is where it went on.
// The text must not change while a scan is in use; drop it when it does.
class Scan
{
public:
    Scan(const Expression &expression, qint64 from, qint64 to, bool backwards = false, bool wholeWord = false);
    ~Scan();
    Scan(const Scan &) = delete;
    Scan &operator=(const Scan &) = delete;

    // Takes no match that starts after pos (before the first call): pos = from asks
    // whether the text matches right there, at the cost of one attempt.
    void startNoLaterThan(qint64 pos) { m_startLimit = std::min(m_startLimit, pos); }

    // Searches on for the next match until it is found, the stretch ends, or the
    // deadline passes; always does some of the work, even past the deadline.
    Status next(const Subject &text, const QDeadlineTimer &deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // The match found last.
    Match match() const { return m_match; }
    // After Failed: why, in plain words.
    QString failure() const { return m_failure; }
    // The text for the match found last: `with`, where \0 stands for the match, \1 to \9
    // for its groups (nothing for a group that took no part), and \n, \r, \t and \\ for
    // those bytes; any other \ stays as it is.
    QByteArray replacement(const Subject &text, const QByteArray &with) const;

private:
    struct Found
    {
        qint64 start = -1, end = -1;
        std::vector<qint64> groups; // start and end of \0 to \9, -1 when unset
    };
    // The first match starting in [from, startLimit]: Going leaves m_resume where to go on.
    Status attempt(const Subject &text, qint64 from, qint64 startLimit, const QDeadlineTimer &deadline, Found &out);
    // Clamps the stretch to the text and finds the latest start a match can have; false
    // when no match can be in it.
    bool limitStarts(const Subject &text);
    Status takeHeld();

    const Expression &m_expression;
    qint64 m_from, m_to;
    bool m_backwards, m_wholeWord;
    // Forwards: where the search goes on. Backwards: the latest start still to try.
    qint64 m_pos;
    bool m_limited = false;
    bool m_validText = false;
    // The latest start a match can have (see limitStarts).
    qint64 m_startLimit = std::numeric_limits<qint64>::max();
    // Backwards: the slice being searched, from m_sliceLow to m_pos, and how far into it;
    // the last matches found in it, and whether they are all it has.
    qint64 m_sliceLow = -1, m_slicePos = -1, m_window = 4096;
    static constexpr size_t MaxHeld = 1024;
    std::deque<Found> m_held;
    bool m_heldWhole = true;
    qint64 m_heldLow = 0;
    qint64 m_resume = -1;
    Match m_match;
    std::vector<qint64> m_groups; // start and end of \0 to \9, -1 when unset
    QString m_failure;
};

} // namespace regexsearch
