// Finding a text in the editor box: plain text through a byte search over the box's
// buffer in place, regular expressions through Scintilla's own search in its C++11 mode.
#pragma once

#include "search/bytesearch.h"

#include <QByteArray>
#include <QString>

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

// The expression with the cases of its letters beyond ASCII spelt out, for matching in
// any case.
QString anyCaseExpression(const QString &expression);

class Finder
{
public:
    Finder(NotepadBox *box, const Request &request);

    // Why the request finds nothing whatever the text: an invalid expression. Empty when
    // the request is sound.
    QString error() const { return m_error; }

    // The first match with from <= start and end <= to.
    Match forward(qint64 from, qint64 to);
    // The last match with from <= start and end <= to.
    Match backward(qint64 from, qint64 to);
    // The text that replaces the match found last: with itself, or for an expression with
    // \0 to \9 standing for the match and its groups and \n, \r, \t, \\ for those bytes.
    QByteArray replacement(const QByteArray &with) const;

    // The box's positions one character on, and one back.
    qint64 after(qint64 pos) const;
    qint64 before(qint64 pos) const;

private:
    Match scintillaSearch(qint64 start, qint64 end);
    bytesearch::Text text() const;

    NotepadBox *m_box;
    QByteArray m_pattern;
    bytesearch::Options m_options;
    bool m_regex = false;
    std::optional<bytesearch::Pattern> m_plain;
    int m_flags = 0;
    QString m_error;
};

} // namespace textsearch
