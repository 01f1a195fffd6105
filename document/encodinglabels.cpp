/*
 * Looks up encoding labels in a fixed table and searches the start of a page for the <meta> that
 * declares its encoding. A search is one forward pass of a single reading position over the
 * caller's bytes, which are not copied. The scanner steps over comments and other tags, hands the
 * attributes of each <meta> to a closer reading, and passes the label found there to the same
 * table lookup that outside callers use. The result also carries the offset and length of the
 * label within the page. Bytes that run out inside a comment or a tag end the whole search with an
 * Unknown label.
 */
#include "document/encodinglabels.h"

#include <QByteArray>
#include <QList>

#include <cstring>
#include <optional>

namespace textencoding {

namespace {

using uchar = unsigned char;

// A row of the table. Labels are stored trimmed and in lower case, because the lookup normalises
// its input that way and then compares for equality: a row with a capital in its label would never
// match.
struct LabelEntry
{
    const char *label;
    Label::Kind kind;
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

// Tab, line feed, form feed, carriage return and space. Vertical tab (0x0B) is not among them,
// which std::isspace would accept, and no locale plays a part.
bool isSpace(uchar c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
// Changes ASCII capitals alone and gives one byte for one byte, so offsets in a lower-cased value
// equal offsets in the page. meta() depends on that.
uchar lower(uchar c) { return c >= 'A' && c <= 'Z' ? uchar(c + 0x20) : c; }
bool isLetter(uchar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads the bytes as a browser does before parsing, to find a <meta> that names the
// page's encoding. Running out of bytes ends the search with nothing found.
class Prescan
{
public:
    // The initialisers build on one another (m_end on m_p, m_p on m_start), and members are
    // initialised in the order they are declared, so the order of the fields below matters. The
    // bytes must outlive the scanner.
    Prescan(const char *data, qint64 length, bool keepUtf16)
        : m_start(reinterpret_cast<const uchar *>(data)), m_p(m_start), m_end(m_p + length), m_keepUtf16(keepUtf16)
    {
    }

    // Each turn of the loop either steps past a whole construct or moves on by one byte. The first
    // <meta> that yields a known encoding wins.
    Label run()
    {
        while (m_p < m_end) {
            // Has to be tested before the "<!" case further down, which would end a comment at its
            // first ">" and then read a <meta> that is commented out.
            if (startsWith("<!--")) {
                // The comment's closing "--" may be the opening one's.
                const uchar *close = find(m_p + 2, "-->");
                if (!close)
                    return {};
                // For "<!-->" the search from offset 2 matches at once, so reading goes on at
                // offset 5, just past it.
                m_p = close + 3;
                continue;
            }
            // The byte after the name must be a space or a slash, so "<metadata" is not taken for
            // a <meta>. The length test comes first because it guards the read of m_p[5].
            if (startsWithNoCase("<meta") && m_end - m_p > 5 && (isSpace(m_p[5]) || m_p[5] == '/')) {
                m_p += 5;
                std::optional<Label> found;
                // A <meta> cut off by the end of the bytes counts for nothing, even if its charset
                // was already read.
                if (!meta(&found))
                    return {};
                if (found)
                    return *found;
                // meta() stops on the closing ">" without consuming it.
                ++m_p;
                continue;
            }
            // A start tag needs a letter right after "<", an end tag one after "</". Anything
            // else, such as "a < b", is left to the cases below. Each length test guards the byte
            // read after it.
            if (m_end - m_p > 1 && m_p[0] == '<' &&
                (isLetter(m_p[1]) || (m_p[1] == '/' && m_end - m_p > 2 && isLetter(m_p[2])))) {
                // Another tag: its attributes are read past, so that a "<meta" in one is
                // not taken for a tag.
                while (m_p < m_end && !isSpace(*m_p) && *m_p != '>')
                    ++m_p;
                // Filled only because attribute() needs somewhere to write; the contents are not
                // used here.
                QByteArray name, value;
                for (;;) {
                    // Going through attribute() keeps a ">" inside a quoted value from ending the
                    // tag early, as in title="a > b".
                    const int got = attribute(&name, &value);
                    if (got < 0)
                        return {};
                    if (got == 0)
                        break;
                }
                ++m_p;
                continue;
            }
            // Reached only by what the earlier cases left over: a doctype, a "</" with no letter
            // after it, or a "<?". These end at the first ">", quoted or not. In "</>" it is found
            // at offset 2.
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
        const qint64 n = qint64(std::strlen(s));
        return m_end - m_p >= n && std::memcmp(m_p, s, size_t(n)) == 0;
    }
    // Only the page's bytes are lower-cased, so s must be given in lower case.
    bool startsWithNoCase(const char *s) const
    {
        const qint64 n = qint64(std::strlen(s));
        if (m_end - m_p < n)
            return false;
        for (qint64 i = 0; i < n; ++i)
            if (lower(m_p[i]) != uchar(s[i]))
                return false;
        return true;
    }
    // Returns the first match at or after from, or null where the bytes end before one. It does
    // not move the reading position; the callers do that.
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
        // Names already met in this tag. The first attribute of a name counts and later ones are
        // ignored, as in browsers.
        QList<QByteArray> seen;
        bool gotPragma = false;
        // Whether the encoding found depends on an http-equiv. Unset means none was found, Needed
        // that it came from a content attribute, NotNeeded that it came from a charset attribute.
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
            // Values arrive in lower case, so "Content-Type" matches here too.
            if (name == "http-equiv") {
                if (value == "content-type")
                    gotPragma = true;
            } else if (name == "content") {
                // A charset attribute read earlier in the tag is kept. In the other order, the
                // charset case below replaces what content gave.
                if (!charset) {
                    const std::optional<std::pair<qsizetype, qsizetype>> label = charsetInContent(value);
                    if (label) {
                        charset = encodingOfLabel(value.mid(label->first, label->second));
                        // m_valueStart still belongs to the attribute just read, so this must
                        // happen before the next call of attribute(). In "text/html;
                        // charset=latin1" the label is at offset 19 with length 6, and at becomes
                        // the value's own start plus 19.
                        charset->at = m_valueStart + label->first;
                        charset->length = label->second;
                        needPragma = Needed;
                    }
                }
            } else if (name == "charset") {
                charset = encodingOfLabel(value);
                // The position covers the value as written, spaces included, while declared is
                // trimmed: for charset=" utf-8 " the length is 7 and declared has 5 characters.
                charset->at = m_valueStart;
                charset->length = value.size();
                needPragma = NotNeeded;
            }
        }
        // Decided only at the end of the tag, since http-equiv may follow content. A content that
        // names a charset without http-equiv="content-type" is passed over, and so is an unknown
        // label. found then stays unset and run() goes on to later tags.
        if (needPragma == Unset || (needPragma == Needed && !gotPragma) || !charset ||
            charset->kind == Label::Unknown)
            return true;
        // A page cannot declare UTF-16 of itself: its bytes were read as ASCII to find this.
        if (charset->kind == Label::Utf16 && !m_keepUtf16) {
            // Only the kind and name become those of UTF-8. The label as the page wrote it and its
            // place are carried over, so a caller can still see "utf-16" in declared.
            Label utf8 = encodingOfLabel("utf-8");
            utf8.declared = charset->declared;
            utf8.at = charset->at;
            utf8.length = charset->length;
            charset = utf8;
        }
        else if (charset->name == QLatin1String("x-user-defined"))
            charset = encodingOfLabel("windows-1252");
        *found = charset;
        // True says that the tag was read to its end, not that it named an encoding.
        return true;
    }

    // Where the content attribute's value names a charset ("text/html; charset=latin1"):
    // the label's offset in it and its length.
    static std::optional<std::pair<qsizetype, qsizetype>> charsetInContent(const QByteArray &content)
    {
        qsizetype i = 0;
        const qsizetype n = content.size();
        for (;;) {
            const qsizetype at = content.indexOf("charset", i);
            if (at < 0)
                return std::nullopt;
            // Steps over the 7 letters of "charset", so each retry starts further on and the loop
            // ends. In "charset charset=utf-8" the first word is followed by "c" instead of "=",
            // and the second, at offset 8, is taken.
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
        if (i >= n)
            return std::nullopt;
        // A quote inside the value, as in content="text/html; charset='utf-8'".
        const char quote = content[i];
        if (quote == '"' || quote == '\'') {
            const qsizetype close = content.indexOf(quote, i + 1);
            // A quote that is never closed names no charset; the rest is not taken as a label.
            if (close < 0)
                return std::nullopt;
            // For "charset='utf-8'" the quotes are at 8 and 14, which gives offset 9 and length 5.
            return std::pair{i + 1, close - i - 1};
        }
        // An unquoted label ends at a space, a semicolon or the end of the value. Its length may
        // be 0, as in "charset=;", and the lookup then gives Unknown.
        qsizetype end = i;
        while (end < n && !isSpace(uchar(content[end])) && content[end] != ';')
            ++end;
        return std::pair{i, end - i};
    }

    // Reads one attribute, its name and value lower-cased. Returns 1 for an attribute, 0
    // at the end of the tag, -1 when the bytes ran out.
    int attribute(QByteArray *name, QByteArray *value)
    {
        // The caller reuses both buffers. Clearing them gives an attribute without a value an
        // empty one, not that of the attribute before it.
        name->clear();
        value->clear();
        // Slashes between attributes count as space, so "<meta/charset=utf-8>" and a closing "/>"
        // both work.
        while (m_p < m_end && (isSpace(*m_p) || *m_p == '/'))
            ++m_p;
        if (m_p >= m_end)
            return -1;
        // The ">" is left in place, and run() steps over it.
        if (*m_p == '>')
            return 0;
        for (;; ++m_p) {
            if (m_p >= m_end)
                return -1;
            const uchar c = *m_p;
            // An "=" ends the name only once there is one. As the first character it belongs to
            // the name: "=x=1" is the attribute "=x" with the value "1".
            if (c == '=' && !name->isEmpty()) {
                ++m_p;
                return valueOf(value);
            }
            if (isSpace(c))
                break;
            // An attribute without a value. The position stays on the "/" or ">", which the next
            // call skips or reports as the end of the tag.
            if (c == '/' || c == '>')
                return 1;
            name->append(char(lower(c)));
        }
        // Spaces may stand before the "=", as in "charset = utf-8".
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
        if (m_p >= m_end)
            return -1;
        // Another byte here starts the next attribute or ends the tag, so it is left unread and
        // this attribute has no value.
        if (*m_p != '=')
            return 1;
        ++m_p;
        return valueOf(value);
    }

    // Reads the value after an "=" and returns 1 or -1 with the same meaning as attribute(). It
    // never returns 0: a ">" is left for the next call to find.
    int valueOf(QByteArray *value)
    {
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
        if (m_p >= m_end)
            return -1;
        const uchar first = *m_p;
        // Counted from the start of the page, past an opening quote, so that it points at the
        // first byte of the value itself.
        m_valueStart = (m_p - m_start) + (first == '"' || first == '\'' ? 1 : 0);
        if (first == '"' || first == '\'') {
            // Up to the same kind of quote everything belongs to the value, including spaces, ">"
            // and the other quote. The closing quote is consumed.
            for (++m_p; m_p < m_end; ++m_p) {
                if (*m_p == first) {
                    ++m_p;
                    return 1;
                }
                value->append(char(lower(*m_p)));
            }
            // A quote left open swallows the rest of the bytes, and the search ends with nothing
            // found.
            return -1;
        }
        // In "charset=>" the value is empty and the tag ends here.
        if (first == '>')
            return 1;
        for (; m_p < m_end; ++m_p) {
            // A slash does not end an unquoted value: "charset=utf-8/>" gives "utf-8/", which is
            // no known label.
            if (isSpace(*m_p) || *m_p == '>')
                return 1;
            value->append(char(lower(*m_p)));
        }
        return -1;
    }

    // The origin of the offsets reported in Label::at.
    const uchar *m_start;
    // The reading position, shared by all the methods that consume input. It only moves forward.
    const uchar *m_p;
    const uchar *m_end;
    bool m_keepUtf16;
    // Where the last attribute value read began.
    qint64 m_valueStart = 0;
};

} // namespace

// Trims the ends, lower-cases the rest and looks for an equal row: " Latin1 " gives the name
// "windows-1252" and declared "latin1". Spaces inside a label are kept, so "utf 8" matches
// nothing. at and length keep their defaults, and callers that know the position fill them in.
Label encodingOfLabel(QByteArrayView label)
{
    qsizetype start = 0, end = label.size();
    while (start < end && isSpace(uchar(label[start])))
        ++start;
    while (end > start && isSpace(uchar(label[end - 1])))
        --end;
    QByteArray key;
    for (qsizetype i = start; i < end; ++i)
        key.append(char(lower(uchar(label[i]))));
    for (const LabelEntry &e : Labels)
        if (key == e.label)
            return {e.kind, QString::fromLatin1(e.name), QString::fromLatin1(key)};
    // declared stays empty as well, so the text of an unknown label is not handed back.
    return {};
}

// The window cuts the bytes hard: a <meta> whose ">" lies beyond the first 1,024 is not found. A
// shorter page is searched up to its own length.
Label declaredEncoding(const char *data, qint64 length, bool keepUtf16)
{
    return Prescan(data, std::min(length, DeclarationWindow), keepUtf16).run();
}

} // namespace textencoding
