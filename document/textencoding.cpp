#include "document/textencoding.h"

#include "document/charactertables.h"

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

// Copies the run of ASCII bytes from p, at most to end, to *o and moves *o past them;
// returns the run's end. Sixteen bytes are stored at a time where as many are left before
// end, so *o needs room for end - p bytes.
const uchar *copyAscii(const uchar *p, const uchar *end, uchar **o)
{
    uchar *w = *o;
#if defined(__SSE2__)
    // Sixteen bytes go out as they are; as many of them count as are ASCII.
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w), bytes);
        const int mask = _mm_movemask_epi8(bytes);
        const int run = mask == 0 ? 16 : __builtin_ctz(unsigned(mask));
        p += run;
        w += run;
        if (run < 16)
            break;
    }
#endif
    while (p < end && *p < 0x80)
        *w++ = *p++;
    *o = w;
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

namespace {

struct EncodingInfo
{
    Encoding encoding;
    const char *name;
    // The converter its characters are taken from: ICU's name for the one whose table
    // is the one browsers read the encoding by, or "iconv:" and glibc's name where ICU's
    // data lacks the encoding. Empty for those converted here (UTF-8, Windows-1252,
    // UTF-16, and ISO-2022-JP, which shifts into EUC-JP's table).
    const char *converter;
};

// In the order of the list of encodings browsers read.
constexpr EncodingInfo Encodings[] = {
    {Encoding::Utf8, "UTF-8", ""},
    {Encoding::Ibm866, "IBM866", "ibm-866_P100-1995"},
    {Encoding::Iso8859_2, "ISO-8859-2", "ibm-912_P100-1995"},
    {Encoding::Iso8859_3, "ISO-8859-3", "ibm-913_P100-2000"},
    {Encoding::Iso8859_4, "ISO-8859-4", "ibm-914_P100-1995"},
    {Encoding::Iso8859_5, "ISO-8859-5", "ibm-915_P100-1995"},
    {Encoding::Iso8859_6, "ISO-8859-6", "ibm-1089_P100-1995"},
    {Encoding::Iso8859_7, "ISO-8859-7", "ibm-9005_X110-2007"},
    {Encoding::Iso8859_8, "ISO-8859-8", "ibm-5012_P100-1999"},
    {Encoding::Iso8859_8I, "ISO-8859-8-I", "ibm-5012_P100-1999"},
    {Encoding::Iso8859_10, "ISO-8859-10", "iso-8859_10-1998"},
    {Encoding::Iso8859_13, "ISO-8859-13", "ibm-921_P100-1995"},
    {Encoding::Iso8859_14, "ISO-8859-14", "iso-8859_14-1998"},
    {Encoding::Iso8859_15, "ISO-8859-15", "ibm-923_P100-1998"},
    {Encoding::Iso8859_16, "ISO-8859-16", "iconv:ISO-8859-16"},
    {Encoding::Koi8R, "KOI8-R", "ibm-878_P100-1996"},
    {Encoding::Koi8U, "KOI8-U", "ibm-1168_P100-2002"},
    {Encoding::Macintosh, "macintosh", "macos-0_2-10.2"},
    {Encoding::Windows874, "windows-874", "windows-874-2000"},
    {Encoding::Windows1250, "windows-1250", "ibm-5346_P100-1998"},
    {Encoding::Windows1251, "windows-1251", "ibm-5347_P100-1998"},
    {Encoding::Windows1252, "windows-1252", ""},
    {Encoding::Windows1253, "windows-1253", "ibm-5349_P100-1998"},
    {Encoding::Windows1254, "windows-1254", "ibm-5350_P100-1998"},
    {Encoding::Windows1255, "windows-1255", "ibm-9447_P100-2002"},
    {Encoding::Windows1256, "windows-1256", "ibm-9448_X100-2005"},
    {Encoding::Windows1257, "windows-1257", "ibm-9449_P100-2002"},
    {Encoding::Windows1258, "windows-1258", "ibm-5354_P100-1998"},
    {Encoding::XMacCyrillic, "x-mac-cyrillic", "macos-7_3-10.2"},
    // Browsers read GBK with gb18030's decoder, so a page in it is written with gb18030's
    // table too: a character outside GBK goes out in gb18030's four bytes, which they read.
    {Encoding::Gbk, "GBK", "gb18030"},
    {Encoding::Gb18030, "gb18030", "gb18030"},
    // Browsers' Big5 holds the Hong Kong characters as well.
    {Encoding::Big5, "Big5", "ibm-1375_P100-2008"},
    {Encoding::EucJp, "EUC-JP", "euc-jp-2007"},
    {Encoding::Iso2022Jp, "ISO-2022-JP", ""},
    {Encoding::ShiftJis, "Shift_JIS", "ibm-943_P15A-2003"},
    // Browsers' EUC-KR is Windows' code page 949, with the Unified Hangul Code.
    {Encoding::EucKr, "EUC-KR", "windows-949-2000"},
    {Encoding::Utf16BE, "UTF-16BE", ""},
    {Encoding::Utf16LE, "UTF-16LE", ""},
};

const EncodingInfo &infoOf(Encoding encoding)
{
    for (const EncodingInfo &info : Encodings)
        if (info.encoding == encoding)
            return info;
    return Encodings[0];
}

bool isUtf16(Encoding e) { return e == Encoding::Utf16LE || e == Encoding::Utf16BE; }

} // namespace

QString name(Encoding encoding) { return QString::fromLatin1(infoOf(encoding).name); }

