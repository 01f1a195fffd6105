/*
 * Works out which encoding a page's bytes are in, turns them into the UTF-8 that the editor holds,
 * and turns that UTF-8 back into the page's bytes. On the way in, toBoxText asks decide, which
 * tries a byte-order mark, then a declared label, then the validity of the bytes as UTF-8, and
 * Windows-1252 pages are then converted within their own array. On the way out, an Encoder walks
 * text held in two pieces and hands over one stretch at a time until it returns an empty one. Both
 * directions share one table of the characters for bytes 80 to 9F, so they stay inverse to each
 * other.
 */
#include "editor/textencoding.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textencoding {

namespace {

using uchar = unsigned char;

// Lies above U+10FFFF, so it can't collide with a character that decodeUtf8 produces.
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
    // The table covers just these 32 bytes; ASCII and A0 to FF have the same number in Unicode.
    // Byte 80 gives U+20AC from index 0, and byte E9 gives U+00E9 directly.
    return byte >= 0x80 && byte < 0xA0 ? HighControls[byte - 0x80] : char32_t(byte);
}

// The byte of a character outside ASCII, or -1 where Windows-1252 has none.
int windows1252Byte(char32_t c)
{
    // ASCII isn't handled here: a letter such as "A" would come out as -1, so callers deal with
    // characters below 80 first.
    if (c >= 0xA0 && c <= 0xFF)
        return int(c);
    // The entries are all different and none lies in A0 to FF, so a byte turned into its character
    // by windows1252Character comes back as the same byte. U+0178 is found at index 31 and gives
    // 9F.
    for (int i = 0; i < 32; ++i)
        if (HighControls[i] == c)
            return 0x80 + i;
    return -1;
}

// The UTF-8 form of each byte from 80 to FF.
struct Utf8Form
{
    // 2 or 3. The third byte is zero padding when this is 2 and must not be written out.
    uchar length;
    uchar bytes[3];
};
// Worked out once, so that converting a page costs one lookup per character. Indexed by the byte
// minus 80 hexadecimal; ASCII has no entry.
const std::array<Utf8Form, 128> Utf8Forms = [] {
    std::array<Utf8Form, 128> forms{};
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char32_t c = windows1252Character(uchar(b));
        Utf8Form &f = forms[size_t(b - 0x80)];
        // Two bytes hold up to 11 bits. Byte 83 is U+0192, which gives C6 92; byte 80 is U+20AC,
        // which needs the three-byte form E2 82 AC. No character of Windows-1252 needs four.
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
    // Sixteen bytes at a time while that many are left, so the load never reads past the end. The
    // mask collects the top bit of each byte, which is set just for bytes outside ASCII; the
    // lowest set bit is therefore the index of the first of them.
    while (end - p >= 16) {
        const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        if (mask != 0)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    // The last few bytes, or all of them where SSE2 isn't there. An empty range returns its end at
    // once.
    while (p < end && *p < 0x80)
        ++p;
    return p;
}

// Decodes the UTF-8 character at p, of which available bytes are there. Returns its length;
// 1 with Invalid for a byte that begins no valid character; 0 when the bytes there are a
// valid beginning of one that goes on past them.
int decodeUtf8(const uchar *p, qint64 available, char32_t *c)
{
    // At least one byte must be available, as the lead is read without a check.
    const uchar lead = p[0];
    if (lead < 0x80) {
        *c = lead;
        return 1;
    }
    int length;
    char32_t value;
    // The range allowed for the next byte. Certain leads narrow it for the second byte alone; the
    // loop widens it again afterwards.
    uchar low = 0x80, high = 0xBF;
    // C0 and C1 could only begin overlong forms, so they fall through to the invalid case, as do
    // stray continuation bytes and leads above F4.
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
        // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would lie
        // beyond U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        *c = Invalid;
        return 1;
    }
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 2 to 82 to 20AC, in
    // hexadecimal.
    for (int i = 1; i < length; ++i) {
        // Checked byte by byte, so that a wrong byte among those present is reported as invalid
        // rather than as a character cut short. In this case the caller's character is left unset.
        if (i >= available)
            return 0;
        const uchar b = p[i];
        if (b < low || b > high) {
            *c = Invalid;
            // Just the lead is given up, not the bytes after it, because the byte that broke the
            // sequence may itself begin a valid character.
            return 1;
        }
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (b & 0x3F);
    }
    *c = value;
    return length;
}

// --- the declared encoding ----------------------------------------------------------------

struct LabelEntry
{
    // Must be in lower case, since encodingOfLabel lowers the text it looks for and then compares
    // exactly.
    const char *label;
    Label::Kind kind;
    // The encoding's own name. It goes into the refusal message, and Prescan compares it to
    // recognise x-user-defined.
    const char *name;
};

