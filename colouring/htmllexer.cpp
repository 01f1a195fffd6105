/*
 * Splits HTML, and the script and CSS inside it, into runs of bytes and appends one style for each
 * byte. lex() builds a Lexer from a packed State and calls step() until it has passed the place
 * asked for, telling the sink the state at line starts and at spaced places inside long lines.
 * step() calls the handler of the current mode, which either consumes bytes through put() or
 * changes the mode and leaves the byte to the next handler. Embedded code goes through js() and
 * css(), which keep their own state in Fields::sub and end where a Stop says.
 */
#include "colouring/htmllexer.h"

#include "colouring/htmlnames.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace htmllexer {
namespace {

// The state, packed into bits. Every decision is made from the state and the bytes from
// the current position on, never from bytes behind it, so that lexing started at any
// place the lexer reports goes on exactly as it would have from the top.
enum Mode : unsigned {
    TextMode,
    TagMode,       // inside a tag, between attributes
    AttrNameMode,  // after an attribute's name, before any '='
    EqualsMode,    // after '=', before the value
    ValueMode,     // inside a quoted attribute value
    CommentMode,
    DeclarationMode,
    CDataMode,
    PiMode,
    ScriptMode, // the content of <script>
    SheetMode,  // the content of <style>
    // Must stay last and no greater than 16: the mode has four bits in the state, and unpack()
    // reads a number from this one on as TextMode.
    ModeCount
};
// What the tag under way opens at its '>'. It is part of the state because a tag may run over
// several lines, and lexing may start again on a later one.
enum Kind : unsigned { OtherTag, ScriptTag, StyleTag };
// The language of the attribute value to come. tag() picks it from the attribute's name, and it
// has to last across spaces and line ends until the quote is found.
enum Lang : unsigned { Plain, Css, Js };

// JavaScript: bits 0-2 the token under way, bit 3 whether a '/' would start a regex.
enum JsToken : unsigned { JsCode, JsBlockComment, JsLineComment, JsSingle, JsDouble, JsTemplate };
// A '/' divides after an operand and starts a regex elsewhere: `a / b` against `a = /b/`. Bytes
// behind the position are not read to decide this, so the answer is carried in the state.
constexpr unsigned JsRegexOk = 8;
// CSS: bits 0-1 the token under way, 2-3 the context, 4 a grouping at-rule's prelude,
// 5-6 grouping blocks open, 7-9 declaration blocks open.
enum CssToken : unsigned { CssNone, CssInComment, CssInSingle, CssInDouble };
// Decides how a name is read: the same word is a CssTag in Selector, is looked up as a property in
// PropertyName and is a CssValue in PropertyValue.
enum CssContext : unsigned { Selector, Prelude, PropertyName, PropertyValue };
// Declarations: bit 0 the keyword seen, bits 1-2 a string under way (1 single, 2 double).

struct Fields
{
    // The defaults mean plain text outside a tag and pack to 0, so `m_f = Fields()` is how
    // handlers return to text and drop what the tag or element had set.
    unsigned mode = TextMode;
    unsigned kind = OtherTag;
    bool closing = false;
    bool single = false; // the quote of the attribute value is '
    unsigned lang = Plain;
    unsigned sub = 0; // 10 bits: the embedded language's state