std::optional<Encoding> encodingNamed(QStringView name)
{
    for (const EncodingInfo &info : Encodings)
        if (name == QLatin1String(info.name))
            return info.encoding;
    return std::nullopt;
}

QList<Encoding> allEncodings()
{
    QList<Encoding> all;
    for (const EncodingInfo &info : Encodings)
        all.append(info.encoding);
    return all;
}

// The table of a byte encoding, built at its first use and kept for the run.
std::shared_ptr<const CharacterTable> tableFor(Encoding encoding)
{
    static std::shared_ptr<const CharacterTable> tables[int(Encoding::Utf16BE) + 1];
    if (encoding == Encoding::Iso2022Jp)
        encoding = Encoding::EucJp;
    const char *converter = infoOf(encoding).converter;
    if (!*converter)
        return nullptr;
    std::shared_ptr<const CharacterTable> &table = tables[int(encoding)];
    if (!table)
        table = CharacterTable::build(converter);
    return table;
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

namespace {

// The bytes of a page without a byte-order mark that look like UTF-16: ASCII with a zero
// byte after (little-endian) or before (big-endian) each one. Returns the ASCII of its
// first 1,024 bytes, in which a declaration is looked for.
std::optional<Encoding> looksLikeUtf16(const char *data, qint64 length, QByteArray *ascii)
{
    if (length < 4)
        return std::nullopt;
    const uchar *p = reinterpret_cast<const uchar *>(data);
    std::optional<Encoding> order;
    if (p[0] != 0 && p[1] == 0 && p[2] != 0 && p[3] == 0)
        order = Encoding::Utf16LE;
    else if (p[0] == 0 && p[1] != 0 && p[2] == 0 && p[3] != 0)
        order = Encoding::Utf16BE;
    else
        return std::nullopt;
    const int low = order == Encoding::Utf16LE ? 0 : 1;
    const qint64 n = std::min<qint64>(length, DeclarationWindow) & ~qint64(1);
    for (qint64 i = 0; i < n; i += 2) {
        const uchar high = p[i + 1 - low];
        ascii->append(high == 0 && p[i + low] < 0x80 ? char(p[i + low]) : '?');
    }
    return order;
}

QString declaredWhy(const Label &label)
{
    return QStringLiteral("as the page declares it (charset=%1)").arg(label.declared);
}

} // namespace

namespace {

// A page that declares no encoding: UTF-8 where its bytes are valid UTF-8, else Windows-1252.
Decision undeclared(bool validUtf8)
{
    if (validUtf8)
        return {{Encoding::Utf8, false}, 0,
                QStringLiteral("as it declares no encoding and its bytes are valid UTF-8")};
    return {{Encoding::Windows1252, false}, 0,
            QStringLiteral("as it declares no encoding and its bytes are not valid UTF-8")};
}

// What the page's first bytes decide: its byte-order mark, or the encoding it declares.
// Only the first DeclarationWindow bytes are read: given those, the answer is the same as
// for the whole page.
std::optional<Decision> decideByHead(const char *data, qint64 length)
{
    const auto startsWith = [&](const char *mark, qint64 n) {
        return length >= n && std::memcmp(data, mark, size_t(n)) == 0;
    };
    const QString byMark = QStringLiteral("by its byte-order mark");
    if (startsWith("\xEF\xBB\xBF", 3))
        return Decision{{Encoding::Utf8, true}, 3, byMark};
    if (startsWith("\xFF\xFE", 2))
        return Decision{{Encoding::Utf16LE, true}, 2, byMark};
    if (startsWith("\xFE\xFF", 2))
        return Decision{{Encoding::Utf16BE, true}, 2, byMark};
    QByteArray wide;
    if (const std::optional<Encoding> order = looksLikeUtf16(data, length, &wide)) {
        const Label declared = declaredEncoding(wide.constData(), wide.size(), true);
        if (declared.kind == Label::Utf16)
            return Decision{{*order, false}, 0, declaredWhy(declared)};
    }
    const Label declared = declaredEncoding(data, length);
    if (declared.kind != Label::Unknown) {
        if (const std::optional<Encoding> e = encodingNamed(declared.name))
            return Decision{{*e, false}, 0, declaredWhy(declared)};
    }
    return std::nullopt;
}

} // namespace

Decision decide(const char *data, qint64 length)
{
    if (std::optional<Decision> d = decideByHead(data, length))
        return *d;
    return isValidUtf8(data, length) ? undeclared(true) : undeclared(false);
}

Decision decideAs(Encoding chosen, const char *data, qint64 length)
{
    const auto startsWith = [&](const char *mark, qint64 n) {
        return length >= n && std::memcmp(data, mark, size_t(n)) == 0;
    };
    Decision d{{chosen, false}, 0, QStringLiteral("as chosen in the Open dialog")};
    if ((chosen == Encoding::Utf8 && startsWith("\xEF\xBB\xBF", 3)) ||
        (chosen == Encoding::Utf16LE && startsWith("\xFF\xFE", 2)) ||
        (chosen == Encoding::Utf16BE && startsWith("\xFE\xFF", 2))) {
        d.page.byteOrderMark = true;
        d.textStart = chosen == Encoding::Utf8 ? 3 : 2;
    }
    return d;
}

namespace {

// The box's text as it is made from a page: grows as it goes.
class BoxText
{
public:
    // Room for the most the bytes can turn into, four bytes each (a raw byte), is taken
    // at once: the pages not written to are never touched, and no check on the way
    // needs to grow it.
    explicit BoxText(qint64 length) : m_bytes(length * 4 + 64, Qt::Uninitialized)
    {
        m_p = begin();
        m_end = begin() + m_bytes.size();
    }
    // Room for n more bytes at the returned place; written bytes are taken by advance().
    uchar *room(qint64 n)
    {
        if (m_end - m_p < n) {
            const qint64 used = m_p - begin();
            m_bytes.resize(std::max<qint64>(m_bytes.size() * 2, used + n + 64));
            m_p = begin() + used;
            m_end = begin() + m_bytes.size();
        }
        return m_p;
    }
    void advance(uchar *to) { m_p = to; }
    void putCharacter(char32_t c)
    {
        uchar *o = room(4);
        if (c < 0x80) {
            *o++ = uchar(c);
        } else if (c < 0x800) {
            *o++ = uchar(0xC0 | (c >> 6));
            *o++ = uchar(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = uchar(0xE0 | (c >> 12));
            *o++ = uchar(0x80 | ((c >> 6) & 0x3F));
            *o++ = uchar(0x80 | (c & 0x3F));
        } else {
            *o++ = uchar(0xF0 | (c >> 18));
            *o++ = uchar(0x80 | ((c >> 12) & 0x3F));
            *o++ = uchar(0x80 | ((c >> 6) & 0x3F));
            *o++ = uchar(0x80 | (c & 0x3F));
        }
        m_p = o;
    }
    void putRaw(uchar byte)
    {
        putCharacter(rawByteCharacter(byte));
        ++m_raw;
    }
    void putAscii(const uchar *p, qint64 n)
    {
        std::memcpy(room(n), p, size_t(n));
        m_p += n;
    }
    qint64 rawBytes() const { return m_raw; }
    // What has been put so far; clear() starts again in the same room.
    const char *data() const { return m_bytes.constData(); }
    qint64 size() const { return m_p - reinterpret_cast<const uchar *>(m_bytes.constData()); }
    void clear() { m_p = begin(); }
    QByteArray take()
    {
        m_bytes.resize(m_p - begin());
        m_bytes.squeeze();
        return std::move(m_bytes);
    }

private:
    uchar *begin() { return reinterpret_cast<uchar *>(m_bytes.data()); }
    QByteArray m_bytes;
    uchar *m_p = nullptr;
    uchar *m_end = nullptr;
    qint64 m_raw = 0;
};

// Decodes the characters that start before stop, each read with the bytes up to end, and
// returns where the first one not decoded starts. A character is read from at most
// table.longest() bytes, so with that many before end it reads as in the whole page.
const uchar *decodeBytes(const CharacterTable &table, const uchar *p, const uchar *stop, const uchar *end,
                         BoxText *out)
{
    const bool ascii = table.asciiCompatible();
    while (p < stop) {
        if (ascii) {
            uchar *o = out->room(stop - p);
            p = copyAscii(p, stop, &o);
            out->advance(o);
            if (p >= stop)
                break;
        }
        const CharacterTable::Read r = table.read(p, end - p);
        if (r.character == CharacterTable::None) {
            out->putRaw(*p++);
        } else {
            out->putCharacter(r.character);
            p += r.length;
        }
    }
    return p;
}

// The same for UTF-16: the units that start before stop; a surrogate pair is read with
// the four bytes it takes, a lone byte at the end (stop at end) as a raw byte.
const uchar *decodeUtf16(bool bigEndian, const uchar *p, const uchar *stop, const uchar *end, BoxText *out)
{
    const int hi = bigEndian ? 0 : 1, lo = 1 - hi;
    while (p < stop && end - p >= 2) {
#if defined(__SSE2__)
        // Eight characters of ASCII at a time, the common case of markup.
        while (end - p >= 16 && p < stop) {
            __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            if (bigEndian)
                units = _mm_or_si128(_mm_srli_epi16(units, 8), _mm_slli_epi16(units, 8));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(short(0xFF80))),
                                                  _mm_setzero_si128())) != 0xFFFF)
                break;
            uchar *o = out->room(8);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(units, units));
            out->advance(o + 8);
            p += 16;
        }
        if (p >= stop || end - p < 2)
            break;
