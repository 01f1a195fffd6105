// The encodings of pages. The editor box always holds UTF-8; a page in another encoding is
// converted where it meets a file: when it is opened, saved, and written to the preview file.
#pragma once

#include "document/encodinglabels.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace textencoding {

enum class Encoding { Utf8, Windows1252 };

// The encoding a document is read and written in, as Open found it; a new document is UTF-8.
struct PageEncoding
{
    Encoding encoding = Encoding::Utf8;
    // The file starts with a UTF-8 byte-order mark. The box does not hold it; every write
    // of the page puts it back in front.
    bool byteOrderMark = false;

    bool operator==(const PageEncoding &) const = default;
    // Whether the page's bytes are the box's bytes as they are.
    bool isBoxBytes() const { return encoding == Encoding::Utf8 && !byteOrderMark; }
};

// The name browsers know the encoding by: "UTF-8", "windows-1252".
QString name(Encoding encoding);

bool isValidUtf8(const char *data, qint64 length);

// What Open decided about a file's bytes.
struct Decision
{
    PageEncoding page;
    // Where the text starts: after a byte-order mark.
    qint64 textStart = 0;
    // Why the page cannot be edited; empty when it can.
    QString refusal;
};
// In this order: a byte-order mark; the encoding the page declares; valid UTF-8 is UTF-8;
// anything else is Windows-1252.
Decision decide(const char *data, qint64 length);

// Turns a file's bytes into the box's text: decides the page's encoding and converts the
// bytes to UTF-8, without a byte-order mark. On failure (a page the editor cannot read, or
// text longer than maxBytes) returns false with error set, and leaves data as it was.
bool toBoxText(QByteArray *data, qint64 maxBytes, PageEncoding *page, QString *error);

// The UTF-8 length of Windows-1252 text, and the text converted. Every byte has its
// character: the five bytes Windows-1252 leaves unassigned (81 8D 8F 90 9D) stand for the
// control characters of the same number, so the conversion back gives the same bytes.
qint64 windows1252Utf8Length(const char *data, qint64 length);
QByteArray windows1252ToUtf8(const char *data, qint64 length);
// The same within data, which then holds utf8Length bytes (windows1252Utf8Length's).
void windows1252ToUtf8InPlace(QByteArray *data, qint64 utf8Length);

// The box's text as the editor holds it, in two pieces: first, then second.
struct Text
{
    const char *first = nullptr;
    qint64 firstLength = 0;
    const char *second = nullptr;
    qint64 secondLength = 0;
    qint64 length() const { return firstLength + secondLength; }
};

// A character of the box's text that the page's encoding cannot hold.
struct Unencodable
{
    qint64 offset = 0; // in the box's bytes
    char32_t character = 0;
};

// Writes the box's text in the page's encoding, stretch by stretch, from a byte of the
// box's text on (so that a write may start at the first changed byte). A character that
// the encoding cannot hold is written as an HTML character reference ("&#20013;"), which
// a browser shows as that character; the first one is remembered. A byte that is no part
// of a UTF-8 character is written as it is.
class Encoder
{
public:
    // In a Windows-1252 page, an offset inside a character starts at that character.
    Encoder(PageEncoding page, Text text, qint64 from = 0);

    // The next stretch of the page's bytes: in place in the text where it needs no
    // conversion, otherwise converted into buffer. Empty once everything is written.
    // capacity is at least MinimumCapacity; a stretch is at most capacity bytes long, in
    // place too, so that a write of it follows close behind the pass that read the text.
    QByteArrayView next(char *buffer, qint64 capacity);
    static constexpr qint64 MinimumCapacity = 64;

    const std::optional<Unencodable> &firstUnencodable() const { return m_unencodable; }
    // The box offset where the next stretch begins: the start of a character in a
    // Windows-1252 page, so that an Encoder made from it goes on as this one would.
    qint64 position() const { return m_position; }

private:
    QByteArrayView nextWindows1252(char *buffer, qint64 capacity);
    // The piece being read and the box offset of its first byte.
    const unsigned char *piece(qint64 *pieceStart, qint64 *pieceLength) const;

    PageEncoding m_page;
    Text m_text;
    qint64 m_position = 0;
    bool m_markPending = false;
    std::optional<Unencodable> m_unencodable;
};

// The whole page as Save writes it (without the CR LF that every write adds), and the first
// character the page's encoding cannot hold, if any.
struct Encoded
{
    QByteArray bytes;
    std::optional<Unencodable> unencodable;
};
Encoded encode(PageEncoding page, Text text);

} // namespace textencoding
