#include "document/textencoding.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textencoding {

namespace {

using uchar = unsigned char;

constexpr char32_t Invalid = 0xFFFFFFFF;

// Windows-1252's bytes 80 to 9F; 81, 8D, 8F, 90 and 9D are unassigned and stand for the
// control characters of the same number, as browsers read them.
constexpr char32_t HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t windows1252Character(uchar byte)
{
    return byte >= 0x80 && byte < 0xA0 ? HighControls[byte - 0x80] : char32_t(byte);
}

// The byte of a character outside ASCII, or -1 where Windows-1252 has none.
int windows1252Byte(char32_t c)
{
    if (c >= 0xA0 && c <= 0xFF)
        return int(c);
    for (int i = 0; i < 32; ++i)
        if (HighControls[i] == c)
            return 0x80 + i;
    return -1;
}

// The UTF-8 form of each byte from 80 to FF.
struct Utf8Form
{
    uchar length;
    uchar bytes[3];
};
const std::array<Utf8Form, 128> Utf8Forms = [] {
    std::array<Utf8Form, 128> forms{};
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char32_t c = windows1252Character(uchar(b));
        Utf8Form &f = forms[size_t(b - 0x80)];
        if (c < 0x800) {
            f = {2, {uchar(0xC0 | (c >> 6)), uchar(0x80 | (c & 0x3F)), 0}};
        } else {
            f = {3, {uchar(0xE0 | (c >> 12)), uchar(0x80 | ((c >> 6) & 0x3F)), uchar(0x80 | (c & 0x3F))}};
        }
    }
    return forms;
}();

// The end of the run of ASCII bytes from p, at most to end.
const uchar *asciiEnd(const uchar *p, const uchar *end)
{
#if defined(__SSE2__)
    while (end - p >= 16) {
        const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        if (mask != 0)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    while (p < end && *p < 0x80)
        ++p;
    return p;
}

// Decodes the UTF-8 character at p, of which available bytes are there. Returns its length;
// 1 with Invalid for a byte that begins no valid character; 0 when the bytes there are a
// valid beginning of one that goes on past them.
int decodeUtf8(const uchar *p, qint64 available, char32_t *c)
{
    const uchar lead = p[0];
    if (lead < 0x80) {
        *c = lead;
        return 1;
    }
    int length;
    char32_t value;
    uchar low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // No overlong forms and no surrogates.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        *c = Invalid;
        return 1;
    }
    for (int i = 1; i < length; ++i) {
        if (i >= available)
            return 0;
        const uchar b = p[i];
        if (b < low || b > high) {
            *c = Invalid;
            return 1;
        }
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (b & 0x3F);
    }
    *c = value;
    return length;
}

} // namespace

QString name(Encoding encoding)
{
    return encoding == Encoding::Windows1252 ? QStringLiteral("windows-1252") : QStringLiteral("UTF-8");
}

bool isValidUtf8(const char *data, qint64 length)
{
    const uchar *p = reinterpret_cast<const uchar *>(data);
    const uchar *end = p + length;
    for (;;) {
        p = asciiEnd(p, end);
        if (p >= end)
            return true;
        char32_t c;
        const int n = decodeUtf8(p, end - p, &c);
        if (n == 0 || c == Invalid)
            return false;
        p += n;
    }
}

Decision decide(const char *data, qint64 length)
{
    const auto startsWith = [&](const char *mark, qint64 n) {
        return length >= n && std::memcmp(data, mark, size_t(n)) == 0;
    };
    if (startsWith("\xEF\xBB\xBF", 3))
        return {{Encoding::Utf8, true}, 3, {}};
    const QString utf16 = QStringLiteral("it is a UTF-16 page (%1, by its byte-order mark); "
                                         "the editor reads UTF-8 and Windows-1252 pages");
    if (startsWith("\xFF\xFE", 2))
        return {{}, 0, utf16.arg(QStringLiteral("little-endian"))};
    if (startsWith("\xFE\xFF", 2))
        return {{}, 0, utf16.arg(QStringLiteral("big-endian"))};
    const Label declared = declaredEncoding(data, length);
    switch (declared.kind) {
    case Label::Utf8:
        return {{Encoding::Utf8, false}, 0, {}};
    case Label::Windows1252:
        return {{Encoding::Windows1252, false}, 0, {}};
    case Label::Utf16:
    case Label::Other:
        return {{}, 0,
                QStringLiteral("the page declares the character encoding %1, which the editor cannot "
                               "read or write; it edits UTF-8 and Windows-1252 pages")
                    .arg(declared.name)};
    case Label::Unknown:
        break;
    }
    if (isValidUtf8(data, length))
        return {{Encoding::Utf8, false}, 0, {}};
    return {{Encoding::Windows1252, false}, 0, {}};
}