#endif
        const char16_t unit = char16_t(p[hi] << 8 | p[lo]);
        if (unit < 0xD800 || unit > 0xDFFF) {
            out->putCharacter(unit);
            p += 2;
            continue;
        }
        if (unit <= 0xDBFF && end - p >= 4) {
            const char16_t trail = char16_t(p[2 + hi] << 8 | p[2 + lo]);
            if (trail >= 0xDC00 && trail <= 0xDFFF) {
                const char32_t c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (trail - 0xDC00);
                if (isRawByte(c)) {
                    for (int i = 0; i < 4; ++i)
                        out->putRaw(p[i]);
                } else {
                    out->putCharacter(c);
                }
                p += 4;
                continue;
            }
        }
        // A surrogate without its other half.
        out->putRaw(p[0]);
        out->putRaw(p[1]);
        p += 2;
    }
    if (stop == end && end - p == 1)
        out->putRaw(*p++);
    return p;
}

} // namespace

// --- ISO-2022-JP -----------------------------------------------------------------------

namespace iso2022 {

// The character sets the page shifts between, by escape sequences.
enum Set { Ascii, Roman, Jis0208, Katakana };

// The escape sequence that shifts into a set, as written here.
constexpr const char *Escape[4] = {"\x1b(B", "\x1b(J", "\x1b$B", "\x1b(I"};

// The set that the escape sequence at p shifts into, or -1.
int escapeAt(const uchar *p, qint64 available)
{
    if (available < 3 || p[0] != 0x1B)
        return -1;
    if (p[1] == '(') {
        if (p[2] == 'B')
            return Ascii;
        if (p[2] == 'J')
            return Roman;
        if (p[2] == 'I')
            return Katakana;
    } else if (p[1] == '$' && (p[2] == '@' || p[2] == 'B')) {
        return Jis0208;
    }
    return -1;
}

// How a character is written: the set it is written in and its bytes there. The set is
// the one it is in when that one holds it (ASCII in Roman, but for \ and ~).
struct Written
{
    int set = -1; // -1: none holds it
    int length = 0;
    uchar bytes[2]{};
};
Written writeIn(const CharacterTable &jis, int set, char32_t c)
{
    if (c < 0x80) {
        if (c == 0x0E || c == 0x0F || c == 0x1B)
            return {};
        if (set == Roman && c != 0x5C && c != 0x7E)
            return {Roman, 1, {uchar(c)}};
        return {Ascii, 1, {uchar(c)}};
    }
    if (c == 0xA5)
        return {Roman, 1, {0x5C}};
    if (c == 0x203E)
        return {Roman, 1, {0x7E}};
    if (c >= 0xFF61 && c <= 0xFF9F)
        return {Katakana, 1, {uchar(c - 0xFF61 + 0x21)}};
    char euc[4];
    if (jis.write(c, euc) == 2 && uchar(euc[0]) >= 0xA1 && uchar(euc[0]) <= 0xFE && uchar(euc[1]) >= 0xA1 &&
        uchar(euc[1]) <= 0xFE)
        return {Jis0208, 2, {uchar(euc[0] & 0x7F), uchar(euc[1] & 0x7F)}};
    return {};
}

// The character at p in a set, and its length; None where the bytes there are none.
CharacterTable::Read readIn(const CharacterTable &jis, int set, const uchar *p, qint64 available)
{
    const uchar b = p[0];
    if (b == 0x0E || b == 0x0F || b == 0x1B || b >= 0x80)
        return {};
    switch (set) {
    case Ascii:
        return {b, 1};
    case Roman:
        return {b == 0x5C ? char32_t(0xA5) : b == 0x7E ? char32_t(0x203E) : char32_t(b), 1};
    case Katakana:
        if (b >= 0x21 && b <= 0x5F)
            return {char32_t(0xFF61 + b - 0x21), 1};
        return {};
    default:
        break;
    }
    if (available < 2 || b < 0x21 || b > 0x7E || p[1] < 0x21 || p[1] > 0x7E)
        return {};
    const uchar euc[2] = {uchar(b | 0x80), uchar(p[1] | 0x80)};
    const CharacterTable::Read r = jis.read(euc, 2);
    if (r.character == CharacterTable::None || r.length != 2)
        return {};
    return {r.character, 2};
}

// A character read in the set it is in is one only where writing it gives the same
// bytes in the same set; otherwise its bytes are kept as they are.
bool writtenBack(const CharacterTable &jis, int set, char32_t c, const uchar *p, int length)
{
    const Written w = writeIn(jis, set, c);
    return w.set == set && w.length == length && std::memcmp(w.bytes, p, size_t(length)) == 0;
}

// The state of writing: the set, and the last raw bytes written (up to two, and how
// many), which with the next may be an escape sequence that shifts the set as a reader
// of the bytes would.
struct State
{
    int set = Ascii;
    int rawCount = 0;
    uchar raw[2]{};

