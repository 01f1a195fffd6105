// The encodings of pages. The editor box always holds UTF-8; a page in another encoding is
// converted where it meets a file: when it is opened, saved, and written to the preview file.
#pragma once

#include "document/encodinglabels.h"
#include "document/rawbytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace textencoding {

class CharacterTable;

// Every encoding that browsers read pages in.
enum class Encoding {
    Utf8,
    Windows1252,
    Ibm866,
    Iso8859_2,
    Iso8859_3,
    Iso8859_4,
    Iso8859_5,
    Iso8859_6,
    Iso8859_7,
    Iso8859_8,
    Iso8859_8I,
    Iso8859_10,
    Iso8859_13,
    Iso8859_14,
    Iso8859_15,
    Iso8859_16,
    Koi8R,
    Koi8U,
    Macintosh,
    Windows874,
    Windows1250,
    Windows1251,
    Windows1253,
    Windows1254,
    Windows1255,
    Windows1256,
    Windows1257,
    Windows1258,
    XMacCyrillic,
    Gbk,
    Gb18030,
    Big5,
    EucJp,
    Iso2022Jp,
    ShiftJis,
    EucKr,
    Utf16LE,
    Utf16BE,
};

// The encoding a document is read and written in, as Open found it; a new document is UTF-8.
struct PageEncoding
{
    Encoding encoding = Encoding::Utf8;
    // The file starts with a byte-order mark (UTF-8 or UTF-16). The box does not hold it;
    // every write of the page puts it back in front.
    bool byteOrderMark = false;
    // An ISO-2022-JP page that ends in another character set than ASCII, without the
    // escape back: writing it leaves the end as open as it found it.
    bool openEnd = false;

    bool operator==(const PageEncoding &) const = default;
    // Whether the page's bytes are the box's bytes as they are.
    bool isBoxBytes() const { return encoding == Encoding::Utf8 && !byteOrderMark; }
};

// The name browsers know the encoding by: "UTF-8", "windows-1252", "Shift_JIS".
QString name(Encoding encoding);
// The encoding of that name, as name() gives it.
std::optional<Encoding> encodingNamed(QStringView name);
// All of them, UTF-8 first, then as the list of encodings browsers read gives them.
QList<Encoding> allEncodings();

bool isValidUtf8(const char *data, qint64 length);

// What Open decided about a file's bytes.
struct Decision
{
    PageEncoding page;
    // Where the text starts: after a byte-order mark.
    qint64 textStart = 0;
    // Why this encoding, for the user: "as the page declares it (charset=koi8-r)".
    QString why;
};
// In this order: a byte-order mark; the encoding the page declares; valid UTF-8 is UTF-8;
// anything else is Windows-1252. A page without a byte-order mark whose bytes are
// UTF-16 (every other one zero) and that declares UTF-16 is UTF-16 in that byte order.
Decision decide(const char *data, qint64 length);
// The same for an encoding chosen by the user: only its own byte-order mark is taken.
Decision decideAs(Encoding chosen, const char *data, qint64 length);

// What Open did with a file's bytes.
struct Opened
{
    PageEncoding page;
    QString why;
    // Bytes that are no character of the encoding, held as raw-byte characters.
    qint64 rawBytes = 0;
};

// Turns a file's bytes into the box's text: decides the page's encoding (or takes the
// one chosen) and converts the bytes to UTF-8, without a byte-order mark. Every byte that
// is no character in the encoding becomes a raw-byte character, so nothing is refused
// for its bytes. On failure (text longer than maxBytes) returns false with error set, and
// leaves data as it was.
bool toBoxText(QByteArray *data, qint64 maxBytes, std::optional<Encoding> chosen, Opened *opened, QString *error);
bool toBoxText(QByteArray *data, qint64 maxBytes, PageEncoding *page, QString *error);
// Why a text of this length in the box is refused.
QString tooLongForBox(qint64 length, qint64 maxBytes);