// Every label of the encodings browsers know, with the encoding it names.
constexpr LabelEntry Labels[] = {
    {"unicode-1-1-utf-8", Label::Utf8, "UTF-8"}, {"unicode11utf8", Label::Utf8, "UTF-8"},
    {"unicode20utf8", Label::Utf8, "UTF-8"}, {"utf-8", Label::Utf8, "UTF-8"}, {"utf8", Label::Utf8, "UTF-8"},
    {"x-unicode20utf8", Label::Utf8, "UTF-8"},
    {"ansi_x3.4-1968", Label::Windows1252, "windows-1252"}, {"ascii", Label::Windows1252, "windows-1252"},
    {"cp1252", Label::Windows1252, "windows-1252"}, {"cp819", Label::Windows1252, "windows-1252"},
    {"csisolatin1", Label::Windows1252, "windows-1252"}, {"ibm819", Label::Windows1252, "windows-1252"},
    {"iso-8859-1", Label::Windows1252, "windows-1252"}, {"iso-ir-100", Label::Windows1252, "windows-1252"},
    {"iso8859-1", Label::Windows1252, "windows-1252"}, {"iso88591", Label::Windows1252, "windows-1252"},
    {"iso_8859-1", Label::Windows1252, "windows-1252"}, {"iso_8859-1:1987", Label::Windows1252, "windows-1252"},
    {"l1", Label::Windows1252, "windows-1252"}, {"latin1", Label::Windows1252, "windows-1252"},
    {"us-ascii", Label::Windows1252, "windows-1252"}, {"windows-1252", Label::Windows1252, "windows-1252"},
    {"x-cp1252", Label::Windows1252, "windows-1252"},
    {"unicodefffe", Label::Utf16, "UTF-16BE"}, {"utf-16be", Label::Utf16, "UTF-16BE"},
    {"csunicode", Label::Utf16, "UTF-16LE"}, {"iso-10646-ucs-2", Label::Utf16, "UTF-16LE"},
    {"ucs-2", Label::Utf16, "UTF-16LE"}, {"unicode", Label::Utf16, "UTF-16LE"},
    {"unicodefeff", Label::Utf16, "UTF-16LE"}, {"utf-16", Label::Utf16, "UTF-16LE"},
    {"utf-16le", Label::Utf16, "UTF-16LE"},
    {"x-user-defined", Label::Other, "x-user-defined"},
    {"866", Label::Other, "IBM866"}, {"cp866", Label::Other, "IBM866"}, {"csibm866", Label::Other, "IBM866"},
    {"ibm866", Label::Other, "IBM866"},
    {"csisolatin2", Label::Other, "ISO-8859-2"}, {"iso-8859-2", Label::Other, "ISO-8859-2"},
    {"iso-ir-101", Label::Other, "ISO-8859-2"}, {"iso8859-2", Label::Other, "ISO-8859-2"},
    {"iso88592", Label::Other, "ISO-8859-2"}, {"iso_8859-2", Label::Other, "ISO-8859-2"},
    {"iso_8859-2:1987", Label::Other, "ISO-8859-2"}, {"l2", Label::Other, "ISO-8859-2"},
    {"latin2", Label::Other, "ISO-8859-2"},
    {"csisolatin3", Label::Other, "ISO-8859-3"}, {"iso-8859-3", Label::Other, "ISO-8859-3"},
    {"iso-ir-109", Label::Other, "ISO-8859-3"}, {"iso8859-3", Label::Other, "ISO-8859-3"},
    {"iso88593", Label::Other, "ISO-8859-3"}, {"iso_8859-3", Label::Other, "ISO-8859-3"},
    {"iso_8859-3:1988", Label::Other, "ISO-8859-3"}, {"l3", Label::Other, "ISO-8859-3"},
    {"latin3", Label::Other, "ISO-8859-3"},
    {"csisolatin4", Label::Other, "ISO-8859-4"}, {"iso-8859-4", Label::Other, "ISO-8859-4"},
    {"iso-ir-110", Label::Other, "ISO-8859-4"}, {"iso8859-4", Label::Other, "ISO-8859-4"},
    {"iso88594", Label::Other, "ISO-8859-4"}, {"iso_8859-4", Label::Other, "ISO-8859-4"},
    {"iso_8859-4:1988", Label::Other, "ISO-8859-4"}, {"l4", Label::Other, "ISO-8859-4"},
    {"latin4", Label::Other, "ISO-8859-4"},
    {"csisolatincyrillic", Label::Other, "ISO-8859-5"}, {"cyrillic", Label::Other, "ISO-8859-5"},
    {"iso-8859-5", Label::Other, "ISO-8859-5"}, {"iso-ir-144", Label::Other, "ISO-8859-5"},
    {"iso8859-5", Label::Other, "ISO-8859-5"}, {"iso88595", Label::Other, "ISO-8859-5"},
    {"iso_8859-5", Label::Other, "ISO-8859-5"}, {"iso_8859-5:1988", Label::Other, "ISO-8859-5"},
    {"arabic", Label::Other, "ISO-8859-6"}, {"asmo-708", Label::Other, "ISO-8859-6"},
    {"csiso88596e", Label::Other, "ISO-8859-6"}, {"csiso88596i", Label::Other, "ISO-8859-6"},
    {"csisolatinarabic", Label::Other, "ISO-8859-6"}, {"ecma-114", Label::Other, "ISO-8859-6"},
    {"iso-8859-6", Label::Other, "ISO-8859-6"}, {"iso-8859-6-e", Label::Other, "ISO-8859-6"},
    {"iso-8859-6-i", Label::Other, "ISO-8859-6"}, {"iso-ir-127", Label::Other, "ISO-8859-6"},
    {"iso8859-6", Label::Other, "ISO-8859-6"}, {"iso88596", Label::Other, "ISO-8859-6"},
    {"iso_8859-6", Label::Other, "ISO-8859-6"}, {"iso_8859-6:1987", Label::Other, "ISO-8859-6"},
    {"csisolatingreek", Label::Other, "ISO-8859-7"}, {"ecma-118", Label::Other, "ISO-8859-7"},
    {"elot_928", Label::Other, "ISO-8859-7"}, {"greek", Label::Other, "ISO-8859-7"},
    {"greek8", Label::Other, "ISO-8859-7"}, {"iso-8859-7", Label::Other, "ISO-8859-7"},
    {"iso-ir-126", Label::Other, "ISO-8859-7"}, {"iso8859-7", Label::Other, "ISO-8859-7"},
    {"iso88597", Label::Other, "ISO-8859-7"}, {"iso_8859-7", Label::Other, "ISO-8859-7"},
    {"iso_8859-7:1987", Label::Other, "ISO-8859-7"}, {"sun_eu_greek", Label::Other, "ISO-8859-7"},
    {"csiso88598e", Label::Other, "ISO-8859-8"}, {"csisolatinhebrew", Label::Other, "ISO-8859-8"},
    {"hebrew", Label::Other, "ISO-8859-8"}, {"iso-8859-8", Label::Other, "ISO-8859-8"},
    {"iso-8859-8-e", Label::Other, "ISO-8859-8"}, {"iso-ir-138", Label::Other, "ISO-8859-8"},
    {"iso8859-8", Label::Other, "ISO-8859-8"}, {"iso88598", Label::Other, "ISO-8859-8"},
    {"iso_8859-8", Label::Other, "ISO-8859-8"}, {"iso_8859-8:1988", Label::Other, "ISO-8859-8"},
    {"visual", Label::Other, "ISO-8859-8"},
    {"csiso88598i", Label::Other, "ISO-8859-8-I"}, {"iso-8859-8-i", Label::Other, "ISO-8859-8-I"},
    {"logical", Label::Other, "ISO-8859-8-I"},
    {"csisolatin6", Label::Other, "ISO-8859-10"}, {"iso-8859-10", Label::Other, "ISO-8859-10"},
    {"iso-ir-157", Label::Other, "ISO-8859-10"}, {"iso8859-10", Label::Other, "ISO-8859-10"},
    {"iso885910", Label::Other, "ISO-8859-10"}, {"l6", Label::Other, "ISO-8859-10"},
    {"latin6", Label::Other, "ISO-8859-10"},
    {"iso-8859-13", Label::Other, "ISO-8859-13"}, {"iso8859-13", Label::Other, "ISO-8859-13"},
    {"iso885913", Label::Other, "ISO-8859-13"},
    {"iso-8859-14", Label::Other, "ISO-8859-14"}, {"iso8859-14", Label::Other, "ISO-8859-14"},
    {"iso885914", Label::Other, "ISO-8859-14"},
    {"csisolatin9", Label::Other, "ISO-8859-15"}, {"iso-8859-15", Label::Other, "ISO-8859-15"},
    {"iso8859-15", Label::Other, "ISO-8859-15"}, {"iso885915", Label::Other, "ISO-8859-15"},
    {"iso_8859-15", Label::Other, "ISO-8859-15"}, {"l9", Label::Other, "ISO-8859-15"},
    {"iso-8859-16", Label::Other, "ISO-8859-16"},
    {"cskoi8r", Label::Other, "KOI8-R"}, {"koi", Label::Other, "KOI8-R"}, {"koi8", Label::Other, "KOI8-R"},
    {"koi8-r", Label::Other, "KOI8-R"}, {"koi8_r", Label::Other, "KOI8-R"},
    {"koi8-ru", Label::Other, "KOI8-U"}, {"koi8-u", Label::Other, "KOI8-U"},
    {"csmacintosh", Label::Other, "macintosh"}, {"mac", Label::Other, "macintosh"},
    {"macintosh", Label::Other, "macintosh"}, {"x-mac-roman", Label::Other, "macintosh"},
    {"dos-874", Label::Other, "windows-874"}, {"iso-8859-11", Label::Other, "windows-874"},
    {"iso8859-11", Label::Other, "windows-874"}, {"iso885911", Label::Other, "windows-874"},
    {"tis-620", Label::Other, "windows-874"}, {"windows-874", Label::Other, "windows-874"},
    {"cp1250", Label::Other, "windows-1250"}, {"windows-1250", Label::Other, "windows-1250"},
    {"x-cp1250", Label::Other, "windows-1250"},
    {"cp1251", Label::Other, "windows-1251"}, {"windows-1251", Label::Other, "windows-1251"},
    {"x-cp1251", Label::Other, "windows-1251"},
    {"cp1253", Label::Other, "windows-1253"}, {"windows-1253", Label::Other, "windows-1253"},
    {"x-cp1253", Label::Other, "windows-1253"},
    {"cp1254", Label::Other, "windows-1254"}, {"csisolatin5", Label::Other, "windows-1254"},
    {"iso-8859-9", Label::Other, "windows-1254"}, {"iso-ir-148", Label::Other, "windows-1254"},
    {"iso8859-9", Label::Other, "windows-1254"}, {"iso88599", Label::Other, "windows-1254"},
    {"iso_8859-9", Label::Other, "windows-1254"}, {"iso_8859-9:1989", Label::Other, "windows-1254"},
    {"l5", Label::Other, "windows-1254"}, {"latin5", Label::Other, "windows-1254"},
    {"windows-1254", Label::Other, "windows-1254"}, {"x-cp1254", Label::Other, "windows-1254"},
    {"cp1255", Label::Other, "windows-1255"}, {"windows-1255", Label::Other, "windows-1255"},
    {"x-cp1255", Label::Other, "windows-1255"},
    {"cp1256", Label::Other, "windows-1256"}, {"windows-1256", Label::Other, "windows-1256"},
    {"x-cp1256", Label::Other, "windows-1256"},
    {"cp1257", Label::Other, "windows-1257"}, {"windows-1257", Label::Other, "windows-1257"},
    {"x-cp1257", Label::Other, "windows-1257"},
    {"cp1258", Label::Other, "windows-1258"}, {"windows-1258", Label::Other, "windows-1258"},
    {"x-cp1258", Label::Other, "windows-1258"},
    {"x-mac-cyrillic", Label::Other, "x-mac-cyrillic"}, {"x-mac-ukrainian", Label::Other, "x-mac-cyrillic"},
    {"chinese", Label::Other, "GBK"}, {"csgb2312", Label::Other, "GBK"}, {"csiso58gb231280", Label::Other, "GBK"},
    {"gb2312", Label::Other, "GBK"}, {"gb_2312", Label::Other, "GBK"}, {"gb_2312-80", Label::Other, "GBK"},
    {"gbk", Label::Other, "GBK"}, {"iso-ir-58", Label::Other, "GBK"}, {"x-gbk", Label::Other, "GBK"},
    {"gb18030", Label::Other, "gb18030"},
    {"big5", Label::Other, "Big5"}, {"big5-hkscs", Label::Other, "Big5"}, {"cn-big5", Label::Other, "Big5"},
    {"csbig5", Label::Other, "Big5"}, {"x-x-big5", Label::Other, "Big5"},
    {"cseucpkdfmtjapanese", Label::Other, "EUC-JP"}, {"euc-jp", Label::Other, "EUC-JP"},
    {"x-euc-jp", Label::Other, "EUC-JP"},
    {"csiso2022jp", Label::Other, "ISO-2022-JP"}, {"iso-2022-jp", Label::Other, "ISO-2022-JP"},
    {"csshiftjis", Label::Other, "Shift_JIS"}, {"ms932", Label::Other, "Shift_JIS"},
    {"ms_kanji", Label::Other, "Shift_JIS"}, {"shift-jis", Label::Other, "Shift_JIS"},
    {"shift_jis", Label::Other, "Shift_JIS"}, {"sjis", Label::Other, "Shift_JIS"},
    {"windows-31j", Label::Other, "Shift_JIS"}, {"x-sjis", Label::Other, "Shift_JIS"},
    {"cseuckr", Label::Other, "EUC-KR"}, {"csksc56011987", Label::Other, "EUC-KR"},
    {"euc-kr", Label::Other, "EUC-KR"}, {"iso-ir-149", Label::Other, "EUC-KR"},
    {"korean", Label::Other, "EUC-KR"}, {"ks_c_5601-1987", Label::Other, "EUC-KR"},
    {"ks_c_5601-1989", Label::Other, "EUC-KR"}, {"ksc5601", Label::Other, "EUC-KR"},
    {"ksc_5601", Label::Other, "EUC-KR"}, {"windows-949", Label::Other, "EUC-KR"},
    {"csiso2022kr", Label::Other, "replacement"}, {"hz-gb-2312", Label::Other, "replacement"},
    {"iso-2022-cn", Label::Other, "replacement"}, {"iso-2022-cn-ext", Label::Other, "replacement"},
    {"iso-2022-kr", Label::Other, "replacement"}, {"replacement", Label::Other, "replacement"},
};