    static State of(int packed)
    {
        State s;
        s.set = packed & 3;
        s.rawCount = (packed >> 2) & 3;
        s.raw[0] = uchar(packed >> 8);
        s.raw[1] = uchar(packed >> 16);
        return s;
    }
    // Only the raw bytes still counted: states that go on alike pack alike, so that a
    // write can tell where its conversion has come back to what an earlier one had.
    int packed() const
    {
        return set | rawCount << 2 | (rawCount > 0 ? raw[0] << 8 : 0) | (rawCount > 1 ? raw[1] << 16 : 0);
    }
    void wroteRaw(uchar b)
    {
        if (rawCount == 2) {
            const uchar seq[3] = {raw[0], raw[1], b};
            const int shifted = escapeAt(seq, 3);
            if (shifted >= 0) {
                set = shifted;
                rawCount = 0;
                return;
            }
            raw[0] = raw[1];
            raw[1] = b;
            return;
        }
        raw[rawCount++] = b;
    }
    void wroteCharacter() { rawCount = 0; }
};

// Reads a page: the characters of each set, an escape sequence where it is the one this
// editor writes in front of the character after it (or the return to ASCII at the end);
// every other byte, escape sequences included, as a raw byte. So the page written again
// is its bytes exactly. Decodes what starts before stop, each thing read with the bytes
// up to end (stop is at end for the page's last bytes), going on from the set *set and
// leaving the set it ends in there; returns where it stopped. An escape and the
// character after it take at most five bytes.
const uchar *decode(const CharacterTable &jis, const uchar *p, const uchar *stop, const uchar *end, int *setIn,
                    BoxText *out)
{
    int set = *setIn;
    while (p < stop) {
        const int shifted = escapeAt(p, end - p);
        if (shifted >= 0) {
            const uchar *after = p + 3;
            bool dropped = false;
            if (after == end) {
                // The return to ASCII at the end is written as such.
                dropped = stop == end && shifted == Ascii && set != Ascii && p[1] == '(' && p[2] == 'B';
            } else if (std::memcmp(p, Escape[shifted], 3) == 0 && shifted != set) {
                const CharacterTable::Read next = readIn(jis, shifted, after, end - after);
                // The escape is the one written where the character needs its set.
                dropped = next.character != CharacterTable::None &&
                          writeIn(jis, set, next.character).set == shifted &&
                          writtenBack(jis, shifted, next.character, after, next.length);
            }
            if (!dropped) {
                for (int i = 0; i < 3; ++i)
                    out->putRaw(p[i]);
            }
            set = shifted;
            p += 3;
            continue;
        }
        const CharacterTable::Read r = readIn(jis, set, p, end - p);
        if (r.character != CharacterTable::None && writtenBack(jis, set, r.character, p, r.length)) {
            out->putCharacter(r.character);
            p += r.length;
        } else {
            out->putRaw(*p++);
        }
    }
    *setIn = set;
    return p;
}

// Bytes an escape and the character after it may take.
constexpr qint64 Lookahead = 5;

} // namespace iso2022