// Turns a file's bytes into the box's text as they are read, a stretch at a time: hands
// the text on in pieces as it goes, the same text, in the same encoding, with the same
// raw bytes as toBoxText() makes of the whole file. Only the start of the page and the
// stretch at hand are held; a character cut in two at a stretch's end waits for the rest.
class Decoder
{
public:
    // Takes each piece of the box's text, in order. The text is valid until it returns.
    using Sink = std::function<void(const char *text, qint64 length)>;
    // chosen: the encoding named in the Open dialog; none for the page's own rule.
    Decoder(std::optional<Encoding> chosen, Sink sink);
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    enum class Step {
        Going,
        // A page declaring no encoding, taken for UTF-8 until here, has a byte that is no
        // part of a UTF-8 character after characters outside ASCII: it is Windows-1252,
        // and its text is to be made again from its first byte, into a sink that starts
        // afresh. The decoder is ready for that.
        Again,
        // No converter for the encoding; error() says so.
        Failed,
    };
    // Room for the next n bytes of the file, which took(n) then takes.
    char *room(qint64 n);
    Step took(qint64 n);
    // The end of the file: the rest goes to the sink.
    Step finish();

    // Once finished: the encoding and why, and the number of raw bytes.
    const Opened &opened() const { return m_opened; }
    // The file's bytes turned into text so far (the ones left waiting for the rest of a
    // character are not), and the text that made.
    qint64 bytesRead() const { return m_read; }
    qint64 textLength() const { return m_length; }
    const QString &error() const { return m_error; }

private:
    struct State;
    Step process(bool atEnd);
    Step chooseEncoding();
    void hand(const char *text, qint64 length);

    std::optional<Encoding> m_chosen;
    Sink m_sink;
    std::unique_ptr<State> m_state;
    Opened m_opened;
    qint64 m_read = 0;
    qint64 m_length = 0;
    QString m_error;
};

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
    // The text's first end bytes.
    Text upTo(qint64 end) const
    {
        if (end <= firstLength)
            return {first, end, nullptr, 0};
        return {first, firstLength, second, end - firstLength};
    }
    // Whether offset at starts a character that no character in front of it can go on
    // into: its byte is no UTF-8 continuation byte. An Encoder over the text cut there
    // (upTo) then puts out what one over the whole text does up to there.
    bool isCharacterStart(qint64 at) const
    {
        if (at <= 0 || at >= length())
            return true;
        const char byte = at < firstLength ? first[at] : second[at - firstLength];
        return (uchar(byte) & 0xC0) != 0x80;
    }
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
// a browser shows as that character; the first one is remembered. A raw-byte character is
// written as its byte, and so is a byte that is no part of a UTF-8 character.
class Encoder
{
public:
    // In a page that is not UTF-8, an offset inside a character starts at that character.
    // An encoding that shifts between character sets (ISO-2022-JP) goes on from state,
    // which state() gave at that offset; 0 at the start.
    Encoder(PageEncoding page, Text text, qint64 from = 0, int state = 0);
    ~Encoder();

    // The next stretch of the page's bytes: in place in the text where it needs no
    // conversion, otherwise converted into buffer. Empty once everything is written.
    // capacity is at least MinimumCapacity; a stretch is at most capacity bytes long, in
    // place too, so that a write of it follows close behind the pass that read the text.
    QByteArrayView next(char *buffer, qint64 capacity);
    static constexpr qint64 MinimumCapacity = 64;

    const std::optional<Unencodable> &firstUnencodable() const { return m_unencodable; }
    // The box offset where the next stretch begins: the start of a character in a page
    // that is not UTF-8, so that an Encoder made from it (with state()) goes on as this
    // one would.
    qint64 position() const { return m_position; }
    int state() const { return m_state; }

private:
    QByteArrayView nextBytes(char *buffer, qint64 capacity);
    QByteArrayView nextUtf16(char *buffer, qint64 capacity);
    QByteArrayView nextIso2022Jp(char *buffer, qint64 capacity);
    // The piece being read and the box offset of its first byte.
    const unsigned char *piece(qint64 *pieceStart, qint64 *pieceLength) const;
    // The character at the position, its length in the box (0 at the end); Invalid for a
    // byte that begins none.
    int characterAt(char32_t *c) const;

    PageEncoding m_page;
    Text m_text;
    qint64 m_position = 0;
    bool m_markPending = false;
    int m_state = 0;
    bool m_closed = false;
    std::shared_ptr<const CharacterTable> m_table;
    std::optional<Unencodable> m_unencodable;
};

// The CR LF that every write of a page adds at its end, in the page's encoding.
QByteArrayView lineEnd(PageEncoding page);

// The whole page as Save writes it (without the CR LF that every write adds), and the first
// character the page's encoding cannot hold, if any.
struct Encoded
{
    QByteArray bytes;
    std::optional<Unencodable> unencodable;
};
Encoded encode(PageEncoding page, Text text);

} // namespace textencoding
