// The problems HTML Tidy finds in a page, and where in the page's bytes each one is.
// Nothing here touches a widget: a check runs on a thread of its own, over a copy of the
// bytes, with a TidyDoc of its own (libtidy keeps no state shared between documents).
#pragma once

#include <QByteArrayList>
#include <QList>
#include <QString>

namespace pageproblems {

enum class Kind { Error, Warning };

// A problem as tidy reports it: line and column count from 1 (0 for the whole page).
// Columns count characters as tidy reads them: a tab is one, the control characters tidy
// discards are none, and an invalid UTF-8 sequence is one.
struct Report
{
    int line = 0;
    int column = 0;
    Kind kind = Kind::Warning;
    QString message;
    // For a problem of an attribute: the words of the message that may name it. The mark
    // then covers the attribute in the tag instead of the whole tag.
    QByteArrayList attributeNames;
};

struct Outcome
{
    QList<Report> reports;
    // Tidy found more problems than were kept.
    bool truncated = false;
    // The page nests elements deeper than tidy, which parses them recursively, can go.
    bool tooDeep = false;
};

// How deep the page may nest its elements, at most, for tidy to check it: an element costs
// tidy's parser about 250 bytes of stack, and a page checked on a thread whose stack holds
// 256 MB stays far from its end.
constexpr int DeepestNesting = 50000;
constexpr qint64 CheckStackBytes = qint64(256) << 20;

// An upper bound of the page's nesting of elements: start tags less end tags, leaving out
// the elements that have no end tag or whose end tag may be left out, and what is inside
// comments, scripts and style sheets. It stops counting once past `stopAt`.
int nestingBound(const char *data, qint64 length, int stopAt);

// Checks UTF-8 bytes with tidy's HTML5 rules, without cleaning them up and without making an
// output document; keeps the warnings and errors, at most `limit` of them. A page nested
// deeper than DeepestNesting is not checked. Call it on a thread with CheckStackBytes of
// stack.
Outcome check(const char *data, qint64 length, int limit);

// A problem's place: the bytes from start to end, a whole tag, entity or word.
struct Mark
{
    qint64 start = 0;
    qint64 end = 0;
    Kind kind = Kind::Warning;
    QString message;
};

// The places of the reports in the bytes they were made from, in order of their start; the
// messages of reports of one kind at one place are joined. A report with no place in the
// bytes (an empty page) is left out.
QList<Mark> place(const char *data, qint64 length, const QList<Report> &reports);

} // namespace pageproblems