QString tooLongForBox(qint64 length, qint64 maxBytes)
{
    return QStringLiteral("in UTF-8, as the editor holds it, the text is %1 bytes long; the editor holds at most %2 "
                          "bytes")
        .arg(length)
        .arg(maxBytes);
}

bool toBoxText(QByteArray *data, qint64 maxBytes, std::optional<Encoding> chosen, Opened *opened, QString *error)
{
    const Decision decision = chosen ? decideAs(*chosen, data->constData(), data->size())
                                     : decide(data->constData(), data->size());
    const char *text = data->constData() + decision.textStart;
    const qint64 length = data->size() - decision.textStart;
    const Encoding encoding = decision.page.encoding;
    const auto tooLong = [&](qint64 boxLength) {
        *error = tooLongForBox(boxLength, maxBytes);
        return false;
    };
    PageEncoding page = decision.page;
    qint64 raw = 0;
    if (encoding == Encoding::Utf8) {
        if (length > maxBytes)
            return tooLong(length);
        if (decision.textStart > 0)
            data->remove(0, decision.textStart);
    } else if (encoding == Encoding::Windows1252) {
        const qint64 boxLength = windows1252Utf8Length(text, length);
        if (boxLength > maxBytes)
            return tooLong(boxLength);
        windows1252ToUtf8InPlace(data, boxLength);
    } else {
        const uchar *p = reinterpret_cast<const uchar *>(text);
        const uchar *end = p + length;
        BoxText out(length);
        if (isUtf16(encoding)) {
            decodeUtf16(encoding == Encoding::Utf16BE, p, end, end, &out);
        } else {
            const std::shared_ptr<const CharacterTable> table = tableFor(encoding);
            if (!table) {
                *error = QStringLiteral("the converter for %1 cannot be loaded").arg(name(encoding));
                return false;
            }
            if (encoding == Encoding::Iso2022Jp) {
                int set = iso2022::Ascii;
                iso2022::decode(*table, p, end, end, &set, &out);
                page.openEnd = set != iso2022::Ascii;
            } else {
                decodeBytes(*table, p, end, end, &out);
            }
        }
        raw = out.rawBytes();
        QByteArray box = out.take();
        if (box.size() > maxBytes)
            return tooLong(box.size());
        *data = std::move(box);
    }
    opened->page = page;
    opened->why = decision.why;
    opened->rawBytes = raw;
    return true;
}