    // Accepts any number. A field outside its enumeration falls back to its default, so mode 12
    // becomes TextMode and kind 3 becomes OtherTag. The bits of sub are taken as they stand,
    // because their layout depends on the mode and the language.
    static Fields unpack(State s)
    {
        Fields f;
        f.mode = s & 0xf;
        if (f.mode >= ModeCount)
            f.mode = TextMode;
        f.kind = (s >> 4) & 3;
        if (f.kind > StyleTag)
            f.kind = OtherTag;
        f.closing = (s >> 6) & 1;
        f.single = (s >> 7) & 1;
        f.lang = (s >> 8) & 3;
        if (f.lang > Js)
            f.lang = Plain;
        f.sub = (s >> 10) & 0x3ff;
        return f;
    }
    // Mode is in bits 0-3, kind in 4-5, closing in 6, single in 7, lang in 8-9 and sub in 10-19.
    // The content of a script starts with mode 9 and sub 8, which gives 9 + 8 * 1024 = 8201.
    // Widening a field means moving those above it here and in unpack() alike.
    State pack() const
    {
        return State(mode | kind << 4 | unsigned(closing) << 6 | unsigned(single) << 7 | lang << 8 | (sub & 0x3ff) << 10);
    }
};

bool isLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
// Line ends are left out on purpose: the handlers treat them as steps of their own, so a run of
// spaces must stop before one.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 turns 'A' to 'F' into 'a' to 'f', so one range check serves both cases.
bool isHex(unsigned char c) { return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool isAlnum(unsigned char c) { return isAlpha(c) || isDigit(c); }
// Letters of names in markup: tag and attribute names stop only at these.
bool endsMarkupName(unsigned char c) { return isSpace(c) || isLineEnd(c) || c == '/' || c == '>' || c == '=' || c == '<'; }
// In UTF-8 the bytes from 0x80 on belong to characters outside ASCII; counting them as letters
// keeps such a word in one piece.
bool isScriptWord(unsigned char c) { return isAlnum(c) || c == '_' || c == '$' || c >= 0x80; }
bool isCssName(unsigned char c) { return isAlnum(c) || c == '-' || c == '_' || c >= 0x80; }

// A run of bytes styled alike stops at most this far on, so that long runs leave places to
// start again from.
constexpr long RunLimit = 1024;

using Table = std::array<bool, 256>;
// Line ends are stops in each table, so a scan cannot run over one and the handler gets to see it.
// tableOf("") therefore stops at line ends alone.
Table tableOf(std::string_view bytes)
{
    Table t{};
    for (unsigned char c : bytes)
        t[c] = true;
    t['\r'] = t['\n'] = true;
    return t;
}

// Serves one call of lex(). It refers to the text and the style vector without copying them, so
// both must outlive it, and the text must not change meanwhile, since its length is read once in
// the constructor.
class Lexer
{
public:
    Lexer(const Text &text, long from, State state, std::vector<unsigned char> &styles)
        : m_text(text)
        , m_length(text.length())
        , m_pos(from)
        , m_f(Fields::unpack(state))
        , m_styles(styles)
    {
    }

    long position() const { return m_pos; }
    State state() const { return m_f.pack(); }
    long length() const { return m_length; }

    // One step: at least one byte, never past the end of a line.
    void step()
    {
        const long before = m_pos;
        // A handler that just changes the mode leaves the position alone, and the next handler
        // tries the same byte. In `<a b<i>` the second '<' passes through afterAttributeName(),
        // tag() and text(), three tries, before it is consumed. The position must lie before the
        // end of the text, where there is still a byte to take.
        for (int tries = 0; m_pos == before; ++tries) {
            if (tries == 4) {
                // Cannot happen; should a change of mode consume nothing, the byte is
                // plain text rather than a loop.
                put(1, Default);
                m_f = Fields();
                break;
            }
            switch (m_f.mode) {
            case TextMode: text(); break;
            case TagMode: tag(); break;
            case AttrNameMode: afterAttributeName(); break;
            case EqualsMode: equals(); break;
            case ValueMode: value(); break;
            case CommentMode: comment(); break;
            case DeclarationMode: declaration(); break;
            case CDataMode: cdata(); break;
            case PiMode: processingInstruction(); break;
            case ScriptMode: script(); break;
            case SheetMode: sheet(); break;
            default: m_f = Fields(); break;
            }
        }
    }

    // Whether the last byte lexed ended a line.
    bool atLineStart() const
    {
        if (m_pos <= 0)
            return true;
        const unsigned char last = at(m_pos - 1);
        // A CR with an LF after it has not ended the line yet: the pair is one line end.
        return last == '\n' || (last == '\r' && at(m_pos) != '\n');
    }

private:
    // Handlers look ahead without checking first, for instance at m_pos + 1 on the last byte, so
    // Text::at has to accept positions past the end. Where the byte found there could mislead,
    // atEnd() is asked as well.
    unsigned char at(long i) const { return m_text.at(i); }
    bool atEnd(long i) const { return i >= m_length; }

    // The one place where the position moves, together with the styles: that keeps exactly one
    // style per byte lexed. The length is cut at the end of the text, so callers may pass one that
    // reaches too far, and zero or less does nothing.
    void put(long n, Style style)
    {
        n = std::min(n, m_length - m_pos);
        if (n <= 0)
            return;
        m_styles.insert(m_styles.end(), size_t(n), style);
        m_pos += n;
    }

    // Whether the bytes at i are the word, compared in lower case.
    bool matches(long i, std::string_view lowerWord) const
    {
        // Only the text is folded, so the word must be given in lower case: "<![cdata[" also
        // matches "<![CDATA[". It compares a prefix, so "script" matches "scripts" too, and
        // callers that need a whole name check its length.
        for (std::size_t k = 0; k < lowerWord.size(); ++k) {
            unsigned char c = at(i + long(k));
            if (c >= 'A' && c <= 'Z')
                c = c - 'A' + 'a';
            if (atEnd(i + long(k)) || c != static_cast<unsigned char>(lowerWord[k]))
                return false;
        }
        return true;
    }

    // The first position from i on, before limit, whose byte is in the table.
    long scan(long i, long limit, const Table &stop) const
    {
        limit = std::min(limit, m_length);
        while (i < limit) {
            // The text lies in two blocks, and each is scanned directly rather than through at().
            // With firstLength 100, a scan from 90 to 120 reads 10 bytes of the first block and
            // then 20 of the second.
            const bool inFirst = i < m_text.firstLength;
            const char *p = inFirst ? m_text.first + i : m_text.second + (i - m_text.firstLength);
            const long n = (inFirst ? std::min(limit, m_text.firstLength) : limit) - i;
            for (long k = 0; k < n; ++k)
                if (stop[static_cast<unsigned char>(p[k])])
                    return i + k;
            i += n;
        }
        return limit;
    }
    // The current byte is examined too, so the result is m_pos itself if that byte is a stop.
    // Callers therefore take at least one byte, or step() would not advance.
    long runEnd(const Table &stop) const { return scan(m_pos, m_pos + RunLimit, stop); }

    // Has no stops of its own: a line end ends the run because the predicates passed here all
    // refuse it. A new predicate must do the same, or a step could cross a line.
    template <typename Pred> long scanWhile(long i, Pred pred, long limit) const
    {
        limit = std::min(limit, m_length);
        while (i < limit && pred(at(i)))
            ++i;
        return i;
    }

    // The line end at the position: CR, LF or CR LF.
    void lineEnd(Style style) { put(at(m_pos) == '\r' && at(m_pos + 1) == '\n' ? 2 : 1, style); }

    bool isKnown(Names list, long from, long to) const
    {
        // The name is copied because it may lie across the two blocks of the text. One longer than
        // 64 bytes counts as unknown without being looked up.
        char buffer[64];
        if (to - from > long(sizeof buffer))
            return false;
        for (long k = 0; k < to - from; ++k)
            buffer[k] = char(at(from + k));
        return known(list, std::string_view(buffer, size_t(to - from)));
    }

    // --- HTML -----------------------------------------------------------------------------

    // Whether a '<' at i starts markup: a tag, an end tag, a comment or declaration, a
    // processing instruction.
    bool startsMarkup(long i) const
    {
        // `a < b`, `</3` and a '<' as the last byte stay plain text, since no letter, '!' or '?'
        // follows in the right place.
        const unsigned char n = at(i + 1);
        return !atEnd(i + 1) && (isAlpha(n) || n == '!' || n == '?' || (n == '/' && isAlpha(at(i + 2)) && !atEnd(i + 2)));
    }

    void text()
    {
        const unsigned char c = at(m_pos);
        if (isLineEnd(c))
            return lineEnd(Default);
        if (c == '<')
            return markup();
        if (c == '&')
            return entity(Default);
        static const Table stops = tableOf("<&");
        put(std::max(runEnd(stops) - m_pos, 1L), Default);
    }

    void markup()
    {
        const unsigned char n = at(m_pos + 1);
        if (!startsMarkup(m_pos))
            return put(1, Default);
        if (n == '!') {
            if (matches(m_pos, "<!--")) {
                // All four bytes go at once, so that the dashes of the opener are not read as part
                // of a closing "-->". The two short forms are tested separately right after.
                put(4, Comment);
                m_f.mode = CommentMode;
                // "<!-->" and "<!--->" are whole comments.
                if (at(m_pos) == '>' && !atEnd(m_pos)) {
                    put(1, Comment);
                    m_f.mode = TextMode;
                } else if (matches(m_pos, "->")) {
                    put(2, Comment);
                    m_f.mode = TextMode;
                }
                return;
            }
            if (matches(m_pos, "<![cdata[")) {
                put(9, CData);
                m_f.mode = CDataMode;
                return;
            }
            put(2, DeclarationDefault);
            m_f = Fields();
            m_f.mode = DeclarationMode;
            return;
        }
        if (n == '?') {
            put(2, ProcessingInstruction);
            m_f.mode = PiMode;
            return;
        }
        const bool closing = n == '/';
        const long name = m_pos + (closing ? 2 : 1);
        // No run limit here: the whole name is needed to choose the kind and the style, and a name
        // cut short would go on as an attribute.
        const long nameEnd = scanWhile(name, [](unsigned char c) { return !endsMarkupName(c); }, m_length);
        // The lengths are compared because matches() alone would accept `<scripts>`. An end tag
        // keeps OtherTag.
        Kind kind = OtherTag;
        if (!closing && nameEnd - name == 6 && matches(name, "script"))
            kind = ScriptTag;
        else if (!closing && nameEnd - name == 5 && matches(name, "style"))
            kind = StyleTag;
        // Custom elements have a '-' in their names.
        bool custom = false;
        for (long i = name; i < nameEnd && !custom && i < name + 64; ++i)
            custom = at(i) == '-';
        const bool knownName = custom || isKnown(Names::Elements, name, nameEnd);
        // put() moves m_pos, so the second length is taken from name and nameEnd, both found
        // before. The '<' or '</' is styled as Tag even where the name is unknown.
        put(name - m_pos, Tag);
        put(nameEnd - name, knownName ? Tag : UnknownTag);
        m_f = Fields();
        m_f.mode = TagMode;
        m_f.kind = kind;
        m_f.closing = closing;
    }

    void entity(Style plain)
    {
        // &name; &#123; &#x1f; are references; a '&' without one is the character itself.
        long i = m_pos + 1;
        // Stays -1 until the closing ';' is found. For `&#123;` the digits stop 5 bytes after the
        // '&', at the ';', so end is 6 bytes on and all six are styled. For `&amp` without a ';'
        // just the '&' is consumed, and the letters follow as ordinary content.
        long end = -1;
        if (at(i) == '#') {
            ++i;
            const bool hex = (at(i) | 0x20) == 'x';
            if (hex)
                ++i;
            // At most 8 digits are read. With a ninth, the byte at the end of the scan is a digit
            // and not ';', so the whole is no reference.
            const long digits = scanWhile(i, [hex](unsigned char c) { return hex ? isHex(c) : isDigit(c); }, i + 8);
            if (digits > i && at(digits) == ';' && !atEnd(digits))
                end = digits + 1;
        } else if (isAlpha(at(i))) {
            const long name = scanWhile(i, isAlnum, i + 40);
            if (at(name) == ';' && !atEnd(name))
                end = name + 1;
        }
        if (end > 0)
            put(end - m_pos, Entity);
        else
            put(1, plain);
    }

    void tag()
    {
        const unsigned char c = at(m_pos);
        if (isLineEnd(c))
            return lineEnd(Tag);
        if (isSpace(c))
            return put(scanWhile(m_pos, isSpace, m_pos + RunLimit) - m_pos, Tag);
        if (c == '>') {
            put(1, Tag);
            // Copied first, because the reset on the next line clears the kind and the closing
            // flag that decide what follows the tag.
            const Fields was = m_f;
            m_f = Fields();
            if (!was.closing && was.kind == ScriptTag) {
                m_f.mode = ScriptMode;
                // No operand stands before the first byte of a script, so a '/' there may start a
                // regex.
                m_f.sub = JsRegexOk;
            } else if (!was.closing && was.kind == StyleTag) {
                m_f.mode = SheetMode;
            }
            return;
        }
        // The slash changes no state, so `<script/>` still opens script content at its '>', as
        // HTML has it.
        if (c == '/')
            return put(1, Tag);
        // A tag left open: the next one starts here.
        if (c == '<' && startsMarkup(m_pos)) {
            // Consumes nothing: on its next try step() hands the same '<' to text(), which begins
            // the new tag.
            m_f = Fields();
            return;
        }
        // The scan starts one byte on, so a byte that would end a name, such as a stray '=' or
        // '<', is still consumed as the first byte of one. Otherwise the step would make no
        // progress.
        const long end = scanWhile(m_pos + 1, [](unsigned char b) { return !endsMarkupName(b); }, m_length);
        bool knownName = isKnown(Names::Attributes, m_pos, end) || isKnown(Names::EventHandlers, m_pos, end) ||
                         matches(m_pos, "data-") || matches(m_pos, "aria-");
        // Chosen from the name alone, whether or not it is in the tables of known names: "style"
        // must match in full, while a name that begins with "on" and has more letters is taken for
        // script.
        m_f.lang = Plain;
        if (end - m_pos == 5 && matches(m_pos, "style"))
            m_f.lang = Css;
        else if (end - m_pos > 2 && matches(m_pos, "on"))
            m_f.lang = Js;
        put(end - m_pos, knownName ? Attribute : UnknownAttribute);
        m_f.mode = AttrNameMode;
    }

    void afterAttributeName()
    {
        const unsigned char c = at(m_pos);
        if (isLineEnd(c))
            return lineEnd(Tag);
        if (isSpace(c))
            return put(scanWhile(m_pos, isSpace, m_pos + RunLimit) - m_pos, Tag);
        if (c == '=') {
            put(1, TagOther);
            m_f.mode = EqualsMode;
            return;
        }
        // Anything but '=' means that the attribute had no value, as in `<input disabled
        // checked>`. Nothing is consumed; tag() reads the same byte as the next attribute, the '>'
        // or a new tag, and the language is dropped so that it cannot reach a later value.
        m_f.mode = TagMode;
        m_f.lang = Plain;
    }

    void equals()
    {
        const unsigned char c = at(m_pos);
        if (isLineEnd(c))
            return lineEnd(Tag);
        if (isSpace(c))
            return put(scanWhile(m_pos, isSpace, m_pos + RunLimit) - m_pos, Tag);
        if (c == '>') {
            // The value is missing, as in `<a href=>`. The '>' is left to tag(), which alone knows
            // what content it opens.
            m_f.mode = TagMode;
            m_f.lang = Plain;
            return;
        }
        if (c == '"' || c == '\'') {
            m_f.single = c == '\'';
            put(1, m_f.single ? SingleQuoted : DoubleQuoted);
            m_f.mode = ValueMode;
            // A style attribute holds declarations without a selector or braces, so css() starts
            // at a property name; script starts where a regex may stand. Both come to 8 here, but
            // the bits mean different things to css() and js().
            m_f.sub = m_f.lang == Css ? PropertyName << 2 : m_f.lang == Js ? JsRegexOk : 0;
            return;
        }
        // A '/' belongs to the value, so `href=/a/>` has the value "/a/". Unquoted values are
        // consumed in one step and are not lexed as CSS or script.
        const long end = scanWhile(m_pos, [](unsigned char b) { return !isSpace(b) && !isLineEnd(b) && b != '>'; },
                                   m_length);
        bool digits = true;
        for (long i = m_pos; i < end && digits && i < m_pos + 64; ++i)
            digits = isDigit(at(i));
        // The digit check looks at 64 bytes at most, so a longer value is not called a number even
        // if those were all digits.
        put(end - m_pos, digits && end - m_pos <= 64 ? Number : UnquotedValue);
        m_f.mode = TagMode;
        m_f.lang = Plain;
    }

    void value()
    {
        const unsigned char quote = m_f.single ? '\'' : '"';
        const Style quoted = m_f.single ? SingleQuoted : DoubleQuoted;
        const unsigned char c = at(m_pos);
        // Tested before the embedded languages, because HTML ends the value at its quote whatever
        // the CSS or script inside has open. In `onclick="f('a"` the '"' closes the value in the
        // middle of a script string.
        if (c == quote) {
            put(1, quoted);
            m_f.mode = TagMode;
            m_f.lang = Plain;
            m_f.sub = 0;
            return;
        }
        if (m_f.lang == Css)
            return css(Stop{quote});
        if (m_f.lang == Js)
            return js(Stop{quote});
        if (isLineEnd(c))
            return lineEnd(quoted);
        if (c == '&')
            return entity(quoted);
        static const Table doubleStops = tableOf("\"&");
        static const Table singleStops = tableOf("'&");
        put(std::max(runEnd(m_f.single ? singleStops : doubleStops) - m_pos, 1L), quoted);
    }

    void comment()
    {
        const unsigned char c = at(m_pos);
        if (isLineEnd(c))
            return lineEnd(Comment);
        if (c == '-') {
            if (matches(m_pos, "-->") || matches(m_pos, "--!>")) {
                put(at(m_pos + 2) == '!' ? 4 : 3, Comment);
                m_f.mode = TextMode;
            } else {
                // A dash that closes nothing is taken alone, so that the next one is tested
                // afresh: in "--->" the first '-' goes by itself and the remaining "-->" closes
                // the comment.
                put(1, Comment);
            }
            return;
        }
        static const Table stops = tableOf("-");
        put(std::max(runEnd(stops) - m_pos, 1L), Comment);
    }

    void cdata()
    {
        const unsigned char c = at(m_pos);
        if (isLineEnd(c))
            return lineEnd(CData);
        if (c == ']') {
            if (matches(m_pos, "]]>")) {
                put(3, CData);
                m_f.mode = TextMode;
            } else {
                // One bracket at a time, so that "]]]>" still closes: the first ']' is content and
                // "]]>" follows.
                put(1, CData);
            }
            return;
        }
        static const Table stops = tableOf("]");
        put(std::max(runEnd(stops) - m_pos, 1L), CData);
    }

    void processingInstruction()
    {
        const unsigned char c = at(m_pos);
        if (isLineEnd(c))
            return lineEnd(ProcessingInstruction);
        // The first '>' ends it, with or without a '?' before it, as HTML treats such markup as a
        // comment up to that byte.
        if (c == '>') {
            put(1, ProcessingInstruction);
            m_f.mode = TextMode;
            return;
        }
        static const Table stops = tableOf(">");
        put(std::max(runEnd(stops) - m_pos, 1L), ProcessingInstruction);
    }

    void declaration()
    {
        const unsigned char c = at(m_pos);
        const unsigned inString = (m_f.sub >> 1) & 3;
        if (isLineEnd(c))
            return lineEnd(inString == 1 ? DeclarationSingleQuoted : inString == 2 ? DeclarationDoubleQuoted
                                                                                    : DeclarationDefault);
        if (inString) {
            const unsigned char quote = inString == 1 ? '\'' : '"';
            const Style style = inString == 1 ? DeclarationSingleQuoted : DeclarationDoubleQuoted;
            if (c == quote) {
                put(1, style);
                // Drops the string bits and keeps bit 0, so that words after the string are still
                // parameters.
                m_f.sub &= 1;
                return;
            }
            static const Table singleStops = tableOf("'");
            static const Table doubleStops = tableOf("\"");
            return put(std::max(runEnd(inString == 1 ? singleStops : doubleStops) - m_pos, 1L), style);
        }
        if (c == '>') {
            put(1, DeclarationDefault);
            m_f = Fields();
            return;
        }
        if (c == '"' || c == '\'') {
            put(1, c == '\'' ? DeclarationSingleQuoted : DeclarationDoubleQuoted);
            // The shift binds before the '|': a single quote puts 2 into sub and a double quote 4,
            // beside bit 0. A string stays open over a line end, because the line end branch
            // leaves sub alone.
            m_f.sub = (m_f.sub & 1) | (c == '\'' ? 1u : 2u) << 1;
            return;
        }
        if (isAlpha(c)) {
            const long end = scanWhile(m_pos, [](unsigned char b) { return isAlnum(b) || b == '-' || b == '_'; },
                                       m_pos + RunLimit);
            // In `<!DOCTYPE html>` sub is 0 at DOCTYPE, which becomes the keyword and sets bit 0;
            // html then finds the bit set and is a parameter.
            put(end - m_pos, m_f.sub & 1 ? DeclarationParameter : DeclarationKeyword);
            m_f.sub |= 1;
            return;
        }
        // Letters are stops as well, so that a word after other bytes is reached at its first
        // letter and gets a style of its own.
        static const Table stops = [] {
            Table t = tableOf(">\"'");
            for (int b = 'a'; b <= 'z'; ++b)
                t[b] = t[b - 'a' + 'A'] = true;
            return t;
        }();
        put(std::max(runEnd(stops) - m_pos, 1L), DeclarationDefault);
    }

    // --- what ends embedded script and style ----------------------------------------------

    // Inside an attribute value, its quote; inside an element, its end tag.
    struct Stop
    {
        unsigned char quote = 0; // 0: the end tag of the element
    };

    bool endTagAt(long i, std::string_view name) const
    {
        // Just the name is matched without regard to case; the '<' and '/' must be next to it with
        // no space between.
        if (at(i) != '<' || at(i + 1) != '/' || !matches(i + 2, name))
            return false;
        const long after = i + 2 + long(name.size());
        const unsigned char t = at(after);
        // The name must end here, so `</scripts>` does not close a script. The end of the text
        // counts as an end too.
        return atEnd(after) || isSpace(t) || isLineEnd(t) || t == '/' || t == '>';
    }
    bool stopsAt(const Stop &stop, long i) const
    {
        // Reading past the text counts as the stop, so loops that test stopsAt() need no other
        // check for the end.
        if (atEnd(i))
            return true;
        if (stop.quote)
            return at(i) == stop.quote;
        // In an element the mode tells which end tag counts, so a `</style>` inside a script is
        // script.
        return m_f.mode == ScriptMode ? endTagAt(i, "script") : endTagAt(i, "style");
    }
    // The byte that may start the stop, for scans.
    static unsigned char stopByte(const Stop &stop) { return stop.quote ? stop.quote : '<'; }

    // Scans a token's body up to a byte in the table or the stop, from i on; in an element
    // a '<' that does not start its end tag is part of the token.
    long scanToken(long i, long limit, const Table &table, const Stop &stop) const
    {
        // The table must hold stopByte(stop), or the scan would run over the stop. Line ends are
        // in it through tableOf(). Callers start at m_pos + 1, because script(), sheet() or
        // value() has already ruled out the stop at m_pos itself.
        limit = std::min(limit, m_length);
        for (;;) {
            i = scan(i, limit, table);
            if (i >= limit)
                return limit;
            if (stop.quote == 0 && at(i) == '<' && !stopsAt(stop, i)) {
                ++i;
                continue;
            }
            return i;
        }
    }

    void script()
    {
        if (endTagAt(m_pos, "script")) {
            // Leaves the end tag unread: text() gets the same '<' on the next try and styles it as
            // markup. Testing this before js() is what lets `</script>` end the element even
            // inside a string or a comment.
            m_f = Fields();
            return;
        }
        js(Stop{});
    }
    void sheet()
    {
        if (endTagAt(m_pos, "style")) {
            m_f = Fields();
            return;
        }
        css(Stop{});
    }

    // --- JavaScript -----------------------------------------------------------------------

    void js(const Stop &stop)
    {
        // The token has three bits but six values; 6 and 7 are read as code further down.
        unsigned token = m_f.sub & 7;
        bool regexOk = m_f.sub & JsRegexOk;
        const auto set = [&](unsigned t, bool r) { m_f.sub = t | (r ? JsRegexOk : 0); };
        if (token > JsTemplate)
            token = JsCode;
        const unsigned char c = at(m_pos);
        if (isLineEnd(c)) {
            // regexOk is kept over the line end: with `a` on one line and `/ b` on the next, the
            // '/' is still a division.
            const Style style = token == JsBlockComment ? ScriptComment : token == JsTemplate ? ScriptTemplate
                                                                                              : ScriptDefault;
            lineEnd(style);
            // A line comment and a string without a '\' before the line end end with it.
            if (token != JsBlockComment && token != JsTemplate)
                token = JsCode;
            set(token, regexOk);
            return;
        }
        switch (token) {
        case JsBlockComment: {
            // Built anew for each step because the stop byte differs between an element and the
            // two kinds of attribute quote.
            Table t = tableOf("*");
            t[stopByte(stop)] = true;
            if (c == '*' && at(m_pos + 1) == '/') {
                put(2, ScriptComment);
                set(JsCode, regexOk);
                return;
            }
            const long end = scanToken(m_pos + 1, m_pos + RunLimit, t, stop);
            put(end - m_pos, ScriptComment);
            return;
        }
        case JsLineComment: {
            Table t = tableOf("");
            t[stopByte(stop)] = true;
            const long end = scanToken(m_pos + 1, m_pos + RunLimit, t, stop);
            put(end - m_pos, ScriptLineComment);
            return;
        }
        case JsSingle:
        case JsDouble:
        case JsTemplate: {
            const unsigned char quote = token == JsSingle ? '\'' : token == JsDouble ? '"' : '`';
            const Style style = token == JsSingle ? ScriptSingleQuoted : token == JsDouble ? ScriptDoubleQuoted
                                                                                           : ScriptTemplate;
            if (c == quote) {
                put(1, style);
                set(JsCode, false);
                return;
            }
            // With a line end after it, the backslash and the line end go in one step, 3 bytes for
            // CR LF. The branch above that closes strings at a line end does not see it, so the
            // string goes on in the next line.
            if (c == '\\') {
                const unsigned char n = at(m_pos + 1);
                // The escaped byte, unless it is the stop: HTML ends the value or the
                // element first.
                if (isLineEnd(n))
                    put(1 + (n == '\r' && at(m_pos + 2) == '\n' ? 2 : 1), style);
                else if (stopsAt(stop, m_pos + 1))
                    put(1, style);
                else
                    put(2, style);
                return;
            }
            // A template is one style from '`' to '`': no byte of a `${...}` in it is a stop here.
            Table t = tableOf("\\");
            t[quote] = true;
            t[stopByte(stop)] = true;
            const long end = scanToken(m_pos + 1, m_pos + RunLimit, t, stop);
            put(end - m_pos, style);
            return;
        }
        default:
            break;
        }
        // Code.
        if (isSpace(c))
            return put(scanWhile(m_pos, isSpace, m_pos + RunLimit) - m_pos, ScriptDefault);
        if (c == '/') {
            const unsigned char n = at(m_pos + 1);
            if (n == '/' && !stopsAt(stop, m_pos + 1)) {
                put(2, ScriptLineComment);
                set(JsLineComment, regexOk);
                return;
            }
            if (n == '*' && !stopsAt(stop, m_pos + 1)) {
                put(2, ScriptComment);
                set(JsBlockComment, regexOk);
                return;
            }
            if (regexOk)
                return regex(stop);
            put(1, ScriptSymbol);
            set(JsCode, true);
            return;
        }
        if (c == '\'' || c == '"' || c == '`') {
            put(1, c == '\'' ? ScriptSingleQuoted : c == '"' ? ScriptDoubleQuoted : ScriptTemplate);
            set(c == '\'' ? JsSingle : c == '"' ? JsDouble : JsTemplate, false);
            return;
        }
        if (isDigit(c) || (c == '.' && isDigit(at(m_pos + 1)) && !stopsAt(stop, m_pos + 1))) {
            long end = m_pos + 1;
            while (end < m_length && end < m_pos + RunLimit && !stopsAt(stop, end)) {
                const unsigned char b = at(end);
                const unsigned char prev = at(end - 1);
                // Letters cover forms like 0xFF and 10n, and a sign belongs to the number just
                // after an 'e'. So 1e-5 is one number, while 1-5 is a number, a symbol and a
                // number.
                if (isAlnum(b) || b == '_' || b == '.' || ((b == '+' || b == '-') && (prev == 'e' || prev == 'E')))
                    ++end;
                else
                    break;
            }
            put(end - m_pos, ScriptNumber);
            set(JsCode, false);
            return;
        }
        if (isScriptWord(c)) {
            long end = m_pos + 1;
            while (end < m_length && end < m_pos + RunLimit && isScriptWord(at(end)) && !stopsAt(stop, end))
                ++end;
            const bool keyword = isKnown(Names::ScriptKeywords, m_pos, end);
            // After these a '/' starts a regular expression, as after an operator.
            static const char *const beforeExpression[] = {"return", "typeof", "instanceof", "in",   "of",
                                                           "new",    "delete", "void",       "throw", "case",
                                                           "do",     "else",   "yield",      "await"};
            // The lengths are compared too, because matches() tests a prefix and "in" would accept
            // "instanceof". After `return` a '/' starts a regex; after `total` it divides.
            bool expression = false;
            if (keyword)
                for (const char *w : beforeExpression)
                    if (long(std::char_traits<char>::length(w)) == end - m_pos && matches(m_pos, w))
                        expression = true;
            put(end - m_pos, keyword ? ScriptKeyword : ScriptWord);
            set(JsCode, expression);
            return;
        }
        // Only in an element: in an attribute value the '<' is an ordinary symbol.
        if (c == '<' && stop.quote == 0 && matches(m_pos, "<!--")) {
            // An HTML comment opener in a script comments out the rest of its line.
            put(4, ScriptLineComment);
            set(JsLineComment, regexOk);
            return;
        }
        if (c < 0x20 || c == 0x7f)
            return put(1, ScriptDefault);
        // A closing bracket ends an operand, so the '/' in `(a) / 2` divides; after other symbols,
        // as in `x = /a/`, it starts a regex.
        put(1, ScriptSymbol);
        set(JsCode, !(c == ')' || c == ']' || c == '}'));
    }

    void regex(const Stop &stop)
    {
        long i = m_pos + 1;
        // Inside [...] a '/' does not close the regex. In `/[/]/g` the '/' at offset 2 is skipped,
        // the one at offset 4 closes, and the flag makes it 6 bytes.
        bool inClass = false;
        const long limit = std::min(m_length, m_pos + RunLimit);
        while (i < limit) {
            const unsigned char b = at(i);
            if (isLineEnd(b) || stopsAt(stop, i))
                break;
            if (b == '\\') {
                // Skips the escaped byte, so that `\/` and `\[` have no effect, unless that byte
                // is a line end or the stop, which must remain for the check at the top of the
                // loop.
                i += isLineEnd(at(i + 1)) || stopsAt(stop, i + 1) ? 1 : 2;
                continue;
            }
            ++i;
            if (b == '[')
                inClass = true;
            else if (b == ']')
                inClass = false;
            else if (b == '/' && !inClass) {
                while (i < limit && isAlpha(at(i)) && !stopsAt(stop, i))
                    ++i;
                break;
            }
        }
        // An escape just before the limit can carry i one past it, hence the min. Without a
        // closing '/', what was read up to the line end, the stop or the limit is styled as a
        // regex all the same.
        put(std::min(i, limit) - m_pos, ScriptRegex);
        // Clears JsRegexOk as well: a regex is an operand, so a '/' after it divides.
        m_f.sub = JsCode;
    }

    // --- CSS ------------------------------------------------------------------------------

    void css(const Stop &stop)
    {
        unsigned token = m_f.sub & 3;
        unsigned context = (m_f.sub >> 2) & 3;
        bool groupPrelude = (m_f.sub >> 4) & 1;
        unsigned groups = (m_f.sub >> 5) & 3;
        unsigned blocks = (m_f.sub >> 7) & 7;
        // Writes the five locals back in the layout they were read with. Branches that change none
        // of them return without calling it; one that changes a local must end with save(), or the
        // change is lost.
        const auto save = [&] {
            m_f.sub = token | context << 2 | unsigned(groupPrelude) << 4 | groups << 5 | blocks << 7;
        };
        const unsigned char c = at(m_pos);
        if (isLineEnd(c)) {
            lineEnd(token == CssInComment ? CssComment : CssDefault);
            // A string ends with its line, while a comment goes on. The context and the counts
            // stay, so a declaration may run over several lines.
            if (token != CssInComment)
                token = CssNone;
            return save();
        }
        if (token == CssInComment) {
            if (c == '*' && at(m_pos + 1) == '/' && !stopsAt(stop, m_pos + 1)) {
                put(2, CssComment);
                token = CssNone;
                return save();
            }
            Table t = tableOf("*");
            t[stopByte(stop)] = true;
            put(scanToken(m_pos + 1, m_pos + RunLimit, t, stop) - m_pos, CssComment);
            return;
        }
        if (token == CssInSingle || token == CssInDouble) {
            const unsigned char quote = token == CssInSingle ? '\'' : '"';
            const Style style = token == CssInSingle ? CssSingleQuoted : CssDoubleQuoted;
            if (c == quote) {
                put(1, style);
                token = CssNone;
                return save();
            }
            // A backslash before a line end takes the line end with it, which keeps the string
            // open. Before the stop it is taken alone, since the quote of the attribute or the end
            // tag wins.
            if (c == '\\') {
                const unsigned char n = at(m_pos + 1);
                if (isLineEnd(n))
                    put(1 + (n == '\r' && at(m_pos + 2) == '\n' ? 2 : 1), style);
                else
                    put(stopsAt(stop, m_pos + 1) ? 1 : 2, style);
                return;
            }
            Table t = tableOf("\\");
            t[quote] = true;
            t[stopByte(stop)] = true;
            put(scanToken(m_pos + 1, m_pos + RunLimit, t, stop) - m_pos, style);
            return;
        }
        if (isSpace(c))
            return put(scanWhile(m_pos, isSpace, m_pos + RunLimit) - m_pos, CssDefault);
        if (c == '/' && at(m_pos + 1) == '*' && !stopsAt(stop, m_pos + 1)) {
            put(2, CssComment);
            token = CssInComment;
            return save();
        }
        if (c == '\'' || c == '"') {
            put(1, c == '\'' ? CssSingleQuoted : CssDoubleQuoted);
            token = c == '\'' ? CssInSingle : CssInDouble;
            return save();
        }
        const auto nameEnd = [&](long from) {
            long end = from;
            while (end < m_length && end < m_pos + RunLimit && !stopsAt(stop, end)) {
                const unsigned char b = at(end);
                // An escaped byte is part of the name whatever it is, so `.md\:flex` is one class
                // and its ':' starts no pseudo-class.
                if (b == '\\' && !isLineEnd(at(end + 1)) && !stopsAt(stop, end + 1) && end + 1 < m_length)
                    end += 2;
                else if (isCssName(b))
                    ++end;
                else
                    break;
            }
            return std::min(end, m_length);
        };
        if (c == '{') {
            put(1, CssOperator);
            // A grouping rule outside declaration blocks holds rules, so selectors follow; any
            // other '{' opens declarations. With media among the grouping rules, `@media print { a
            // { top: 0 } }` goes to groups 1 with Selector, then to blocks 1 with PropertyName,
            // and the two '}' bring both back to 0.
            if (context == Prelude && groupPrelude && blocks == 0) {
                // Held at 3, and blocks at 7, so that the counts stay within their two and three
                // bits and do not spill into the neighbouring field.
                groups = std::min(groups + 1, 3u);
                context = Selector;
            } else {
                blocks = std::min(blocks + 1, 7u);
                context = PropertyName;
            }
            groupPrelude = false;
            return save();
        }
        if (c == '}') {
            put(1, CssOperator);
            // Declaration blocks close first, as they lie inside the groups. A '}' too many finds
            // both at 0 and leaves them there.
            if (blocks > 0)
                --blocks;
            else if (groups > 0)
                --groups;
            context = blocks > 0 ? PropertyName : Selector;
            groupPrelude = false;
            return save();
        }
        if (c == ';') {
            put(1, CssOperator);
            // A style attribute has no open block, yet more declarations follow: in
            // `style="top:0;left:0"` the quote is what makes left a property name and not a
            // selector.
            context = blocks > 0 || stop.quote ? PropertyName : Selector;
            groupPrelude = false;
            return save();
        }
        if (c == '@' && (context == Selector || context == PropertyName)) {
            const long end = nameEnd(m_pos + 1);
            // Looked up without its '@'. The answer has to wait in the state until the '{', which
            // may be lines away; a ';' or '}' before it clears the flag.
            groupPrelude = isKnown(Names::GroupingRules, m_pos + 1, end);
            put(end - m_pos, CssAtRule);
            context = Prelude;
            return save();
        }
        switch (context) {
        case Selector: {
            // Without a name after it, the '.' or '#' falls through to the single operator byte at
            // the end of this case.
            if ((c == '.' || c == '#') && isCssName(at(m_pos + 1)) && !stopsAt(stop, m_pos + 1)) {
                put(nameEnd(m_pos + 1) - m_pos, c == '.' ? CssClass : CssId);
                return;
            }
            if (c == ':') {
                const bool element = at(m_pos + 1) == ':' && !stopsAt(stop, m_pos + 1);
                const long name = m_pos + (element ? 2 : 1);
                const long end = nameEnd(name);
                // A ':' or '::' with no name after it is just punctuation, and taking it here
                // keeps the step from consuming nothing.
                if (end == name)
                    return put(name - m_pos, CssOperator);
                Style style = element ? CssPseudoElement : CssUnknownPseudoClass;
                if (!element && isKnown(Names::PseudoClasses, name, end))
                    style = CssPseudoClass;
                put(end - m_pos, style);
                return;
            }
            if (c == '[') {
                Table t = tableOf("]");
                t[stopByte(stop)] = true;
                long end = scanToken(m_pos + 1, m_pos + RunLimit, t, stop);
                // The scan may also have stopped at a line end, the stop or the run limit, so the
                // ']' is taken in only if it is really there.
                if (at(end) == ']' && end < m_length)
                    ++end;
                put(end - m_pos, CssAttribute);
                return;
            }
            if (isCssName(c) || c == '\\') {
                put(std::max(nameEnd(m_pos) - m_pos, 1L), CssTag);
                return;
            }
            put(1, c == '*' ? CssTag : c < 0x20 ? CssDefault : CssOperator);
            return;
        }
        case PropertyName: {
            if (c == ':') {
                put(1, CssOperator);
                context = PropertyValue;
                return save();
            }
            if (isCssName(c) || c == '\\') {
                // nameEnd() returns m_pos for a backslash directly before a line end, so at least
                // that byte is taken.
                const long end = std::max(nameEnd(m_pos), m_pos + 1);
                Style style = CssUnknownProperty;
                // The order matters: `--gap` also begins with '-', so it must be found to be a
                // variable before the test for vendor names such as `-webkit-flex`.
                if (c == '-' && at(m_pos + 1) == '-')
                    style = CssVariable;
                else if (c == '-')
                    style = CssVendorProperty;
                else if (isKnown(Names::CssProperties, m_pos, end))
                    style = CssProperty;
                put(end - m_pos, style);
                return;
            }
            put(1, c < 0x20 ? CssDefault : CssOperator);
            return;
        }
        default: {
            // A value, or an at-rule's prelude.
            if (c == '!' && context == PropertyValue) {
                // Spaces may stand between the two parts, as in `! important`. For `!important` i
                // is m_pos + 1, and with the 9 letters of the word 10 bytes are styled.
                long i = scanWhile(m_pos + 1, isSpace, m_pos + 64);
                if (matches(i, "important") && !stopsAt(stop, i)) {
                    put(i + 9 - m_pos, CssImportant);
                    return;
                }
            }
            if (c == ':' || c == ',' || c == '(' || c == ')' || c == '!' || c == '/') {
                put(1, CssOperator);
                return;
            }
            // A value ends at spaces and at the bytes that the code above handles, so `1px solid`
            // becomes two values, and a ';', '}' or quote is met at the start of a step, where it
            // can change the state.
            Table t = tableOf(" \t\f\v;{}!'\"/(),:@");
            t[stopByte(stop)] = true;
            const long end = scanToken(m_pos + 1, m_pos + RunLimit, t, stop);
            put(end - m_pos, c < 0x20 ? CssDefault : CssValue);
            return;
        }
        }
    }

    const Text &m_text;
    const long m_length;
    long m_pos;
    Fields m_f;
    std::vector<unsigned char> &m_styles;
};

} // namespace

const std::vector<int> &styles()
{
    // Must stay in ascending order of the style numbers, because isStyle() searches it by halving.
    // A new style has to be put in its place by number, not just appended.
    static const std::vector<int> all = {
        Default, Tag, UnknownTag, Attribute, UnknownAttribute, Number, DoubleQuoted, SingleQuoted, TagOther, Comment,
        Entity, ProcessingInstruction, CData, UnquotedValue, DeclarationDefault, DeclarationKeyword,
        DeclarationParameter, DeclarationDoubleQuoted, DeclarationSingleQuoted, ScriptDefault, ScriptComment,
        ScriptLineComment, ScriptNumber, ScriptWord, ScriptKeyword, ScriptDoubleQuoted, ScriptSingleQuoted,
        ScriptSymbol, ScriptRegex, ScriptTemplate, CssDefault, CssTag, CssClass, CssPseudoClass,
        CssUnknownPseudoClass, CssOperator, CssProperty, CssUnknownProperty, CssValue, CssComment, CssId,
        CssImportant, CssAtRule, CssDoubleQuoted, CssSingleQuoted, CssAttribute, CssPseudoElement,
        CssVendorProperty, CssVariable};
    return all;
}

bool isStyle(int style)
{
    const std::vector<int> &all = styles();
    return std::binary_search(all.begin(), all.end(), style);
}

Result lex(const Text &text, long from, State state, long to, std::vector<unsigned char> &styles, Sink &sink)
{
    const long length = text.length();
    from = std::clamp(from, 0L, length);
    // Nothing to do: no style is appended, the sink is not called, and the state comes back
    // unchanged.
    if (from >= to)
        return {from, state};
    Lexer lexer(text, from, state, styles);
    // Distance is counted from the last place reported, or from the start, so short lines yield no
    // checkpoints.
    long lastMark = from;
    while (lexer.position() < length) {
        lexer.step();
        const long at = lexer.position();
        if (lexer.atLineStart()) {
            lastMark = at;
            // The sink is told before `to` is compared, so the line start that ends the run is
            // reported too. It can end the run early by returning false. Lexing stops at a
            // reported place or at the end of the text, so the result may lie past `to`, with
            // styles for all bytes up to it.
            if (!sink.lineStart(at, lexer.state()) || at >= to)
                break;
        } else if (at - lastMark >= CheckpointSpacing && at < length) {
            lastMark = at;
            // Steps end where they end, so a checkpoint falls at the first step that reaches the
            // spacing, not at an exact multiple. Unlike lineStart(), it cannot stop the run.
            sink.checkpoint(at, lexer.state());
            if (at >= to)
                break;
        }
    }
    // The position and the state belong together: passing both to another call carries on from
    // here.
    return {lexer.position(), lexer.state()};
}

} // namespace htmllexer