bool toBoxText(QByteArray *data, qint64 maxBytes, PageEncoding *page, QString *error)
{
    const Decision decision = decide(data->constData(), data->size());
    if (!decision.refusal.isEmpty()) {
        *error = decision.refusal;
        return false;
    }
    const char *text = data->constData() + decision.textStart;
    const qint64 length = data->size() - decision.textStart;
    const qint64 boxLength =
        decision.page.encoding == Encoding::Windows1252 ? windows1252Utf8Length(text, length) : length;
    if (boxLength > maxBytes) {
        *error = QStringLiteral("in UTF-8, as the editor holds it, the text is %1 bytes long; the editor holds "
                                "at most %2 bytes")
                     .arg(boxLength)
                     .arg(maxBytes);
        return false;
    }
    if (decision.page.encoding == Encoding::Windows1252)
        windows1252ToUtf8InPlace(data, boxLength);
    else if (decision.textStart > 0)
        data->remove(0, decision.textStart);
    *page = decision.page;
    return true;
}

qint64 windows1252Utf8Length(const char *data, qint64 length)
{
    const uchar *p = reinterpret_cast<const uchar *>(data);
    const uchar *end = p + length;
    qint64 total = length;
    for (;;) {
        p = asciiEnd(p, end);
        if (p >= end)
            return total;
        total += Utf8Forms[*p - 0x80].length - 1;
        ++p;
    }
}

void windows1252ToUtf8InPlace(QByteArray *data, qint64 utf8Length)
{
    // From the end backwards: each character's UTF-8 is at least as long as its byte, so
    // what is written never reaches a byte not yet read. No second buffer of the text's
    // size is touched, page by page, while the user waits.
    qint64 in = data->size();
    qint64 out = utf8Length;
    data->resize(utf8Length);
    uchar *b = reinterpret_cast<uchar *>(data->data());
    while (in > 0) {
#if defined(__SSE2__)
        if (in >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + in - 16));
            const unsigned mask = unsigned(_mm_movemask_epi8(bytes));
            if (mask == 0) {
                in -= 16;
                out -= 16;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(b + out), bytes);
                continue;
            }
            // The ASCII bytes above the last byte that is not.
            const int ascii = __builtin_clz(mask) - 16;
            if (ascii > 0) {
                in -= ascii;
                out -= ascii;
                std::memmove(b + out, b + in, size_t(ascii));
            }
        }
#endif
        const uchar c = b[--in];
        if (c < 0x80) {
            b[--out] = c;
            continue;
        }
        const Utf8Form &f = Utf8Forms[c - 0x80];
        out -= f.length;
        b[out] = f.bytes[0];
        b[out + 1] = f.bytes[1];
        if (f.length == 3)
            b[out + 2] = f.bytes[2];
    }
}

QByteArray windows1252ToUtf8(const char *data, qint64 length)
{
    QByteArray out(windows1252Utf8Length(data, length), Qt::Uninitialized);
    const uchar *p = reinterpret_cast<const uchar *>(data);
    const uchar *end = p + length;
    uchar *o = reinterpret_cast<uchar *>(out.data());
    for (;;) {
        const uchar *run = asciiEnd(p, end);
        std::memcpy(o, p, size_t(run - p));
        o += run - p;
        p = run;
        if (p >= end)
            break;
        // A run of characters outside ASCII, as in a word of Greek or a row of dashes.
        while (p < end && *p >= 0x80) {
            const Utf8Form &f = Utf8Forms[*p - 0x80];
            o[0] = f.bytes[0];
            o[1] = f.bytes[1];
            if (f.length == 3)
                o[2] = f.bytes[2];
            o += f.length;
            ++p;
        }
    }
    return out;
}

// --- the encoder -------------------------------------------------------------------------

namespace {

// An ASCII run at least this long goes to the write in place; a shorter one is copied
// along with the converted characters around it, as writing it on its own would cost more.
constexpr qint64 InPlaceRun = 4096;
// Room for the longest thing one character turns into: "&#1114111;".
constexpr qint64 CharacterRoom = 16;

char *putReference(char *out, char32_t c)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + c % 10);
        c /= 10;
    } while (c != 0);
    *out++ = '&';
    *out++ = '#';
    while (n > 0)
        *out++ = digits[--n];
    *out++ = ';';
    return out;
}

} // namespace

Encoder::Encoder(PageEncoding page, Text text, qint64 from)
    : m_page(page), m_text(text), m_position(std::clamp<qint64>(from, 0, text.length()))
{
    m_markPending = page.byteOrderMark && m_position == 0;
    // Back to the start of a character the offset falls inside.
    const auto at = [&](qint64 i) {
        return uchar(i < text.firstLength ? text.first[i] : text.second[i - text.firstLength]);
    };
    // UTF-8 goes out byte for byte, from wherever it starts.
    const qint64 lookBack = page.encoding == Encoding::Windows1252 ? 3 : 0;
    for (qint64 back = 1; back <= lookBack && m_position - back >= 0 && m_position < text.length(); ++back) {
        if ((at(m_position - back + 1) & 0xC0) != 0x80)
            break;
        uchar lead[4];
        const qint64 available = std::min<qint64>(4, text.length() - (m_position - back));
        for (qint64 i = 0; i < available; ++i)
            lead[i] = at(m_position - back + i);
        char32_t c;
        const int n = decodeUtf8(lead, available, &c);
        if (c != Invalid && n > back) {
            m_position -= back;
            break;
        }
    }
}