bool toBoxText(QByteArray *data, qint64 maxBytes, PageEncoding *page, QString *error)
{
    Opened opened;
    if (!toBoxText(data, maxBytes, std::nullopt, &opened, error))
        return false;
    *page = opened.page;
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

namespace {

// Writes the UTF-8 of Windows-1252 text at o, which has room for it and 16 bytes more;
// returns its end.
uchar *windows1252Into(const uchar *p, const uchar *end, uchar *o)
{
    for (;;) {
        p = copyAscii(p, end, &o);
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
    return o;
}

} // namespace

QByteArray windows1252ToUtf8(const char *data, qint64 length)
{
    const qint64 utf8Length = windows1252Utf8Length(data, length);
    QByteArray out(utf8Length + 16, Qt::Uninitialized);
    const uchar *p = reinterpret_cast<const uchar *>(data);
    windows1252Into(p, p + length, reinterpret_cast<uchar *>(out.data()));
    out.truncate(utf8Length);
    return out;
}

// --- the decoder of a file as it is read --------------------------------------------------

namespace {

// Valid UTF-8 from p: where it stops (end, or the first byte of what is no character),
// whether that is a byte that is no part of a valid character or a character cut off at
// the end of the page (rather than one the next stretch completes), and where the first
// byte outside ASCII is (stop where none is before it).
struct Utf8Scan
{
    const uchar *stop;
    bool invalid;
    const uchar *firstOther;
};
Utf8Scan scanUtf8(const uchar *p, const uchar *end, bool atEnd)
{
    const uchar *firstOther = nullptr;
    for (;;) {
        p = asciiEnd(p, end);
        if (p >= end)
            return {end, false, firstOther ? firstOther : end};
        if (!firstOther)
            firstOther = p;
        // The common characters of a page outside ASCII, two bytes (Latin, Greek,
        // Cyrillic) or three (CJK and most punctuation) and no surrogate or overlong form,
        // checked here; the rest by the decoder.
        const uchar lead = p[0];
        if (lead >= 0xC2 && lead <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            p += 2;
            continue;
        }
        if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
            (p[2] & 0xC0) == 0x80) {
            p += 3;
            continue;
        }
        char32_t c;
        const int n = decodeUtf8(p, end - p, &c);
        if (n == 0 || c == Invalid)
            return {p, n != 0 || atEnd, firstOther};
        p += n;
    }
}

} // namespace

struct Decoder::State
{
    enum class Mode {
        Undecided,
        AsItIs,     // UTF-8: the bytes are the text
        Utf8Unless, // declaring nothing: UTF-8 as long as the bytes are valid UTF-8
        Windows1252,
        Bytes, // a table's encoding
        Utf16,
        Iso2022,
    } mode = Mode::Undecided;
    // Made again from the start: a page that declares nothing, whose bytes are not UTF-8.
    bool windows1252 = false;
    bool bigEndian = false;
    std::shared_ptr<const CharacterTable> table;
    int set = iso2022::Ascii;
    // Every byte handed on as UTF-8 so far was ASCII.
    bool allAscii = true;
    // The bytes waiting: the page's start until it decides the encoding, then what a
    // stretch left of a character it cut, then the stretch just read.
    QByteArray in;
    qint64 waiting = 0;
    // A byte-order mark at the start, not part of the text.
    qint64 skip = 0;
    BoxText out{0};
};

Decoder::Decoder(std::optional<Encoding> chosen, Sink sink)
    : m_chosen(chosen), m_sink(std::move(sink)), m_state(std::make_unique<State>())
{
}

Decoder::~Decoder() = default;

char *Decoder::room(qint64 n)
{
    State &s = *m_state;
    if (s.in.size() < s.waiting + n)
        s.in.resize(s.waiting + n);
    return s.in.data() + s.waiting;
}

Decoder::Step Decoder::took(qint64 n)
{
    m_state->waiting += n;
    return process(false);
}

Decoder::Step Decoder::finish() { return process(true); }

void Decoder::hand(const char *text, qint64 length)
{
    if (length <= 0)
        return;
    m_length += length;
    m_sink(text, length);
}

Decoder::Step Decoder::chooseEncoding()
{
    State &s = *m_state;
    using Mode = State::Mode;
    const char *data = s.in.constData();
    Decision d;
    if (s.windows1252) {
        d = undeclared(false);
    } else if (m_chosen) {
        d = decideAs(*m_chosen, data, s.waiting);
    } else if (std::optional<Decision> head = decideByHead(data, s.waiting)) {
        d = *head;
    } else {
        d = undeclared(true);
        s.mode = Mode::Utf8Unless;
    }
    m_opened.page = d.page;
    m_opened.why = d.why;
    s.skip = d.textStart;
    const Encoding e = d.page.encoding;
    if (s.mode == Mode::Utf8Unless)
        return Step::Going;
    if (e == Encoding::Utf8) {
        s.mode = Mode::AsItIs;
    } else if (e == Encoding::Windows1252) {
        s.mode = Mode::Windows1252;
    } else if (isUtf16(e)) {
        s.mode = Mode::Utf16;
        s.bigEndian = e == Encoding::Utf16BE;
    } else {
        s.table = tableFor(e);
        if (!s.table) {
            m_error = QStringLiteral("the converter for %1 cannot be loaded").arg(name(e));
            return Step::Failed;
        }
        s.mode = e == Encoding::Iso2022Jp ? Mode::Iso2022 : Mode::Bytes;
    }
    return Step::Going;
}

Decoder::Step Decoder::process(bool atEnd)
{
    State &s = *m_state;
    using Mode = State::Mode;
    if (s.mode == Mode::Undecided) {
        // The start of the page decides, as the whole page would.
        if (s.waiting < DeclarationWindow && !atEnd)
            return Step::Going;
        const Step step = chooseEncoding();
        if (step != Step::Going)
            return step;
    }
    uchar *const base = reinterpret_cast<uchar *>(s.in.data());
    const uchar *p = base + std::min(s.skip, s.waiting);
    s.skip = 0;
    const uchar *const end = base + s.waiting;
    // Characters are decoded only where the bytes after them are all there, or the page
    // ends: with keep bytes more, the longest character (and what decides how an escape
    // sequence reads) is whole.
    const auto stopKeeping = [&](qint64 keep) { return atEnd ? end : end - p > keep ? end - keep : p; };
    const uchar *next = end;
    // What the bytes from p to next make: in place, or converted into out.
    const uchar *inPlace = nullptr;
    s.out.clear();
    switch (s.mode) {
    case Mode::Undecided:
    case Mode::AsItIs:
        inPlace = p;
        break;
    case Mode::Utf8Unless: {
        const Utf8Scan scan = scanUtf8(p, end, atEnd);
        if (!scan.invalid) {
            s.allAscii = s.allAscii && scan.firstOther == scan.stop;
            inPlace = p;
            next = scan.stop;
            break;
        }
        if (!s.allAscii || scan.firstOther != scan.stop) {
            // Characters outside ASCII went on as UTF-8, which Windows-1252 reads otherwise.
            *m_state = State();
            m_state->windows1252 = true;
            m_read = m_length = 0;
            m_opened = {};
            return Step::Again;
        }
        // Nothing but ASCII so far, which Windows-1252 reads as UTF-8 does: the page goes
        // on in Windows-1252 from here.
        const Decision d = undeclared(false);
        m_opened.page = d.page;
        m_opened.why = d.why;
        s.mode = Mode::Windows1252;
        [[fallthrough]];
    }
    case Mode::Windows1252: {
        uchar *o = s.out.room(3 * (end - p) + 16);
        s.out.advance(windows1252Into(p, end, o));
        break;
    }
    case Mode::Bytes:
        next = decodeBytes(*s.table, p, stopKeeping(s.table->longest() - 1), end, &s.out);
        break;
    case Mode::Utf16:
        next = decodeUtf16(s.bigEndian, p, stopKeeping(3), end, &s.out);
        break;
    case Mode::Iso2022:
        next = iso2022::decode(*s.table, p, stopKeeping(iso2022::Lookahead), end, &s.set, &s.out);
        if (atEnd)
            m_opened.page.openEnd = s.set != iso2022::Ascii;
        break;
    }
    m_opened.rawBytes = s.out.rawBytes();
    m_read += next - base;
    if (inPlace)
        hand(reinterpret_cast<const char *>(inPlace), next - inPlace);
    else
        hand(s.out.data(), s.out.size());
    const qint64 left = end - next;
    if (left > 0)
        std::memmove(base, next, size_t(left));
    s.waiting = left;
    return Step::Going;
}

// --- the encoder -------------------------------------------------------------------------

namespace {

// An ASCII run at least this long goes to the write in place; a shorter one is copied
// along with the converted characters around it, as writing it on its own would cost more.
constexpr qint64 InPlaceRun = 4096;
// Room for the longest thing one character turns into: an escape sequence and
// "&#1114111;".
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

Encoder::Encoder(PageEncoding page, Text text, qint64 from, int state)
    : m_page(page), m_text(text), m_position(std::clamp<qint64>(from, 0, text.length())), m_state(state)
{
    m_markPending = page.byteOrderMark && m_position == 0;
    if (page.encoding != Encoding::Utf8 && page.encoding != Encoding::Windows1252 && !isUtf16(page.encoding))
        m_table = tableFor(page.encoding);
    // Back to the start of a character the offset falls inside.
    const auto at = [&](qint64 i) {
        return uchar(i < text.firstLength ? text.first[i] : text.second[i - text.firstLength]);
    };
    // UTF-8 goes out byte for byte, from wherever it starts.
    const qint64 lookBack = page.encoding == Encoding::Utf8 ? 0 : 3;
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

Encoder::~Encoder() = default;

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

int Encoder::characterAt(char32_t *c) const
{
    if (m_position >= m_text.length())
        return 0;
    qint64 start, length;
    const uchar *base = piece(&start, &length);
    const uchar *p = base + (m_position - start);
    const qint64 here = length - (m_position - start);
    int n = decodeUtf8(p, here, c);
    if (n == 0 && start + length < m_text.length()) {
        // The character goes on in the second piece.
        uchar joint[4];
        const qint64 there = std::min<qint64>(4 - here, m_text.secondLength);
        std::memcpy(joint, p, size_t(here));
        std::memcpy(joint + here, m_text.second, size_t(there));
        n = decodeUtf8(joint, here + there, c);
    }
    if (n == 0) {
        n = 1;
        *c = Invalid;
    }
    return n;
}

QByteArrayView Encoder::next(char *buffer, qint64 capacity)
{
    if (m_markPending) {
        m_markPending = false;
        if (m_page.encoding == Encoding::Utf16LE)
            return QByteArrayView("\xFF\xFE", 2);
        if (m_page.encoding == Encoding::Utf16BE)
            return QByteArrayView("\xFE\xFF", 2);
        return QByteArrayView("\xEF\xBB\xBF", 3);
    }
    if (m_page.encoding == Encoding::Iso2022Jp)
        return nextIso2022Jp(buffer, capacity);
    if (m_position >= m_text.length())
        return {};
    if (isUtf16(m_page.encoding))
        return nextUtf16(buffer, capacity);
    if (m_page.encoding != Encoding::Utf8)
        return nextBytes(buffer, capacity);
    qint64 start, length;
    const uchar *base = piece(&start, &length);
    const qint64 offset = m_position - start;
    const qint64 n = std::min(length - offset, capacity);
    m_position += n;
    return QByteArrayView(reinterpret_cast<const char *>(base + offset), n);
}

QByteArrayView Encoder::nextBytes(char *buffer, qint64 capacity)
{
    qint64 start, length;
    const uchar *base = piece(&start, &length);
    const uchar *p = base + (m_position - start);
    const uchar *end = base + length;
    const bool ascii = !m_table || m_table->asciiCompatible();

    if (ascii) {
        const uchar *limit = p + std::min<qint64>(end - p, capacity);
        const uchar *run = asciiEnd(p, limit);
        if (run == limit || run - p >= InPlaceRun) {
            m_position += run - p;
            return QByteArrayView(reinterpret_cast<const char *>(p), run - p);
        }
    }

    char *out = buffer;
    char *const outLimit = buffer + capacity - CharacterRoom;
    while (p < end && out <= outLimit) {
        if (ascii && *p < 0x80) {
            // The run goes out as it is, as far as the room up to outLimit goes; then back
            // to the room check before the character that follows.
            uchar *o = reinterpret_cast<uchar *>(out);
            p = copyAscii(p, p + std::min<qint64>(end - p, outLimit + 1 - out), &o);
            out = reinterpret_cast<char *>(o);
            continue;
        }
        // The common case of a CJK page: a three-byte character that the table holds.
        if (m_table && (p[0] & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            const char32_t c3 = char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | char32_t(p[2] & 0x3F);
            if (c3 >= 0x800 && (c3 < 0xD800 || c3 > 0xDFFF)) {
                const int written = m_table->write(c3, out);
                if (written > 0) {
                    out += written;
                    p += 3;
                    continue;
                }
            }
        }
        char32_t c;
        int n = decodeUtf8(p, end - p, &c);
        if (n == 0) {
            // Perhaps going on in the second piece.
            m_position = start + (p - base);
            n = characterAt(&c);
        }
        if (c == Invalid || isRawByte(c)) {
            *out++ = char(c == Invalid ? *p : uchar(c - RawByteBase));
        } else {
            int written = 0;
            if (!m_table) {
                const int byte = windows1252Byte(c);
                if (byte >= 0 || c < 0x80) {
                    *out = char(c < 0x80 ? int(c) : byte);
                    written = 1;
                }
            } else {
                written = m_table->write(c, out);
            }
            if (written > 0) {
                out += written;
            } else {
                if (!m_unencodable)
                    m_unencodable = Unencodable{start + (p - base), c};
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

QByteArrayView Encoder::nextUtf16(char *buffer, qint64 capacity)
{
    const bool big = m_page.encoding == Encoding::Utf16BE;
    const auto putUnit = [big](char *out, char16_t u) {
        out[big ? 0 : 1] = char(u >> 8);
        out[big ? 1 : 0] = char(u & 0xFF);
        return out + 2;
    };
    qint64 start, length;
    const uchar *base = piece(&start, &length);
    const uchar *p = base + (m_position - start);
    const uchar *end = base + length;
    char *out = buffer;
    char *const outLimit = buffer + capacity - CharacterRoom;
    while (p < end && out <= outLimit) {
#if defined(__SSE2__)
        // Eight bytes of ASCII at a time, widened.
        if (end - p >= 8 && outLimit - out >= 16) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
            if ((_mm_movemask_epi8(bytes) & 0xFF) == 0) {
                __m128i units = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
                if (big)
                    units = _mm_slli_epi16(units, 8);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out), units);
                p += 8;
                out += 16;
                continue;
            }
        }
#endif
        if (*p < 0x80) {
            out = putUnit(out, *p++);
            continue;
        }
        char32_t c;
        int n = decodeUtf8(p, end - p, &c);
        if (n == 0) {
            m_position = start + (p - base);
            n = characterAt(&c);
        }
        if (c == Invalid) {
            *out++ = char(*p);
        } else if (isRawByte(c)) {
            *out++ = char(c - RawByteBase);
        } else if (c >= 0x10000) {
            out = putUnit(out, char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out = putUnit(out, char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out = putUnit(out, char16_t(c));
        }
        if (n > end - p) {
            m_position = m_text.firstLength + (n - (end - p));
            return QByteArrayView(buffer, out - buffer);
        }
        p += n;
    }
    m_position = start + (p - base);
    return QByteArrayView(buffer, out - buffer);
}

QByteArrayView Encoder::nextIso2022Jp(char *buffer, qint64 capacity)
{
    iso2022::State state = iso2022::State::of(m_state);
    char *out = buffer;
    char *const outLimit = buffer + capacity - CharacterRoom;
    while (out <= outLimit) {
        char32_t c;
        const int n = characterAt(&c);
        if (n == 0) {
            // The return to ASCII at the end, where the page had it: in a stretch of its
            // own, so that a write can go on from the end of the text before it.
            if (out > buffer)
                break;
            if (!m_closed && state.set != iso2022::Ascii && !m_page.openEnd) {
                std::memcpy(out, iso2022::Escape[iso2022::Ascii], 3);
                out += 3;
                state.set = iso2022::Ascii;
                state.rawCount = 0;
            }
            m_closed = true;
            break;
        }
        if (c == Invalid || isRawByte(c)) {
            qint64 start, length;
            const uchar *base = piece(&start, &length);
            const uchar byte = c == Invalid ? base[m_position - start] : uchar(c - RawByteBase);
            *out++ = char(byte);
            state.wroteRaw(byte);
        } else {
            const iso2022::Written w = iso2022::writeIn(*m_table, state.set, c);
            // A reference is ASCII, which Roman holds too.
            const int set = w.set >= 0 ? w.set : state.set == iso2022::Roman ? iso2022::Roman : iso2022::Ascii;
            if (set != state.set) {
                std::memcpy(out, iso2022::Escape[set], 3);
                out += 3;
                state.set = set;
            }
            if (w.set >= 0) {
                std::memcpy(out, w.bytes, size_t(w.length));
                out += w.length;
            } else {
                if (!m_unencodable)
                    m_unencodable = Unencodable{m_position, c};
                out = putReference(out, c);
            }
            state.wroteCharacter();
        }
        m_position += n;
    }
    m_state = state.packed();
    return QByteArrayView(buffer, out - buffer);
}

QByteArrayView lineEnd(PageEncoding page)
{
    if (page.encoding == Encoding::Utf16LE)
        return QByteArrayView("\r\0\n\0", 4);
    if (page.encoding == Encoding::Utf16BE)
        return QByteArrayView("\0\r\0\n", 4);
    return QByteArrayView("\r\n", 2);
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
    result.bytes.reserve(isUtf16(page.encoding) ? text.length() * 2 : text.length());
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
