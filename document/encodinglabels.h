// The names that pages give their encoding, read as browsers read them.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace textencoding {

// What an encoding label names, as browsers read labels ("latin1" and "iso-8859-1" are
// Windows-1252). Other is an encoding browsers know and the editor does not write.
struct Label
{
    enum Kind { Unknown, Utf8, Windows1252, Utf16, Other } kind = Unknown;
    // The encoding's own name ("Shift_JIS"), empty for Unknown.
    QString name;
    // The label as the page wrote it, trimmed and in lower case ("sjis").
    QString declared;
    // Where declaredEncoding() found it: the offset of the label's bytes, and how many.
    qint64 at = -1;
    qint64 length = 0;
};
Label encodingOfLabel(QByteArrayView label);

// The bytes at the page's start in which its encoding is declared.
constexpr qint64 DeclarationWindow = 1024;

// The encoding that the page declares in its first 1,024 bytes, by <meta charset=...> or by
// <meta http-equiv="Content-Type" content="...; charset=...">, read as a browser reads it
// before parsing (comments and other tags' attributes skipped). Unknown when none. A
// declared UTF-16 means UTF-8 (its bytes were read as ASCII to find it), unless
// keepUtf16: for the ASCII of a page whose bytes are UTF-16.
Label declaredEncoding(const char *data, qint64 length, bool keepUtf16 = false);

} // namespace textencoding
