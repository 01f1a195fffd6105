// Finding a text in the editor box: plain text through a byte search, regular expressions
// through the expression engine, both over the box's buffer in place, a slice of the work
// at a time where the caller wants the window kept free.
#pragma once

#include "search/bytesearch.h"
#include "search/regexsearch.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <limits>
#include <memory>
#include <optional>

class NotepadBox;

namespace textsearch {

struct Request
{
    QString what;
    bool matchCase = false;
    bool wholeWord = false;
    bool regularExpression = false;
};

using Match = bytesearch::Match;
using Status = regexsearch::Status;

class Scan;

// A request made ready for searching the box's text.
class Finder
{
public:
    Finder(NotepadBox *box, const Request &request);
    ~Finder();

    // Why the request finds nothing whatever the text (an invalid expression), or why the
    // last search gave up (an expression too costly for the text). Empty otherwise.
    QString error() const { return m_error; }
    bool isExpression() const { return m_expression != nullptr; }

    // Searches without a deadline, for a short stretch: the first match with
    // from <= start and end <= to, and the last one.
    Match forward(qint64 from, qint64 to);
    Match backward(qint64 from, qint64 to);
    // Whether the text from start to end is a match (the one a search from start takes),
    // at the cost of one attempt there whatever the length: a whole large page selected
    // costs no search of it.
    bool isMatch(qint64 start, qint64 end);
    // The text that replaces the match that forward(), backward() or isMatch() found last: with
    // itself, or for an expression with \0 to \9 standing for the match and its groups
    // and \n, \r, \t, \\ for those bytes.
    QByteArray replacement(const QByteArray &with) const;

    // The box's positions one character on, and one back.
    qint64 after(qint64 pos) const;
    qint64 before(qint64 pos) const;

    NotepadBox *box() const { return m_box; }

private:
    friend class Scan;
    bytesearch::Text text() const;
    regexsearch::Subject subject() const;
    Match oneShot(qint64 from, qint64 to, bool backwards);

    NotepadBox *m_box;
    QByteArray m_pattern;
    bytesearch::Options m_options;
    std::optional<bytesearch::Pattern> m_plain;
    std::unique_ptr<regexsearch::Expression> m_expression;
    std::unique_ptr<Scan> m_last;
    QString m_error;
};

// The matches of a stretch of the box's text one after another: forwards, each after the
// end of the one before (as Replace All takes them), or backwards, the same the other way
// round (see regexsearch::Scan); each lies wholly in the stretch (from <= start, end <= to). A long
// search goes a slice at a time: next() returns Going when the deadline passes, and is
// called again to go on. The text must not change while a scan is in use: drop the scan
// (and the finder's answers) on the box's Change. The finder must outlive it.
class Scan
{
public:
    Scan(Finder &finder, qint64 from, qint64 to, bool backwards = false);
    ~Scan();

    // Takes no match that starts after pos; called before the first next().
    void startNoLaterThan(qint64 pos);

    Status next(const QDeadlineTimer &deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    Match match() const { return m_match; }
    // After Failed: why, in plain words (also the finder's error() from then on).
    QString failure() const { return m_finder.error(); }
    // The text that replaces the match found last (see Finder::replacement).
    QByteArray replacement(const QByteArray &with) const;

private:
    Finder &m_finder;
    qint64 m_from, m_to;
    bool m_backwards;
    qint64 m_lastStart = std::numeric_limits<qint64>::max();
    std::unique_ptr<regexsearch::Scan> m_expressionScan;
    Match m_match;
};

} // namespace textsearch