const unsigned char *Encoder::piece(qint64 *pieceStart, qint64 *pieceLength) const
{
    if (m_position < m_text.firstLength) {
        *pieceStart = 0;
        *pieceLength = m_text.firstLength;
        return reinterpret_cast<const uchar *>(m_text.first);
    }
    *pieceStart = m_text.firstLength;
    *pieceLength = m_text.secondLength;
    return reinterpret_cast<const uchar *>(m_text.second);
}

QByteArrayView Encoder::next(char *buffer, qint64 capacity)
{
    if (m_markPending) {
        m_markPending = false;
        return QByteArrayView("\xEF\xBB\xBF", 3);
    }
    if (m_position >= m_text.length())
        return {};
    if (m_page.encoding == Encoding::Windows1252)
        return nextWindows1252(buffer, capacity);
    qint64 start, length;
    const uchar *base = piece(&start, &length);
    const qint64 offset = m_position - start;
    const qint64 n = std::min(length - offset, capacity);
    m_position += n;
    return QByteArrayView(reinterpret_cast<const char *>(base + offset), n);
}

QByteArrayView Encoder::nextWindows1252(char *buffer, qint64 capacity)
{
    qint64 start, length;
    const uchar *base = piece(&start, &length);
    const uchar *p = base + (m_position - start);
    const uchar *end = base + length;
    const bool lastPiece = start + length == m_text.length();

    const uchar *limit = p + std::min<qint64>(end - p, capacity);
    const uchar *run = asciiEnd(p, limit);
    if (run == limit || run - p >= InPlaceRun) {
        m_position += run - p;
        return QByteArrayView(reinterpret_cast<const char *>(p), run - p);
    }

    char *out = buffer;
    char *const outLimit = buffer + capacity - CharacterRoom;
    while (p < end && out <= outLimit) {
#if defined(__SSE2__)
        if (end - p >= 16) {
            // Sixteen bytes go out as they are; as many of them count as are ASCII.
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
            const int mask = _mm_movemask_epi8(bytes);
            const int ascii = mask == 0 ? 16 : __builtin_ctz(unsigned(mask));
            p += ascii;
            out += ascii;
            // Back to the room check before the character that follows.
            if (ascii > 0)
                continue;
        }
#endif
        if (*p < 0x80) {
            *out++ = char(*p++);
            continue;
        }
        char32_t c;
        int n = decodeUtf8(p, end - p, &c);
        const qint64 offset = start + (p - base);
        if (n == 0 && !lastPiece) {
            // The character goes on in the second piece.
            uchar joint[4];
            const qint64 here = end - p;
            const qint64 there = std::min<qint64>(4 - here, m_text.secondLength);
            std::memcpy(joint, p, size_t(here));
            std::memcpy(joint + here, m_text.second, size_t(there));
            n = decodeUtf8(joint, here + there, &c);
            if (n == 0) {
                n = 1;
                c = Invalid;
            }
        } else if (n == 0) {
            n = 1;
            c = Invalid;
        }
        if (c == Invalid) {
            *out++ = char(*p);
        } else {
            const int byte = windows1252Byte(c);
            if (byte >= 0) {
                *out++ = char(byte);
            } else {
                if (!m_unencodable)
                    m_unencodable = Unencodable{offset, c};
                out = putReference(out, c);
            }
        }
        if (n > end - p) {
            // Carried on into the second piece.
            m_position = m_text.firstLength + (n - (end - p));
            return QByteArrayView(buffer, out - buffer);
        }
        p += n;
    }
    m_position = start + (p - base);
    return QByteArrayView(buffer, out - buffer);
}

Encoded encode(PageEncoding page, Text text)
{
    Encoded result;
    if (page.encoding == Encoding::Utf8) {
        result.bytes.reserve(text.length() + 3);
        if (page.byteOrderMark)
            result.bytes.append("\xEF\xBB\xBF", 3);
        result.bytes.append(text.first, text.firstLength);
        result.bytes.append(text.second, text.secondLength);
        return result;
    }
    result.bytes.reserve(text.length());
    constexpr qint64 Capacity = 1 << 18;
    QByteArray buffer(Capacity, Qt::Uninitialized);
    Encoder encoder(page, text);
    for (;;) {
        const QByteArrayView stretch = encoder.next(buffer.data(), Capacity);
        if (stretch.isEmpty())
            break;
        result.bytes.append(stretch.data(), stretch.size());
    }
    result.unencodable = encoder.firstUnencodable();
    return result;
}

} // namespace textencoding
