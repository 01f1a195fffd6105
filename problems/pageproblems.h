// The problems found in a page, each with the bytes it covers and a message in plain words.
// The page is parsed as a browser parses it (the HTML standard's tree building, by libgumbo),
// and the problems are read off what the parser did: elements it had to close, end tags it
// had to drop, elements it moved, and names and values that HTML does not know. Nothing here
// touches a widget: a check runs on a thread of its own, over a copy of the bytes.
#pragma once

#include <QList>
#include <QString>

namespace pageproblems {

// An error changes how a browser reads the page (its elements end up elsewhere than the
// tags say); a warning leaves the page as written but breaks a rule of HTML.
enum class Kind { Error, Warning };

// What is wrong, for the messages and for whoever wants to tell the problems apart.
enum class Fault {
    LeftOpen,           // an element whose end tag is missing
    ClosedTwice,        // an end tag for an element already closed
    StrayEndTag,        // an end tag with no element of its name open
    BadNesting,         // tags that overlap, or an element where HTML does not let it stand
    UnknownElement,     // a misspelt or made-up element name
    UnknownAttribute,   // a misspelt or made-up attribute name
    BadReference,       // an & that starts no character reference as written
    MissingAlt,         // an img without alt
    DuplicateId,        // a second element with the same id
    Obsolete,           // an element that HTML no longer has
    DuplicateAttribute, // one attribute twice in a tag
    BadTag,             // a tag written wrongly: a slash or a space missing, an end tag with attributes
    Document,           // the page as a whole: its doctype, its title
};

// A problem's place: the bytes from start to end, a whole tag, attribute or reference.
struct Mark
{
    qint64 start = 0;
    qint64 end = 0;
    Kind kind = Kind::Warning;
    Fault fault = Fault::Document;
    QString message;
};

struct Outcome
{
    // In order of their start.
    QList<Mark> marks;
    // More problems were found than were kept.
    bool truncated = false;
    // The page nests elements deeper than the check goes.
    bool tooDeep = false;
};

// How deep the page may nest its elements, at most, for the check: the parser's tree is
// freed recursively, and each element it keeps open makes every later start tag look through
// the open ones. A page checked on a thread whose stack holds CheckStackBytes stays far from
// its end.
constexpr int DeepestNesting = 50000;
constexpr qint64 CheckStackBytes = qint64(256) << 20;

// An upper bound of the page's nesting of elements: start tags less end tags, leaving out
// the elements that have no end tag or whose end tag may be left out, and what is inside
// comments, scripts and style sheets. It stops counting once past `stopAt`.
int nestingBound(const char *data, qint64 length, int stopAt);

// Checks UTF-8 bytes (other bytes read as U+FFFD); keeps at most `limit` problems, the first
// in the page. A page nested deeper than DeepestNesting is not checked. Call it on a thread
// with CheckStackBytes of stack.
Outcome check(const char *data, qint64 length, int limit);

} // namespace pageproblems