// HTML's white space: tab, line feed, form feed, carriage return and space. The vertical tab isn't
// among them.
bool isSpace(uchar c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
// Changes ASCII letters alone, whatever the locale, so bytes outside ASCII pass through unchanged.
uchar lower(uchar c) { return c >= 'A' && c <= 'Z' ? uchar(c + 0x20) : c; }
bool isLetter(uchar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads the bytes as a browser does before parsing, to find a <meta> that names the
// page's encoding. Running out of bytes ends the search with nothing found.
class Prescan
{
public:
    Prescan(const char *data, qint64 length)
        : m_p(reinterpret_cast<const uchar *>(data)), m_end(m_p + length)
    {
    }

    // Every branch moves the cursor forward, so the loop ends. The order of the tests matters:
    // comments come before the general "<!" case, which would stop at the first ">" inside a
    // comment, and <meta> comes before the other tags.
    Label run()
    {
        while (m_p < m_end) {
            if (startsWith("<!--")) {
                // The comment's closing "--" may be the opening one's.
                const uchar *close = find(m_p + 2, "-->");
                if (!close)
                    return {};
                m_p = close + 3;
                continue;
            }
            // The character after the name must be a space or a slash, so that "<metadata" is read
            // as some other tag.
            if (startsWithNoCase("<meta") && m_end - m_p > 5 && (isSpace(m_p[5]) || m_p[5] == '/')) {
                // The cursor now stands on that space or slash, which attribute skips.
                m_p += 5;
                std::optional<Label> found;
                if (!meta(&found))
                    return {};
                // The first <meta> that names a known encoding wins. One that names none leaves
                // the cursor on its ">", which is stepped over before the search goes on.
                if (found)
                    return *found;
                ++m_p;
                continue;
            }
            if (m_end - m_p > 1 && m_p[0] == '<' &&
                (isLetter(m_p[1]) || (m_p[1] == '/' && m_end - m_p > 2 && isLetter(m_p[2])))) {
                // Another tag: its attributes are read past, so that a "<meta" in one is
                // not taken for a tag.
                while (m_p < m_end && !isSpace(*m_p) && *m_p != '>')
                    ++m_p;
                QByteArray name, value;
                // The names and values are thrown away; reading them serves to find the real end
                // of the tag, since a ">" inside a quoted value doesn't close it.
                for (;;) {
                    const int got = attribute(&name, &value);
                    if (got < 0)
                        return {};
                    if (got == 0)
                        break;
                }
                ++m_p;
                continue;
            }
            // What is left here is a doctype, a processing instruction or an end tag without a
            // letter after the slash. These run to the next ">", with no regard to quotes.
            if (startsWith("<!") || startsWith("</") || startsWith("<?")) {
                const uchar *close = find(m_p + 2, ">");
                if (!close)
                    return {};
                m_p = close + 1;
                continue;
            }
            ++m_p;
        }
        return {};
    }

private:
    bool startsWith(const char *s) const
    {
        // The length is compared first, so memcmp never reads beyond the window.
        const qint64 n = qint64(std::strlen(s));
        return m_end - m_p >= n && std::memcmp(m_p, s, size_t(n)) == 0;
    }
    bool startsWithNoCase(const char *s) const
    {
        // The string given must already be in lower case; only the page's bytes are lowered.
        const qint64 n = qint64(std::strlen(s));
        if (m_end - m_p < n)
            return false;
        for (qint64 i = 0; i < n; ++i)
            if (lower(m_p[i]) != uchar(s[i]))
                return false;
        return true;
    }
    const uchar *find(const uchar *from, const char *s) const
    {
        const qint64 n = qint64(std::strlen(s));
        for (const uchar *q = from; m_end - q >= n; ++q)
            if (std::memcmp(q, s, size_t(n)) == 0)
                return q;
        return nullptr;
    }

    // The attributes of a <meta>, read up to its end. Sets found where they name an
    // encoding. Returns false when the bytes ran out.
    bool meta(std::optional<Label> *found)
    {
        // Names already met in this tag. Of two attributes with the same name the first counts and
        // the later one is ignored.
        QList<QByteArray> seen;
        bool gotPragma = false;
        // Whether the charset found is valid only together with http-equiv="content-type". One
        // from a content attribute is, one from a charset attribute isn't. This is settled after
        // the loop, so the attributes may come in any order.
        enum { Unset, Needed, NotNeeded } needPragma = Unset;
        std::optional<Label> charset;
        QByteArray name, value;
        for (;;) {
            const int got = attribute(&name, &value);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (seen.contains(name))
                continue;
            seen.append(name);
            if (name == "http-equiv") {
                // A plain comparison is enough, as attribute has already lowered the value.
                if (value == "content-type")
                    gotPragma = true;
            } else if (name == "content") {
                // A charset attribute read earlier keeps its place; one read later overrides what
                // content gave, even if its label is unknown.
                if (!charset) {
                    const std::optional<QByteArray> label = charsetInContent(value);
                    if (label) {
                        charset = encodingOfLabel(*label);
                        needPragma = Needed;
                    }
                }
            } else if (name == "charset") {
                charset = encodingOfLabel(value);
                needPragma = NotNeeded;
            }
        }
        // Nothing usable was declared, for instance by content="text/html; charset=latin1" without
        // an http-equiv. The result stays unset, and true tells run to keep looking at later tags.
        if (needPragma == Unset || (needPragma == Needed && !gotPragma) || !charset ||
            charset->kind == Label::Unknown)
            return true;
        // A page cannot declare UTF-16 of itself: its bytes were read as ASCII to find this.
        if (charset->kind == Label::Utf16)
            charset = encodingOfLabel("utf-8");
        else if (charset->name == QLatin1String("x-user-defined"))
            charset = encodingOfLabel("windows-1252");
        *found = charset;
        return true;
    }

    // The charset named in a content attribute's value ("text/html; charset=latin1").
    static std::optional<QByteArray> charsetInContent(const QByteArray &content)
    {
        // In "text/html; charset=latin1" the word is found at 11, the "=" stands at 18, and the
        // label is the six characters from 19 to the end.
        qsizetype i = 0;
        const qsizetype n = content.size();
        for (;;) {
            const qsizetype at = content.indexOf("charset", i);
            if (at < 0)
                return std::nullopt;
            // Past the seven letters of "charset", so a repeated search always starts further on.
            // In "charset charset=latin1" the first word is passed over and the second one counts.
            i = at + 7;
            while (i < n && isSpace(uchar(content[i])))
                ++i;
            if (i < n && content[i] == '=')
                break;
            // Not followed by "=": look again from here.
        }
        ++i;
        while (i < n && isSpace(uchar(content[i])))
            ++i;
        // An "=" with nothing after it names no charset, which differs from an empty quoted label:
        // that one is returned and then matches no encoding.
        if (i >= n)
            return std::nullopt;
        const char quote = content[i];
        if (quote == '"' || quote == '\'') {
            // A quoted label needs its closing quote; without one the content names no charset at
            // all.
            const qsizetype close = content.indexOf(quote, i + 1);
            if (close < 0)
                return std::nullopt;
            return content.mid(i + 1, close - i - 1);
        }
        // Without quotes the label runs to white space, a semicolon or the end of the value.
        qsizetype end = i;
        while (end < n && !isSpace(uchar(content[end])) && content[end] != ';')
            ++end;
        return content.mid(i, end - i);
    }

    // Reads one attribute, its name and value lower-cased. Returns 1 for an attribute, 0
    // at the end of the tag, -1 when the bytes ran out.
    int attribute(QByteArray *name, QByteArray *value)
    {
        // Cleared first because callers pass the same two arrays for each attribute, and one
        // without a value must not show the last one's.
        name->clear();
        value->clear();
        while (m_p < m_end && (isSpace(*m_p) || *m_p == '/'))
            ++m_p;
        if (m_p >= m_end)
            return -1;
        // The cursor stays on the ">"; run steps over it.
        if (*m_p == '>')
            return 0;
        for (;; ++m_p) {
            if (m_p >= m_end)
                return -1;
            const uchar c = *m_p;
            // An "=" in first place is taken as part of the name, so a stray one can't produce an
            // attribute without a name.
            if (c == '=' && !name->isEmpty()) {
                ++m_p;
                return valueOf(value);
            }
            if (isSpace(c))
                break;
            // The slash or ">" is left for the next call, which skips the one and reports the end
            // of the tag at the other. The value stays empty.
            if (c == '/' || c == '>')
                return 1;
            name->append(char(lower(c)));
        }
        // White space may stand between a name and its "=", as in "charset = utf-8". If something
        // else follows, this attribute has no value and the cursor already stands on the next one.
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
        if (m_p >= m_end)
            return -1;
        if (*m_p != '=')
            return 1;
        ++m_p;
        return valueOf(value);
    }

    // Reads the value after an "=", with the same results as attribute. The cursor ends behind a
    // closing quote, or on the character that ended an unquoted value.
    int valueOf(QByteArray *value)
    {
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
        if (m_p >= m_end)
            return -1;
        const uchar first = *m_p;
        // Inside quotes, white space, slashes and ">" belong to the value; only the same kind of
        // quote ends it.
        if (first == '"' || first == '\'') {
            for (++m_p; m_p < m_end; ++m_p) {
                if (*m_p == first) {
                    ++m_p;
                    return 1;
                }
                value->append(char(lower(*m_p)));
            }
            return -1;
        }
        // An "=" straight before the end of the tag gives an empty value. The ">" is left so that
        // the next call sees the tag end.
        if (first == '>')
            return 1;
        for (; m_p < m_end; ++m_p) {
            if (isSpace(*m_p) || *m_p == '>')
                return 1;
            value->append(char(lower(*m_p)));
        }
        // A value that reaches the end of the bytes counts as cut short, even if what was read
        // looks like a label: more of it might follow beyond the window.
        return -1;
    }

    // The cursor that all the reading methods share and move on. It never passes m_end.
    const uchar *m_p;
    const uchar *m_end;
};

// In bytes, the stretch that browsers search for a declaration. A <meta> that isn't complete
// within it counts as not found.
constexpr qint64 DeclarationWindow = 1024;

} // namespace

QString name(Encoding encoding)
{
    return encoding == Encoding::Windows1252 ? QStringLiteral("windows-1252") : QStringLiteral("UTF-8");
}

Label encodingOfLabel(QByteArrayView label)
{
    // White space around a label is dropped, so " UTF-8 " is looked up as "utf-8". White space
    // inside it stays and makes the lookup fail.
    qsizetype start = 0, end = label.size();
    while (start < end && isSpace(uchar(label[start])))
        ++start;
    while (end > start && isSpace(uchar(label[end - 1])))
        --end;
    QByteArray key;
    for (qsizetype i = start; i < end; ++i)
        key.append(char(lower(uchar(label[i]))));
    // A search from front to back is enough, since a page needs only a few lookups. An unknown or
    // empty label gives an empty Label.
    for (const LabelEntry &e : Labels)
        if (key == e.label)
            return {e.kind, QString::fromLatin1(e.name)};
    return {};
}

Label declaredEncoding(const char *data, qint64 length)
{
    return Prescan(data, std::min(length, DeclarationWindow)).run();
}

bool isValidUtf8(const char *data, qint64 length)
{
    const uchar *p = reinterpret_cast<const uchar *>(data);
    const uchar *end = p + length;
    // Jumps from one character outside ASCII to the next, so a page that is nearly all ASCII is
    // checked quickly. An empty text is valid.
    for (;;) {
        p = asciiEnd(p, end);
        if (p >= end)
            return true;
        char32_t c;
        const int n = decodeUtf8(p, end - p, &c);
        // The length is tested first, because the character isn't set when the bytes run out. A
        // character cut off by the end of the text makes the whole text invalid.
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
    // A byte-order mark outweighs any declaration. The text then starts at byte 3, and the page
    // remembers the mark so that it can be written again.
    if (startsWith("\xEF\xBB\xBF", 3))
        return {{Encoding::Utf8, true}, 3, {}};
    const QString utf16 = QStringLiteral("it is a UTF-16 page (%1, by its byte-order mark); "
                                         "the editor reads UTF-8 and Windows-1252 pages");
    if (startsWith("\xFF\xFE", 2))
        return {{}, 0, utf16.arg(QStringLiteral("little-endian"))};
    if (startsWith("\xFE\xFF", 2))
        return {{}, 0, utf16.arg(QStringLiteral("big-endian"))};
    // A declaration is taken at its word: the page's bytes aren't checked against the encoding it
    // names.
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
    // With no declaration the bytes decide. Pure ASCII counts as UTF-8. A page that ends in a lone
    // E9, as "café" does in Windows-1252, fails the check and is read as Windows-1252, which has a
    // character for every byte.
    if (isValidUtf8(data, length))
        return {{Encoding::Utf8, false}, 0, {}};
    return {{Encoding::Windows1252, false}, 0, {}};
}

bool toBoxText(QByteArray *data, qint64 maxBytes, PageEncoding *page, QString *error)
{
    // Both ways of failing come before the first change to the data, so on false the data and the
    // page are as they were and just the error is set.
    const Decision decision = decide(data->constData(), data->size());
    if (!decision.refusal.isEmpty()) {
        *error = decision.refusal;
        return false;
    }
    const char *text = data->constData() + decision.textStart;
    const qint64 length = data->size() - decision.textStart;
    const qint64 boxLength =
        decision.page.encoding == Encoding::Windows1252 ? windows1252Utf8Length(text, length) : length;
    // Measured as UTF-8 and before converting: a Windows-1252 page can grow to three times its
    // size. A text of exactly maxBytes is accepted.
    if (boxLength > maxBytes) {
        *error = QStringLiteral("in UTF-8, as the editor holds it, the text is %1 bytes long; the editor holds "
                                "at most %2 bytes")
                     .arg(boxLength)
                     .arg(maxBytes);
        return false;
    }
    // The whole array is converted, which is right because decide gives a text start other than 0
    // only to UTF-8 pages. The length must be the one worked out above.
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
    // Each byte counts once to begin with, and one outside ASCII then adds what its UTF-8 form has
    // beyond that. The bytes E9 80 give 2 + 1 + 2 = 5.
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
    // The gap between out and in is always the growth still to come from the bytes not yet read,
    // so both reach 0 together. This holds only if utf8Length is exactly what
    // windows1252Utf8Length gives for this data.
    qint64 out = utf8Length;
    data->resize(utf8Length);
    // Taken after the resize, which may move the array to other memory.
    uchar *b = reinterpret_cast<uchar *>(data->data());
    while (in > 0) {
#if defined(__SSE2__)
        if (in >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + in - 16));
            const unsigned mask = unsigned(_mm_movemask_epi8(bytes));
            if (mask == 0) {
                in -= 16;
                out -= 16;
                // The target may overlap the sixteen bytes read, which does no harm because they
                // were loaded whole before this store.
                _mm_storeu_si128(reinterpret_cast<__m128i *>(b + out), bytes);
                continue;
            }
            // The ASCII bytes above the last byte that is not.
            const int ascii = __builtin_clz(mask) - 16;
            // The mask fills the low 16 of 32 bits, hence the 16 taken off. If only byte 8 is
            // outside ASCII, the mask is 0100 hexadecimal with 23 leading zeros, and 7 bytes, 9 to
            // 15, are moved.
            if (ascii > 0) {
                in -= ascii;
                out -= ascii;
                // The two ranges can overlap, which memcpy doesn't allow. The byte below them is
                // the one outside ASCII, and the code that follows converts it.
                std::memmove(b + out, b + in, size_t(ascii));
            }
        }
#endif
        const uchar c = b[--in];
        if (c < 0x80) {
            b[--out] = c;
            continue;
        }
        // The byte is already in c, so its place may be overwritten by its own longer form.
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
    // The exact size is worked out first, so the loop writes without checking for room and fills
    // the array to its last byte.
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
            // For a two-byte form the third byte is left alone: after the last character it would
            // lie past the end of the array.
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

// Writes the character as a decimal HTML reference and returns the place after it. The caller must
// have left room for it.
char *putReference(char *out, char32_t c)
{
    char digits[12];
    int n = 0;
    // The digits come out last one first and are then written in reverse: 937 gives 7, 3, 9 and
    // ends as "&#937;".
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
    // The mark belongs to the start of the page, so an encoder that begins further on doesn't
    // write one.
    m_markPending = page.byteOrderMark && m_position == 0;
    // Back to the start of a character the offset falls inside.
    const auto at = [&](qint64 i) {
        return uchar(i < text.firstLength ? text.first[i] : text.second[i - text.firstLength]);
    };
    // UTF-8 goes out byte for byte, from wherever it starts.
    const qint64 lookBack = page.encoding == Encoding::Windows1252 ? 3 : 0;
    // A character has at most three bytes after its lead, so three steps back are enough. Each
    // step requires the byte just passed to be a continuation byte; otherwise the offset is
    // already at a boundary. For E2 82 AC with the offset on AC, the second step finds the lead
    // and moves the position back by 2.
    for (qint64 back = 1; back <= lookBack && m_position - back >= 0 && m_position < text.length(); ++back) {
        if ((at(m_position - back + 1) & 0xC0) != 0x80)
            break;
        // Copied out byte by byte because the character may lie across the two pieces.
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
    // The piece that holds the position, with its offset in the whole text. A position exactly at
    // the end of the first piece belongs to the second.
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
    // Comes before the check for the end, so an empty page that had a mark still gets it.
    if (m_markPending) {
        m_markPending = false;
        return QByteArrayView("\xEF\xBB\xBF", 3);
    }
    // An empty stretch is how the caller learns that the text is finished.
    if (m_position >= m_text.length())
        return {};
    if (m_page.encoding == Encoding::Windows1252)
        return nextWindows1252(buffer, capacity);
    qint64 start, length;
    const uchar *base = piece(&start, &length);
    const qint64 offset = m_position - start;
    // A stretch ends with its piece or at the capacity, even in the middle of a character; that
    // does no harm, as the stretches are written one after another. It points into the text
    // itself, which must stay unchanged until the stretch has been used.
    const qint64 n = std::min(length - offset, capacity);
    m_position += n;
    return QByteArrayView(reinterpret_cast<const char *>(base + offset), n);
}

QByteArrayView Encoder::nextWindows1252(char *buffer, qint64 capacity)
{
    // The capacity must be at least CharacterRoom. With less, the loop below would not run, and
    // the empty stretch would be taken for the end of the text.
    qint64 start, length;
    const uchar *base = piece(&start, &length);
    const uchar *p = base + (m_position - start);
    const uchar *end = base + length;
    // Tells a character that continues in the second piece from one that the text's end cuts
    // short.
    const bool lastPiece = start + length == m_text.length();

    const uchar *limit = p + std::min<qint64>(end - p, capacity);
    const uchar *run = asciiEnd(p, limit);
    // Either everything within reach is ASCII or the run is long enough to stand alone; in both
    // cases it goes out from the text itself, without use of the buffer. A shorter run is read
    // again by the loop and copied.
    if (run == limit || run - p >= InPlaceRun) {
        m_position += run - p;
        return QByteArrayView(reinterpret_cast<const char *>(p), run - p);
    }

    char *out = buffer;
    // While out is no further than this, sixteen bytes fit: the longest reference as well as a
    // whole block stored at once.
    char *const outLimit = buffer + capacity - CharacterRoom;
    while (p < end && out <= outLimit) {
#if defined(__SSE2__)
        if (end - p >= 16) {
            // Sixteen bytes go out as they are; as many of them count as are ASCII.
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // Bytes stored beyond the ASCII ones are of no account, since out moves on only past
            // those that count and the next output overwrites the rest.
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
        // The offset in the whole text, taken before p moves on, so that a character that can't be
        // encoded can be reported by its place.
        const qint64 offset = start + (p - base);
        if (n == 0 && !lastPiece) {
            // The character goes on in the second piece.
            uchar joint[4];
            // At most 3, because the decoder asks for more only when a character of up to 4 bytes
            // is incomplete.
            const qint64 here = end - p;
            const qint64 there = std::min<qint64>(4 - here, m_text.secondLength);
            std::memcpy(joint, p, size_t(here));
            std::memcpy(joint + here, m_text.second, size_t(there));
            n = decodeUtf8(joint, here + there, &c);
            // The second piece was too short to complete it either, so the text ends within the
            // character and its lead is treated as an invalid byte.
            if (n == 0) {
                n = 1;
                c = Invalid;
            }
        } else if (n == 0) {
            n = 1;
            c = Invalid;
        }
        // A byte that isn't valid UTF-8 goes out as it is, and the next one is tried afresh.
        if (c == Invalid) {
            *out++ = char(*p);
        } else {
            const int byte = windows1252Byte(c);
            if (byte >= 0) {
                *out++ = char(byte);
            } else {
                // Only the first one is kept, also across calls. The text is still encoded to the
                // end, with a reference in place of each such character.
                if (!m_unencodable)
                    m_unencodable = Unencodable{offset, c};
                out = putReference(out, c);
            }
        }
        // Possible only for a character joined from both pieces. If 1 of 3 bytes was in the first
        // piece, the position becomes 2 bytes into the second, and the stretch ends here because p
        // can't cross over.
        if (n > end - p) {
            // Carried on into the second piece.
            m_position = m_text.firstLength + (n - (end - p));
            return QByteArrayView(buffer, out - buffer);
        }
        p += n;
    }
    // Reached at the end of the piece or when the buffer is nearly full; the next call goes on
    // from here.
    m_position = start + (p - base);
    return QByteArrayView(buffer, out - buffer);
}

Encoded encode(PageEncoding page, Text text)
{
    Encoded result;
    if (page.encoding == Encoding::Utf8) {
        // Room for the text and a mark of three bytes, so the appends needn't grow the array.
        result.bytes.reserve(text.length() + 3);
        if (page.byteOrderMark)
            result.bytes.append("\xEF\xBB\xBF", 3);
        result.bytes.append(text.first, text.firstLength);
        result.bytes.append(text.second, text.secondLength);
        return result;
    }
    // An estimate, not a limit: most characters shrink, but a reference can be longer than its
    // UTF-8. A Greek omega goes from 2 bytes to the 6 of "&#937;", and append then grows the
    // array.
    result.bytes.reserve(text.length());
    constexpr qint64 Capacity = 1 << 18;
    QByteArray buffer(Capacity, Qt::Uninitialized);
    Encoder encoder(page, text);
    for (;;) {
        const QByteArrayView stretch = encoder.next(buffer.data(), Capacity);
        if (stretch.isEmpty())
            break;
        // Copied before the next call, which may reuse the buffer that the stretch points into.
        result.bytes.append(stretch.data(), stretch.size());
    }
    // Asked for after the loop, when the whole text has been seen. On the UTF-8 path above it
    // stays unset, since every character can be written there.
    result.unencodable = encoder.firstUnencodable();
    return result;
}

} // namespace textencoding
