// The page's problems read off libgumbo's tree of it, and from the tags as written.
#include "problems/pageproblems.h"

#include "colouring/htmlnames.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pageproblems {

namespace {

using Bytes = const unsigned char *;
using Names = htmllexer::Names;

// These byte tests know ASCII only and ignore the locale. Bytes of 0x80 and above, the parts of a
// UTF-8 character, are neither letter, digit nor space, so the scanners below treat them as
// ordinary content.
bool isLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || isLineEnd(c); }
// Setting bit 0x20 moves A-Z onto a-z, so one range test serves both cases: 'Q' is 0x51 and
// becomes 0x71, 'q'. The neighbours stay outside: '@' becomes 0x60, just below 'a', and '['
// becomes 0x7b, just above 'z'.
bool isLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAlnum(unsigned char c) { return isLetter(c) || isDigit(c); }
bool isHex(unsigned char c) { return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Compares with bit 0x20 set on both sides, which folds the case of letters. The bound is tested
// before each byte is read, so a word cut off by the end of the page gives false and nothing past
// n is touched.
bool startsWithNoCase(Bytes d, qint64 n, qint64 p, const char *word)
{
    for (qint64 i = 0; word[i]; ++i)
        if (p + i >= n || (d[p + i] | 0x20) != (unsigned char)(word[i] | 0x20))
            return false;
    return true;
}

// Where the word (starting with no letter) is next from p on, in any case; n when nowhere.
qint64 findNoCase(Bytes d, qint64 n, qint64 p, const char *word)
{
    while (p < n) {
        // memchr looks for the first byte exactly as given, which is why the word may not start
        // with a letter: "</script" is found by its '<' in any case, whereas a word starting with
        // 's' would miss 'S'.
        const void *hit = std::memchr(d + p, word[0], size_t(n - p));
        if (!hit)
            return n;
        p = static_cast<Bytes>(hit) - d;
        if (startsWithNoCase(d, n, p, word))
            return p;
        // Step past the false hit, or memchr would return the same place for ever.
        ++p;
    }
    return n;
}

// Elements that take no level of nesting: those without an end tag, and those that the
// next of their kind closes.
bool takesNoLevel(const char *name)
{
    // Compared exactly, so the caller must pass a lower case name ending in a zero byte, as
    // nestingBound does. Leaving these out keeps a long list of unclosed <li> or <p> from looking
    // like deep nesting.
    static const char *const names[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                                        "meta", "param", "source", "track", "wbr", "p", "li", "dt", "dd",
                                        "option", "optgroup", "tr", "td", "th", "thead", "tbody", "tfoot",
                                        "colgroup", "rt", "rp", "html", "head", "body"};
    // Most tags are passed over by their first letter.
    if (!std::strchr("abcdehilmoprstw", name[0]))
        return false;
    // A name added to the list must have its first letter in the string tested above too,
    // otherwise it is turned away before it gets here.
    return std::any_of(std::begin(names), std::end(names),
                       [name](const char *n) { return n[0] == name[0] && std::strcmp(n, name) == 0; });
}

// A plain search with exact comparison: the lists are short, and the names passed in are expected
// in lower case, as collect stores them.
bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that have no end tag.
bool isVoid(std::string_view name)
{
    // The list also holds obsolete elements such as frame and keygen, and image. A name in it is
    // neither reported for "/>" by checkWrittenTag nor as left open by checkEndings.
    return isOneOf(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
                          "source", "track", "wbr", "basefont", "bgsound", "frame", "keygen", "image"});
}

// Elements whose end tag may be left out: the parser closes them without complaint.
bool endTagOptional(std::string_view name)
{
    // checkEndings passes over these when the parser closed them by itself, so an <li> ended by
    // the next <li> gives no message. An element missing here is reported as left open.
    return isOneOf(name, {"html", "head", "body", "p", "li", "dt", "dd", "rb", "rp", "rt", "rtc", "optgroup",
                          "option", "colgroup", "caption", "thead", "tbody", "tfoot", "tr", "td", "th"});
}

// Elements whose text is no markup and holds no character references.
bool isRawText(std::string_view name)
{
    // collect uses this to count the text of such elements as taken by the parser, so that a '<'
    // in a script is not looked at as a dropped tag and an '&' in it is not read as a reference.
    return isOneOf(name, {"script", "style", "xmp", "iframe", "noembed", "noframes", "plaintext"});
}

// Attributes that only some elements take, and those elements: on another element the
// attribute does nothing.
struct OwnedAttribute
{
    const char *name;
    const char *owners; // the elements' names, each followed by a space
};

// An attribute in this table is judged by the table alone: checkAttributes does not go on to the
// lists of known names for it. The owners must keep their closing space, since ownedBy compares it
// as part of the name.
const OwnedAttribute OwnedAttributes[] = {
    {"accept", "input "},
    {"action", "form "},
    {"alt", "area img input "},
    {"autoplay", "audio video "},
    {"checked", "input "},
    {"colspan", "td th "},
    {"controls", "audio video "},
    {"datetime", "del ins time "},
    {"download", "a area "},
    {"enctype", "form "},
    {"for", "label output "},
    {"href", "a area base link "},
    {"hreflang", "a area link "},
    {"loop", "audio video "},
    {"method", "form "},
    {"muted", "audio video "},
    {"novalidate", "form "},
    {"placeholder", "input textarea "},
    {"playsinline", "video "},
    {"poster", "video "},
    {"reversed", "ol "},
    {"rowspan", "td th "},
    {"selected", "option "},
    {"sizes", "img link source "},
    {"src", "audio embed iframe img input script source track video "},
    {"srcset", "img source "},
    {"usemap", "img object "},
};

const OwnedAttribute *ownedAttribute(std::string_view name)
{
    for (const OwnedAttribute &o : OwnedAttributes)
        if (name == o.name)
            return &o;
    return nullptr;
}

bool ownedBy(const OwnedAttribute &o, std::string_view element)
{
    // The space added to the element's name makes the comparison one of whole names. For "a" in
    // "area img input " the key "a " differs from "ar", then the search moves behind each space,
    // to "im" and "in", and ends with false at the end of the string.
    const std::string key = std::string(element) + ' ';
    const std::string_view owners(o.owners);
    for (std::size_t at = 0; at < owners.size();) {
        if (owners.compare(at, key.size(), key) == 0)
            return true;
        at = owners.find(' ', at);
        if (at == std::string_view::npos)
            break;
        // Behind the last owner's space this equals the size of the string, which ends the loop.
        ++at;
    }
    return false;
}

// An element that still parses but should not be used. The second field is the end of a sentence,
// put after "is obsolete: " in the message, so it starts in lower case and has no full stop.
struct Obsolete
{
    const char *name;
    const char *instead;
};

const Obsolete ObsoleteElements[] = {
    {"acronym", "use <abbr> instead"},
    {"applet", "use <object> or <embed> instead"},
    {"basefont", "use CSS instead (font-family, font-size, color)"},
    {"bgsound", "use <audio> instead"},
    {"big", "use CSS instead (font-size)"},
    {"blink", "use CSS animations instead"},
    {"center", "use CSS instead (text-align: center, or margin-inline: auto for a block)"},
    {"dir", "use <ul> instead"},
    {"font", "use CSS instead (font-family, font-size, color)"},
    {"frame", "use <iframe> instead"},
    {"frameset", "use <iframe> and CSS instead"},
    {"isindex", "use a <form> with an <input> instead"},
    {"keygen", "make keys with the Web Cryptography API instead"},
    {"listing", "use <pre> instead"},
    {"marquee", "use CSS animations instead"},
    {"multicol", "use CSS columns instead"},
    {"nextid", "give the elements ids of your own instead"},
    {"nobr", "use CSS instead (white-space: nowrap)"},
    {"noembed", "use <object> with its fallback inside instead"},
    {"noframes", "use <iframe> instead"},
    {"plaintext", "use <pre> with &lt; for each < instead"},
    {"spacer", "use CSS instead (margin, padding)"},
    {"strike", "use <s> or <del> instead"},
    {"tt", "use <code>, <kbd>, <samp> or CSS instead"},
    {"xmp", "use <pre> with &lt; for each < instead"},
};

// Gives null for a name that is not in the table. checkElements asks here before it looks at the
// lists of known elements, so an obsolete name gets this advice and not a guess at a spelling
// mistake.
const Obsolete *obsolete(std::string_view name)
{
    for (const Obsolete &o : ObsoleteElements)
        if (name == o.name)
            return &o;
    return nullptr;
}

// Elements that only flow content takes: a paragraph, heading or inline element cannot
// hold them.
bool isFlowOnly(std::string_view name)
{
    // checkPlace holds this list against the nearest ancestor that counts for content, not against
    // the direct parent, so a block inside an <a> is judged by what surrounds the <a>.
    return isOneOf(name, {"address", "article", "aside", "blockquote", "details", "dialog", "div", "dl", "fieldset",
                          "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr",
                          "main", "menu", "nav", "ol", "p", "pre", "search", "section", "table", "ul"});
}

// Elements that hold phrasing content only: text and inline elements.
bool holdsPhrasingOnly(std::string_view name)
{
    // An element in this list makes each written element of isFlowOnly whose model parent it is an
    // error in checkPlace. The p is in both lists: it is flow content itself and holds phrasing
    // content only.
    return isOneOf(name, {"abbr", "b", "bdi", "bdo", "button", "cite", "code", "data", "dfn", "em", "h1", "h2", "h3",
                          "h4", "h5", "h6", "i", "kbd", "label", "legend", "mark", "output", "p", "pre", "q", "s",
                          "samp", "small", "span", "strong", "sub", "sup", "time", "u", "var"});
}

// Elements that take the content model of their parent.
bool isTransparent(std::string_view name)
{
    // relate looks through these to their own parent. In <span><a><div> the <div> is therefore
    // judged as a child of the <span>.
    return isOneOf(name, {"a", "ins", "del", "map", "object", "video", "audio", "canvas", "noscript", "slot"});
}

// Elements that are clicked or typed into, which an <a> or a <button> cannot hold.
bool isInteractive(std::string_view name)
{
    // An input is left out because it depends on its type: checkPlace adds it unless isHiddenInput
    // says that there is nothing to click or type into.
    return isOneOf(name, {"a", "button", "details", "embed", "iframe", "select", "textarea"});
}

// Where an element may stand: the parents it must have. Empty: anywhere.
std::span<const std::string_view> requiredParents(std::string_view name)
{
    // One array serves all the cases as slices, so its order matters: 0 to 2 are the lists, 3 and
    // 4 the parents of dt and dd, 5 to 7 one parent each, 8 to 10 those of source. A track takes
    // the last two, video and audio. Inserting a name shifts the slices behind it. The array is
    // static, so the spans stay valid after the return.
    static constexpr std::string_view lists[] = {"ul", "ol", "menu", "dl", "div", "figure", "details",
                                                 "fieldset", "picture", "video", "audio"};
    const std::span<const std::string_view> all(lists);
    if (name == "li")
        return all.subspan(0, 3);
    if (name == "dt" || name == "dd")
        return all.subspan(3, 2);
    if (name == "figcaption")
        return all.subspan(5, 1);
    if (name == "summary")
        return all.subspan(6, 1);
    if (name == "legend")
        return all.subspan(7, 1);
    if (name == "source")
        return all.subspan(8, 3);
    if (name == "track")
        return all.subspan(9, 2);
    return {};
}

// A list of names as said in a message: "<ul>, <ol> or <menu>".
QString tagList(std::span<const std::string_view> names)
{
    // The list must not be empty, since takeLast needs an entry; checkPlace asks only when
    // requiredParents gave some. The last name is taken off to be joined by "or": one name gives
    // "<figure>", two give "<dl> or <div>".
    QStringList tags;
    for (const std::string_view name : names)
        tags << QStringLiteral("<%1>").arg(QLatin1StringView(name));
    const QString last = tags.takeLast();
    return tags.isEmpty() ? last : tags.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString tag(std::string_view name) { return QStringLiteral("<%1>").arg(QString::fromUtf8(name)); }
QString endTag(std::string_view name) { return QStringLiteral("</%1>").arg(QString::fromUtf8(name)); }

// The end of the tag that starts at p: its '>', passing over quoted values; or, when none
// follows soon, the end of its name.
qint64 tagEnd(Bytes d, qint64 n, qint64 p)
{
    // A quote that is never closed could otherwise make this read to the end of the page for each
    // tag. Past 4096 bytes the search gives up and the end of the name is used.
    const qint64 limit = std::min(n, p + 4096);
    // The last byte that was no space. A quote opens a value only straight after '=' in this
    // sense, so the '>' in title="a>b" is passed over, while an apostrophe elsewhere in the tag
    // does not hide the '>' that follows it.
    unsigned char last = '<';
    for (qint64 q = p + 1; q < limit; ++q) {
        const unsigned char c = d[q];
        if (c == '>')
            return q + 1;
        // Another '<' before any '>' means that this tag was never finished: for "<div <b>" the
        // range ends after "div" and does not swallow the next tag.
        if (c == '<')
            break;
        if ((c == '"' || c == '\'') && last == '=') {
            qint64 r = q + 1;
            while (r < limit && d[r] != c)
                ++r;
            if (r >= limit)
                break;
            // Go on from the closing quote; it then becomes the last byte seen, so a quote right
            // after it opens no value.
            q = r;
        }
        if (!isSpace(c))
            last = c;
    }
    // '/' is among the bytes accepted here so that the range of an end tag covers "</" and its
    // name. The result is at least p + 1, so callers that continue from it always move forward.
    qint64 q = p + 1;
    while (q < n && (isAlnum(d[q]) || d[q] == '-' || d[q] == '_' || d[q] == ':' || d[q] == '/'))
        ++q;
    return q;
}

// A tag as written, read by the tokenizer's rules: its name and its attributes' places.
struct WrittenTag
{
    // All places are offsets into the page, not into the tag, so they can go straight into a mark.
    // An attribute without a value has valueEnd equal to end.
    struct Attribute
    {
        qint64 start;
        qint64 end; // of the name
        qint64 valueEnd;
    };
    qint64 nameEnd = 0;
    std::vector<Attribute> attributes;
    // Where a quoted value is followed straight by the next name.
    std::vector<qint64> missingSpaces;
    bool selfClosing = false;
    bool closed = false; // by a '>' before the page ends
};

WrittenTag readTag(Bytes d, qint64 start, qint64 end)
{
    // Walks the tag once, left to right, within [start, end). Every branch of the loop either
    // moves p forward or returns, so a malformed tag ends the loop too; if the range ends before a
    // '>', closed stays false.
    WrittenTag t;
    qint64 p = start + 1;
    if (p < end && d[p] == '/')
        ++p;
    while (p < end && !isSpace(d[p]) && d[p] != '/' && d[p] != '>')
        ++p;
    t.nameEnd = p;
    while (p < end) {
        const unsigned char c = d[p];
        if (isSpace(c)) {
            ++p;
            continue;
        }
        if (c == '>') {
            t.closed = true;
            return t;
        }
        // A '/' counts as self-closing only when '>' follows it at once. Elsewhere, as in "<br /
        // class=x>", it is passed over like a space.
        if (c == '/') {
            ++p;
            if (p < end && d[p] == '>')
                t.selfClosing = true;
            continue;
        }
        // Starts with three equal places; the ends are filled in as the name and the value are
        // read.
        WrittenTag::Attribute a{p, p, p};
        // The first character of a name may be '='; later ones end it.
        ++p;
        while (p < end && !isSpace(d[p]) && d[p] != '/' && d[p] != '>' && d[p] != '=')
            ++p;
        a.end = a.valueEnd = p;
        // q looks ahead for a '=' behind spaces, while p stays at the end of the name. In "a = 1"
        // the value belongs to a; in "a b" no '=' comes, p is unchanged and b is read as the next
        // attribute.
        qint64 q = p;
        while (q < end && isSpace(d[q]))
            ++q;
        if (q < end && d[q] == '=') {
            ++q;
            while (q < end && isSpace(d[q]))
                ++q;
            if (q < end && (d[q] == '"' || d[q] == '\'')) {
                const unsigned char quote = d[q];
                ++q;
                while (q < end && d[q] != quote)
                    ++q;
                // Includes the closing quote in the value. If the quote is never closed, q is at
                // the end already and must not go past it.
                if (q < end)
                    ++q;
                // In <a id="x"class="y"> this records the place of the c of class. A space, '/' or
                // '>' after the quote is a proper end.
                if (q < end && !isSpace(d[q]) && d[q] != '/' && d[q] != '>')
                    t.missingSpaces.push_back(q);
            } else {
                // An unquoted value ends at a space or '>' but not at '/', so in <a href=x/> the
                // value is "x/" and the tag is not self-closing.
                while (q < end && !isSpace(d[q]) && d[q] != '>')
                    ++q;
            }
            a.valueEnd = q;
            p = q;
        }
        t.attributes.push_back(a);
    }
    return t;
}

// Line numbers of the page, for messages that point elsewhere in it: CR, LF and CR LF end
// a line, as in the editor.
class Lines
{
public:
    Lines(Bytes d, qint64 n)
    {
        m_starts.push_back(0);
        for (qint64 p = 0; p < n; ++p) {
            if (d[p] == '\n' || (d[p] == '\r' && (p + 1 >= n || d[p + 1] != '\n')))
                m_starts.push_back(p + 1);
        }
    }
    int lineOf(qint64 offset) const
    {
        return int(std::upper_bound(m_starts.begin(), m_starts.end(), offset) - m_starts.begin());
    }

private:
    std::vector<qint64> m_starts;
};

// How the parser reads "&name" or "&name;": not as a reference, as a whole one, or as a
// reference of the name's first letters (the old names that need no ';').
struct Reading
{
    enum { None, Whole, Prefix } how = None;
    // How many letters of the name make up the reference; it is set by the reading of a part and
    // means nothing for Whole.
    qint64 prefix = 0;
};

// Asks the parser itself about each name instead of keeping a second table of references that
// could differ from it. Since each question parses a small page, the answers are kept by name, and
// a common name is parsed once for each of its two spellings, with and without ';'.
class References
{
public:
    Reading read(std::string_view name, bool semicolon)
    {
        // The ';' is part of the key because the same letters can be read differently with and
        // without it.
        std::string key = std::string(name) + (semicolon ? ";" : "");
        const auto known = m_cache.find(key);
        if (known != m_cache.end())
            return known->second;
        // The parser's own table decides: a page of the reference alone, and what its text
        // became.
        const std::string page = "&" + key;
        GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
        std::string text;
        // The root's two children are expected to be the head and the body, with the text as the
        // first node of the body. Any other shape leaves text empty, which reads as no reference.
        if (output->root && output->root->v.element.children.length == 2) {
            const auto *body = static_cast<const GumboNode *>(output->root->v.element.children.data[1]);
            if (body->v.element.children.length > 0) {
                const auto *node = static_cast<const GumboNode *>(body->v.element.children.data[0]);
                if (node->type == GUMBO_NODE_TEXT)
                    text = node->v.text.text;
            }
        }
        // The text has been copied into a string by now; node and body point into the tree and are
        // gone after this.
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        Reading r;
        // Text that came out as it went in holds no reference: the '&' stayed an '&'.
        if (text.empty() || text == page) {
            r.how = Reading::None;
        } else if (semicolon && text.back() != ';') {
            // The ';' has gone from the text, so the reference took it in along with the name.
            r.how = Reading::Whole;
        } else {
            // The ';' was left over as text, so only the first letters can have been a reference.
            // It is removed so that the count of leftover letters starts at the end of the name.
            if (semicolon)
                text.pop_back();
            qint64 rest = 0;
            // Letters and digits at the end of the text are those the reference did not use.
            // "&notit;" becomes the not sign, "it" and ';': after the ';' is removed two letters
            // remain, so the prefix is 5 - 2 = 3, "not". The bytes of the character itself are
            // 0x80 or above there and stop the count.
            while (rest < qint64(text.size()) && isAlnum(uchar(text[text.size() - 1 - size_t(rest)])))
                ++rest;
            r.prefix = qint64(name.size()) - rest;
            r.how = r.prefix > 0 ? Reading::Prefix : Reading::None;
        }
        m_cache.emplace(std::move(key), r);
        return r;
    }

private:
    std::unordered_map<std::string, Reading> m_cache;
};

struct Element
{
    // Points into the parser's tree, so it holds only until run destroys the output. The checks
    // that follow it must come before that.
    const GumboNode *node = nullptr;
    // An index into m_elements, since pointers would break as the vector grows; -1 for a node at
    // the top of the document. A parent's index is always smaller than its children's.
    int parent = -1;
    std::string name; // lower case
    GumboNamespaceEnum ns = GUMBO_NAMESPACE_HTML;
    // The parser's flags for the node, with one change: collect clears the implicit end tag flag
    // when the closing token turns out to be the element's own end tag.
    unsigned flags = 0;
    // The start tag as written; empty for an element the parser made up.
    qint64 tagStart = -1;
    qint64 tagEnd = -1;
    // The end tag that closed it as written, or the token before which the parser closed
    // it (end == start at the page's end).
    qint64 closeStart = -1;
    qint64 closeEnd = -1;

    // False for elements the parser made up and for its copies of formatting elements. The checks
    // that mark a start tag ask this first, since without it tagStart is -1 and there is no place
    // to mark.
    bool written() const { return tagStart >= 0; }
    bool implicitEnd() const { return flags & GUMBO_INSERTION_IMPLICIT_END_TAG; }
    bool isHtml() const { return ns == GUMBO_NAMESPACE_HTML; }
    bool isCustom() const { return name.find('-') != std::string::npos; }
};

// Runs once over one page. Each step of run fills members that the later ones read, and the marks,
// claims and caches pile up in the object, so a new page needs a new Checker. The page's bytes are
// not copied and must outlive it.
class Checker
{
public:
    Checker(const char *data, qint64 length, int limit)
        : m_d(reinterpret_cast<Bytes>(data))
        , m_n(length)
        , m_limit(limit)
        , m_lines(m_d, m_n)
    {
    }

    // Parses the page and runs the checks in a fixed order: collect fills the elements, texts and
    // taken ranges, relate derives the ancestors from them, and the checks read both. Each
    // beginPass gives the checks after it an allowance of marks of their own.
    Outcome run()
    {
        GumboOptions options = kGumboDefaultOptions;
        // The problems are read off the tree; the parser's own list of them is not kept.
        options.max_errors = 0;
        GumboOutput *output = gumbo_parse_with_options(&options, reinterpret_cast<const char *>(m_d), size_t(m_n));
        beginPass();
        collect(output->document);
        relate();
        beginPass();
        checkDocument(output->document->v.document);
        beginPass();
        checkElements();
        beginPass();
        checkEndings();
        checkReferences();
        // Elements, attributes and the ids' keys point into this tree, so no check may come after
        // this line. The options must be those it was parsed with, as they hold the functions that
        // free the memory.
        gumbo_destroy_output(&options, output);

        Outcome outcome;
        // The passes each add marks from all over the page, so they are brought into page order
        // here. The sort is stable: marks with the same range and kind stay in the order in which
        // they were found.
        std::stable_sort(m_marks.begin(), m_marks.end(), [](const Mark &a, const Mark &b) {
            return std::tuple(a.start, a.end, a.kind) < std::tuple(b.start, b.end, b.kind);
        });
        // Cut down only after sorting, so that the first problems of the page are kept and not
        // those of the first pass.
        if (m_marks.size() > qsizetype(m_limit)) {
            m_marks.resize(m_limit);
            outcome.truncated = true;
        }
        // A pass may have turned marks away even when the list is not over the limit, so both
        // signs are joined.
        outcome.truncated = outcome.truncated || m_dropped;
        outcome.marks = std::move(m_marks);
        return outcome;
    }

private:
    qint64 offsetOf(const char *p) const { return reinterpret_cast<Bytes>(p) - m_d; }
    // Whether the piece lies wholly within the page's bytes. The parser also hands out empty
    // pieces for what it made up, and taking an offset from those would give a meaningless number.
    bool inPage(const GumboStringPiece &s) const
    {
        return s.data && s.length > 0 && reinterpret_cast<Bytes>(s.data) >= m_d &&
               reinterpret_cast<Bytes>(s.data) + s.length <= m_d + m_n;
    }
    QString lineText(qint64 offset) const { return QStringLiteral("line %1").arg(m_lines.lineOf(offset)); }

    // Each pass finds its problems in the page's order: past the limit of one pass they come
    // after the first ones the check keeps, and are not even put into words. One more than
    // the limit is kept, to tell that there were more.
    void beginPass() { m_passMarks = 0; }
    // With a limit of 100 the count may be 0 to 100 when a mark is added, so a pass keeps 101
    // marks, and the next one only sets m_dropped.
    bool room() const { return m_passMarks <= m_limit; }

    void add(qint64 start, qint64 end, Kind kind, Fault fault, const QString &message)
    {
        if (!room()) {
            m_dropped = true;
            return;
        }
        ++m_passMarks;
        // Brings any range to at least one byte within the page: the start to at most n - 1, then
        // the end to between start + 1 and n. A page of no bytes would leave the second clamp
        // without a valid range; check turns such a page away beforehand.
        start = std::clamp<qint64>(start, 0, std::max<qint64>(m_n - 1, 0));
        end = std::clamp<qint64>(end, start + 1, m_n);
        // A mark cut short ends after a whole character.
        for (int k = 0; k < 3 && end < m_n && (m_d[end] & 0xc0) == 0x80; ++k)
            ++end;
        m_marks.append({start, end, kind, fault, message});
    }

    // The elements, in the order of the tree, and the ranges of the page the parser took as
    // tags, comments and raw text.
    void collect(const GumboNode *document)
    {
        struct Visit
        {
            const GumboNode *node;
            int parent;
            bool rawText;
        };
        // A stack of its own takes the place of recursion, so the depth of the tree does not use
        // up the call stack. Children are pushed last to first and so come off in their order,
        // each element before its descendants.
        std::vector<Visit> stack;
        const GumboVector &top = document->v.document.children;
        for (unsigned i = top.length; i-- > 0;)
            stack.push_back({static_cast<const GumboNode *>(top.data[i]), -1, false});
        while (!stack.empty()) {
            const Visit v = stack.back();
            stack.pop_back();
            const GumboNode *node = v.node;
            if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
                const GumboElement &e = node->v.element;
                Element el;
                el.node = node;
                el.parent = v.parent;
                el.ns = e.tag_namespace;
                el.flags = node->parse_flags;
                // A known tag takes the parser's lower case name. For the others the name is cut
                // out of the tag as written, and only A-Z are lowered: other bytes are left alone.
                // If there is no text the name is empty.
                if (e.tag != GUMBO_TAG_UNKNOWN) {
                    el.name = gumbo_normalized_tagname(e.tag);
                } else {
                    GumboStringPiece piece = e.original_tag;
                    gumbo_tag_from_original_text(&piece);
                    el.name.assign(piece.data ? piece.data : "", piece.data ? piece.length : 0);
                    for (char &c : el.name)
                        if (c >= 'A' && c <= 'Z')
                            c = char(c - 'A' + 'a');
                }
                const bool clone = el.flags & (GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                                               GUMBO_INSERTION_ADOPTION_AGENCY_CLONED);
                // Without its own start tag in the page an element keeps tagStart at -1. Copies
                // are kept out although they refer to a real tag, so the checks of a written tag
                // see it once, at the element it was written for.
                if (inPage(e.original_tag) && e.original_tag.length >= 2 && e.original_tag.data[0] == '<' &&
                    e.original_tag.data[1] != '/' && !(el.flags & GUMBO_INSERTION_BY_PARSER) && !clone) {
                    el.tagStart = offsetOf(e.original_tag.data);
                    el.tagEnd = el.tagStart + qint64(e.original_tag.length);
                    m_taken.push_back({el.tagStart, el.tagEnd});
                }
                // This piece is the element's own end tag or, with the implicit flag, the token
                // that made the parser close it. In the second case the token belongs to another
                // element or to none, so it does not count as taken on this element's account.
                if (inPage(e.original_end_tag)) {
                    el.closeStart = offsetOf(e.original_end_tag.data);
                    el.closeEnd = el.closeStart + qint64(e.original_end_tag.length);
                    // The parser counts an element of SVG or MathML closed by its own end tag
                    // as closed by another token.
                    if (el.implicitEnd() && endTagNamed(el.closeStart, el.closeEnd, el.name))
                        el.flags &= ~unsigned(GUMBO_INSERTION_IMPLICIT_END_TAG);
                    if (!el.implicitEnd())
                        m_taken.push_back({el.closeStart, el.closeEnd});
                } else if (el.implicitEnd()) {
                    // Closed before a start tag, or at the page's end.
                    el.closeStart = el.closeEnd = std::min<qint64>(e.end_pos.offset, m_n);
                    // Only a tag gets a range here. Text or the end of the page leaves closeEnd
                    // equal to closeStart, which checkEndings reads as being left open to the end.
                    if (el.closeStart < m_n && m_d[el.closeStart] == '<')
                        el.closeEnd = tagEnd(m_d, m_n, el.closeStart);
                }
                // A copy the parser made of a formatting element it had closed, to go on with
                // it; when the copy ends with an end tag, the tags were written overlapping.
                if (clone && !el.implicitEnd() && el.closeStart >= 0)
                    m_closedClones.push_back(qint64(e.start_pos.offset));
                const int index = int(m_elements.size());
                // Both this and the index must be worked out before the element is moved into the
                // vector, which leaves its name unspecified.
                const bool raw = el.isHtml() && isRawText(el.name);
                m_elements.push_back(std::move(el));
                for (unsigned i = e.children.length; i-- > 0;)
                    stack.push_back({static_cast<const GumboNode *>(e.children.data[i]), index, raw});
            } else {
                const GumboText &t = node->v.text;
                if (!inPage(t.original_text))
                    continue;
                const qint64 start = offsetOf(t.original_text.data);
                const qint64 end = start + qint64(t.original_text.length);
                if (node->type == GUMBO_NODE_COMMENT || node->type == GUMBO_NODE_CDATA || v.rawText) {
                    m_taken.push_back({start, end});
                    // Only a comment that runs to the end of the page is reported, and just its
                    // opening "<!--" is marked, since the rest of the page would be the mark
                    // otherwise.
                    if (node->type == GUMBO_NODE_COMMENT && startsWithNoCase(m_d, m_n, start, "<!--") &&
                        (end - start < 7 || std::memcmp(m_d + end - 3, "-->", 3) != 0) && end >= m_n)
                        add(start, std::min(start + 4, m_n), Kind::Error, Fault::BadTag,
                            says("This comment is never closed: add --> where it should end."));
                } else if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
                    m_texts.push_back({start, end, v.parent});
                    if (node->type == GUMBO_NODE_TEXT && fosterParented(node, start)) {
                        // The mark begins at the first visible byte and covers at most 64 bytes,
                        // so a long run of misplaced text is not marked as a whole.
                        qint64 s = start;
                        while (s < end && isSpace(m_d[s]))
                            ++s;
                        add(s, std::min(end, s + 64), Kind::Error, Fault::BadNesting,
                            says("Text cannot stand directly in a <table>: the browser moves it to before the "
                               "table. Put it in a <td> or <th>."));
                    }
                }
            }
        }
        // An element's end tag is added before the ranges of its children, so the list is out of
        // order until here. findDroppedTags goes through it once from front to back and needs it
        // sorted.
        std::sort(m_taken.begin(), m_taken.end());
    }

    // Whether the parser moved the node out of a table to before it: its start is after the
    // table's, which follows it.
    static bool fosterParented(const GumboNode *node, qint64 start)
    {
        const GumboNode *parent = node->parent;
        if (!parent || (parent->type != GUMBO_NODE_ELEMENT && parent->type != GUMBO_NODE_TEMPLATE))
            return false;
        const GumboVector &siblings = parent->v.element.children;
        // For "<table>x</table>" the text ends up as a sibling before the table, yet it starts at
        // 7 and the table at 0, so it was moved. In "x<table>" the text starts first and was not.
        // The first table among the next 63 siblings decides; the bound keeps parents with very
        // many children from costing too much.
        for (std::size_t i = node->index_within_parent + 1; i < siblings.length && i < node->index_within_parent + 64;
             ++i) {
            const auto *s = static_cast<const GumboNode *>(siblings.data[i]);
            if (s->type == GUMBO_NODE_ELEMENT && s->v.element.tag == GUMBO_TAG_TABLE)
                return qint64(s->v.element.start_pos.offset) < start;
        }
        return false;
    }

    bool endTagAt(qint64 p) const { return p + 1 < m_n && m_d[p] == '<' && m_d[p + 1] == '/'; }

    // Whether the bytes are an end tag of the name, in any case.
    bool endTagNamed(qint64 start, qint64 end, std::string_view name) const
    {
        // The two extra bytes are "</". After the name there must be a space, '/', '>' or the end
        // of the range, so "</gx>" is not taken for the end of g.
        const qint64 size = qint64(name.size());
        if (end - start < size + 2 || m_d[start] != '<' || m_d[start + 1] != '/')
            return false;
        for (qint64 k = 0; k < size; ++k)
            if ((m_d[start + 2 + k] | 0x20) != (uchar(name[size_t(k)]) | 0x20))
                return false;
        const qint64 after = start + 2 + size;
        return after >= end || isSpace(m_d[after]) || m_d[after] == '>' || m_d[after] == '/';
    }

    static QString says(const char *text) { return QString::fromUtf8(text); }

    void checkDocument(const GumboDocument &doc)
    {
        // A page of nothing but spaces gets no message about its doctype.
        qint64 first = 0;
        while (first < m_n && isSpace(m_d[first]))
            ++first;
        if (first >= m_n)
            return;
        const qint64 firstEnd = m_d[first] == '<' ? tagEnd(m_d, m_n, first) : first + 1;
        if (!doc.has_doctype) {
            // The mark goes on the first thing in the page, its whole tag or a single byte,
            // because a missing doctype has no place of its own.
            add(first, firstEnd, Kind::Error, Fault::Document,
                says("The page does not start with <!DOCTYPE html>: without it browsers show the page in their "
                   "old quirks mode."));
        } else if ((doc.name && std::strcmp(doc.name, "html") != 0) ||
                   (doc.public_identifier && *doc.public_identifier) ||
                   (doc.system_identifier && *doc.system_identifier &&
                    std::strcmp(doc.system_identifier, "about:legacy-compat") != 0)) {
            add(first, firstEnd, Kind::Warning, Fault::Document,
                says("This doctype is an old one: today's pages start with <!DOCTYPE html>."));
        }
    }

    // Names, attributes, ids, the place of each element.
    void checkElements()
    {
        // The keys are views of the attribute values in the parser's tree, so no strings are
        // copied; the map must not outlive the tree. Each id maps to the place where it was first
        // used.
        std::unordered_map<std::string_view, qint64> ids;
        bool hasTitle = false;
        int head = -1;
        for (int i = 0; i < int(m_elements.size()) && room(); ++i) {
            const Element &el = m_elements[i];
            if (el.isHtml() && el.name == "head")
                head = i;
            if (el.isHtml() && el.name == "title") {
                hasTitle = true;
                // The second half means that the element has an end at or after its start tag's
                // end; an element with no known end has -1 and is passed over. A title holding any
                // node, spaces included, counts as not empty.
                if (el.written() && el.node->v.element.children.length == 0 && el.closeStart > el.tagEnd - 1)
                    add(el.tagStart, el.tagEnd, Kind::Warning, Fault::Document,
                        says("The <title> is empty: say in a few words what the page is about."));
            }
            if (!el.written())
                continue;
            const GumboElement &e = el.node->v.element;
            // The tag is read again from the page for what the checks need as written: missing
            // spaces, repeated attributes and a closing "/>".
            const WrittenTag written = readTag(m_d, el.tagStart, el.tagEnd);
            // The id is the page's, whatever the element's kind.
            if (const GumboAttribute *id = gumbo_get_attribute(&e.attributes, "id"); id && *id->value) {
                // emplace keeps the first entry, so a third use of an id also names the line of
                // the first one and not that of the second.
                const auto [at, fresh] = ids.emplace(std::string_view(id->value), qint64(id->name_start.offset));
                if (!fresh)
                    add(id->name_start.offset, id->value_end.offset, Kind::Warning, Fault::DuplicateId,
                        says("The id \"%1\" is already used on %2: an id names one element only.")
                            .arg(QString::fromUtf8(id->value), lineText(at->second)));
            }
            checkWrittenTag(el, written);
            if (!el.isHtml())
                continue;
            if (el.name == "image") {
                add(el.tagStart, el.tagEnd, Kind::Warning, Fault::UnknownElement,
                    says("<image> is not an HTML element: did you mean <img>?"));
                continue;
            }
            if (const Obsolete *o = obsolete(el.name)) {
                add(el.tagStart, el.tagEnd, Kind::Warning, Fault::Obsolete,
                    says("%1 is obsolete: %2.").arg(tag(el.name), QString::fromUtf8(o->instead)));
            } else if (!el.isCustom() && e.tag == GUMBO_TAG_UNKNOWN && !htmllexer::known(Names::Elements, el.name)) {
                // Reached only for a name without a hyphen that neither the parser nor the list of
                // elements knows. The mark covers just the name, as the mistake lies there and not
                // in the attributes.
                const std::string_view near = htmllexer::nearest(Names::Elements, el.name);
                add(el.tagStart, written.nameEnd, Kind::Warning, Fault::UnknownElement,
                    near.empty() ? says("%1 is not an HTML element. An element of your own needs a hyphen in its "
                                      "name, as in <my-%2>.")
                                       .arg(tag(el.name), QString::fromUtf8(el.name))
                                 : says("%1 is not an HTML element: did you mean %2?").arg(tag(el.name), tag(near)));
            }
            // An element with a hyphen in its name defines attributes of its own, so they cannot
            // be judged by the lists.
            if (!el.isCustom())
                checkAttributes(el);
            if (el.name == "img" && !gumbo_get_attribute(&e.attributes, "alt") && !captioned(i))
                add(el.tagStart, el.tagEnd, Kind::Warning, Fault::MissingAlt,
                    says("<img> needs an alt attribute: a few words that say what the picture shows, or alt=\"\" "
                       "when it only decorates."));
            checkPlace(i);
        }
        // If the loop stopped early the title may not have been reached. Then the pass has no room
        // left either, so add turns this away and no false message comes out.
        if (head >= 0 && !hasTitle) {
            const Element &h = m_elements[head];
            // A head that the parser made up has no tag to mark, so the first byte of the page
            // stands in for it.
            const qint64 at = h.written() ? h.tagStart : 0;
            add(at, h.written() ? h.tagEnd : at + 1, Kind::Warning, Fault::Document,
                says("The page has no <title>: add one in its <head>."));
        }
    }

    // An img in a figure with a caption may leave alt out: the caption says what it shows.
    bool captioned(int i)
    {
        const int parent = m_elements[i].parent;
        if (parent < 0 || m_elements[parent].name != "figure")
            return false;
        // Looked up once a figure, which may hold many pictures.
        const auto known = m_captionedFigures.find(parent);
        if (known != m_captionedFigures.end())
            return known->second;
        bool found = false;
        const GumboVector &children = m_elements[parent].node->v.element.children;
        for (unsigned k = 0; k < children.length && !found; ++k) {
            const auto *child = static_cast<const GumboNode *>(children.data[k]);
            // Only a direct child counts as the figure's caption.
            found = child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_FIGCAPTION;
        }
        m_captionedFigures.emplace(parent, found);
        return found;
    }

    void checkWrittenTag(const Element &el, const WrittenTag &written)
    {
        for (const qint64 at : written.missingSpaces) {
            qint64 end = at + 1;
            while (end < el.tagEnd && !isSpace(m_d[end]) && m_d[end] != '=' && m_d[end] != '>' && m_d[end] != '/')
                ++end;
            add(at, end, Kind::Error, Fault::BadTag,
                says("A space is missing between two attributes of %1.").arg(tag(el.name)));
        }
        // Tags have a few attributes: each is compared with those before it, up to a number
        // past which a long tag of them would take too long.
        for (std::size_t a = 1; a < written.attributes.size() && a < 256; ++a) {
            // The outer loop reaches index 255 at most, which makes no more than 255 * 256 / 2 =
            // 32640 comparisons of names for one tag. Attributes behind that are not compared.
            const WrittenTag::Attribute &later = written.attributes[a];
            const qint64 size = later.end - later.start;
            for (std::size_t b = 0; b < a; ++b) {
                const WrittenTag::Attribute &earlier = written.attributes[b];
                // Names of different length cannot be the same, which settles most pairs without
                // reading their bytes.
                if (earlier.end - earlier.start != size)
                    continue;
                qint64 k = 0;
                while (k < size && (m_d[earlier.start + k] | 0x20) == (m_d[later.start + k] | 0x20))
                    ++k;
                if (k == size) {
                    add(later.start, later.valueEnd, Kind::Error, Fault::DuplicateAttribute,
                        says("%1 has the attribute %2 twice: only the first one counts.")
                            .arg(tag(el.name), QString::fromUtf8(reinterpret_cast<const char *>(m_d + later.start),
                                                                 qsizetype(size))));
                    // One report for each repeated attribute is enough: of three equal ones the
                    // second and the third are marked, each once.
                    break;
                }
            }
        }
        // In SVG and MathML "/>" does close an element, hence the test for HTML. On a void element
        // the slash changes nothing, so it is not reported.
        if (written.selfClosing && el.isHtml() && !isVoid(el.name))
            add(el.tagStart, el.tagEnd, Kind::Error, Fault::BadTag,
                says("\"/>\" does not close %1: only elements that hold nothing, such as <br> or <img>, may end "
                   "their tag so. Write %1%2.")
                    .arg(tag(el.name), endTag(el.name)));
    }

    void checkAttributes(const Element &el)
    {
        const GumboVector &attributes = el.node->v.element.attributes;
        for (unsigned k = 0; k < attributes.length; ++k) {
            const auto *a = static_cast<const GumboAttribute *>(attributes.data[k]);
            const std::string_view name(a->name);
            if (const OwnedAttribute *owned = ownedAttribute(name)) {
                if (!ownedBy(*owned, el.name)) {
                    QStringList owners;
                    // The closing space in "td th " would give an empty last part; skipping empty
                    // parts leaves td and th. The last is then taken off to be joined by "and".
                    for (const QString &owner : QString::fromLatin1(owned->owners).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                        owners << QStringLiteral("<%1>").arg(owner);
                    const QString last = owners.takeLast();
                    // The larger of the two ends is taken so that an attribute without a value is
                    // marked at least to the end of its name.
                    add(a->name_start.offset, std::max(a->value_end.offset, a->name_end.offset), Kind::Warning,
                        Fault::UnknownAttribute,
                        says("%1 has no attribute %2: it belongs to %3.")
                            .arg(tag(el.name), QString::fromUtf8(a->original_name.data, qsizetype(a->original_name.length)),
                                 owners.isEmpty() ? last : owners.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last));
                }
                // Whether it fits or not, an attribute of the table is settled here, so it cannot
                // get a second message below.
                continue;
            }
            // Passed over without a word: data of the page's own, names with a prefix such as
            // "xml:lang", and the known attributes and event handlers.
            if (name.starts_with("data-") || name.find(':') != std::string_view::npos ||
                htmllexer::known(Names::Attributes, name) || htmllexer::known(Names::EventHandlers, name))
                continue;
            const bool aria = name.starts_with("aria-");
            if (aria && htmllexer::known(Names::AriaAttributes, name))
                continue;
            // A name starting with "aria-" is compared with the ARIA names only. Others are tried
            // against the attributes first, and against the event handlers only when nothing is
            // near, so that a mistyped handler still finds its name.
            std::string_view near = htmllexer::nearest(aria ? Names::AriaAttributes : Names::Attributes, name);
            if (near.empty() && !aria)
                near = htmllexer::nearest(Names::EventHandlers, name);
            const QString quoted = QString::fromUtf8(a->original_name.data, qsizetype(a->original_name.length));
            QString message = aria ? says("\"%1\" is not an ARIA attribute").arg(quoted)
                                   : says("%1 has no attribute \"%2\"").arg(tag(el.name), quoted);
            if (!near.empty())
                message += says(": did you mean %1?").arg(QString::fromUtf8(near));
            else if (!aria)
                message += says(". Data of your own goes in an attribute whose name starts with data-, as in "
                              "data-%1.")
                               .arg(quoted.toLower());
            else
                message += QLatin1Char('.');
            const qint64 start = a->name_start.offset;
            const qint64 end = std::max<qint64>(a->value_end.offset, a->name_end.offset);
            add(start, end, Kind::Warning, Fault::UnknownAttribute, message);
        }
    }

    // The nearest ancestor whose content model counts (transparent elements take their
    // parent's), and the nearest <a> or <button>: parents come before their children.
    void relate()
    {
        // One pass forward is enough, as collect puts parents before their children: the parent's
        // two entries are final when a child reads them. -1 stays for elements with no such
        // ancestor.
        m_modelParent.assign(m_elements.size(), -1);
        m_clickableAround.assign(m_elements.size(), -1);
        for (std::size_t i = 0; i < m_elements.size(); ++i) {
            const int p = m_elements[i].parent;
            if (p < 0)
                continue;
            const Element &parent = m_elements[std::size_t(p)];
            const bool transparent = parent.isHtml() && isTransparent(parent.name);
            // In <span><ins><a><div> the <ins> gets the <span>, the <a> takes that over from the
            // <ins>, and the <div> takes it from the <a>: a chain of transparent elements costs
            // one step each.
            m_modelParent[i] = transparent ? m_modelParent[std::size_t(p)] : p;
            const bool clickable = parent.isHtml() && (parent.name == "a" || parent.name == "button");
            // A clickable parent is the nearest one; otherwise the parent's own answer is handed
            // down.
            m_clickableAround[i] = clickable ? p : m_clickableAround[std::size_t(p)];
            if (m_elements[i].name == "p" && m_elements[i].written())
                m_paragraphs.push_back(int(i));
        }
        // Tree order is not always page order, since the parser moves nodes out of tables.
        // strayEndTag searches this list by place and needs it sorted.
        std::sort(m_paragraphs.begin(), m_paragraphs.end(),
                  [this](int a, int b) { return m_elements[a].tagStart < m_elements[b].tagStart; });
    }

    // Reports at most one problem of place for an element, the first that applies, because the
    // later ones would often be about the same mistake. The order goes from moved elements over
    // required parents and lists to content and clicking.
    void checkPlace(int i)
    {
        const Element &el = m_elements[i];
        // This comes first because a moved element's parent in the tree is not the one it was
        // written in, so the tests below would name the wrong parent.
        if (fosterParented(el.node, el.tagStart)) {
            add(el.tagStart, el.tagEnd, Kind::Error, Fault::BadNesting,
                says("%1 cannot stand directly in a <table>: the browser moves it to before the table. Put it in "
                   "a <td> or <th>.")
                    .arg(tag(el.name)));
            return;
        }
        const int parent = el.parent;
        if (parent < 0)
            return;
        const Element &p = m_elements[parent];
        // What may stand in SVG, MathML, custom elements and templates is not judged by these
        // rules.
        if (!p.isHtml() || p.isCustom() || p.name == "template" || p.node->type == GUMBO_NODE_TEMPLATE)
            return;
        const auto parents = requiredParents(el.name);
        if (parents.size() > 0 && std::find(parents.begin(), parents.end(), p.name) == parents.end()) {
            add(el.tagStart, el.tagEnd, Kind::Error, Fault::BadNesting,
                says("%1 belongs in %2, not in %3.").arg(tag(el.name), tagList(parents), tag(p.name)));
            return;
        }
        if (isOneOf(p.name, {"ul", "ol", "menu"}) && !isOneOf(el.name, {"li", "script", "template"})) {
            add(el.tagStart, el.tagEnd, Kind::Error, Fault::BadNesting,
                says("%1 cannot stand directly in %2: put it in an <li>.").arg(tag(el.name), tag(p.name)));
            return;
        }
        if (p.name == "dl" && !isOneOf(el.name, {"dt", "dd", "div", "script", "template"})) {
            add(el.tagStart, el.tagEnd, Kind::Error, Fault::BadNesting,
                says("%1 cannot stand directly in <dl>: put it in a <dt> or <dd>.").arg(tag(el.name)));
            return;
        }
        if (isFlowOnly(el.name)) {
            // The model parent is used here, not the direct one: a <div> in an <a> is fine in a
            // <section> but not in a <span>. The message names the element that sets the limit.
            const int m = m_modelParent[std::size_t(i)];
            if (m >= 0 && m_elements[m].isHtml() && holdsPhrasingOnly(m_elements[m].name)) {
                add(el.tagStart, el.tagEnd, Kind::Error, Fault::BadNesting,
                    says("%1 cannot stand in %2: %2 holds only text and inline elements such as <em> or <a>.")
                        .arg(tag(el.name), tag(m_elements[m].name)));
                return;
            }
        }
        const bool interactive = isInteractive(el.name) ||
                                 (el.name == "input" && !isHiddenInput(el));
        // Any distance counts: the <a> or <button> may be many levels further out.
        if (const int a = m_clickableAround[std::size_t(i)]; interactive && a >= 0)
            add(el.tagStart, el.tagEnd, Kind::Error, Fault::BadNesting,
                says("%1 cannot be inside %2: one element that is clicked cannot hold another.")
                    .arg(tag(el.name), tag(m_elements[a].name)));
    }

    static bool isHiddenInput(const Element &el)
    {
        const GumboAttribute *type = gumbo_get_attribute(&el.node->v.element.attributes, "type");
        return type && QByteArray(type->value).compare("hidden", Qt::CaseInsensitive) == 0;
    }

    // Elements left open, and end tags the parser had to drop or make an element of.
    void checkEndings()
    {
        // The end tags the parser passed over, by their place, found by what is left of the
        // page once the tags it took are taken away.
        findDroppedTags();
        // The parser keeps no end of some elements it closed by their end tag (a form): the
        // first dropped end tag of their name after them is theirs.
        for (Element &el : m_elements)
            if (el.written() && !el.implicitEnd() && el.closeStart < 0 && !isVoid(el.name)) {
                // claimDropped looks for a tag that starts after the given place. One less than
                // tagEnd lets in an end tag that follows at once: in "<form></form>" the start tag
                // ends at 6 and the end tag starts at 6, so the place given is 5.
                const qint64 at = claimDropped(el.name, el.tagEnd - 1);
                if (at >= 0)
                    el.closeStart = at;
            }
        std::sort(m_closedClones.begin(), m_closedClones.end());
        // The end tags written for each name, in the page's order.
        std::unordered_map<std::string_view, std::vector<qint64>> closed;
        for (const Element &el : m_elements)
            if (!el.implicitEnd() && el.closeStart >= 0 && !(el.flags & GUMBO_INSERTION_BY_PARSER))
                closed[el.name].push_back(el.closeStart);
        for (auto &[name, places] : closed)
            std::sort(places.begin(), places.end());

        for (const Element &el : m_elements) {
            if (el.flags & GUMBO_INSERTION_CONVERTED_FROM_END_TAG) {
                // "</p>" with no p open makes an empty p; "</br>" a br.
                const qint64 at = el.closeStart >= 0 ? el.closeStart : qint64(el.node->v.element.start_pos.offset);
                const qint64 end = tagEnd(m_d, m_n, at);
                if (el.name == "br")
                    add(at, end, Kind::Error, Fault::BadTag, says("</br> is no end tag: write <br>."));
                else
                    strayEndTag(el.name, at, end, closed);
                continue;
            }
            if (!el.written() || !el.implicitEnd() || isVoid(el.name) || endTagOptional(el.name))
                continue;
            // "<div/>" is marked as written so; its element then stays open to the end.
            if (readTag(m_d, el.tagStart, el.tagEnd).selfClosing)
                continue;
            // True also when the closing place holds no tag, since then there is no other tag to
            // name in a message.
            const bool atEnd = el.closeStart >= m_n || el.closeEnd <= el.closeStart || m_d[el.closeStart] != '<';
            // The end tag written for it later, after the parser closed it, or a copy of the
            // element the parser opened again for the text after (formatting elements).
            const bool reopened = std::binary_search(m_closedClones.begin(), m_closedClones.end(),
                                                     qint64(el.node->v.element.start_pos.offset));
            // Asked for even when the element was reopened: finding the late end tag also claims
            // it, and an unclaimed one would be reported a second time as closing nothing in the
            // last loop.
            const qint64 late = atEnd ? -1 : claimDropped(el.name, el.closeStart);
            if (!atEnd && (reopened || late >= 0)) {
                const bool byEndTag = endTagAt(el.closeStart);
                // A view of the shared name buffer, good until closerName is called again; the
                // messages below are built before that happens.
                const std::string_view closer = closerName(el.closeStart);
                if (byEndTag)
                    add(el.closeStart, el.closeEnd, Kind::Error, Fault::BadNesting,
                        says("%1 comes before %2: the %3 opened inside %4 (%5) must be closed first.")
                            .arg(endTag(closer), endTag(el.name), tag(el.name), tag(closer), lineText(el.tagStart)));
                else
                    add(el.closeStart, el.closeEnd, Kind::Error, Fault::BadNesting,
                        says("%1 cannot stand in %2, so the browser closes %3 here, before %2 is closed.")
                            .arg(tag(closer), enclosingName(el), tag(el.name)));
                continue;
            }
            // Three cases remain, told apart by what ended the element: the end of the page, the
            // end tag of another element, or a start tag. The first two mark the element's own
            // start tag, the third the tag that ended it.
            if (atEnd)
                add(el.tagStart, el.tagEnd, Kind::Error, Fault::LeftOpen,
                    says("%1 is never closed: add %2 where it should end.").arg(tag(el.name), endTag(el.name)));
            else if (endTagAt(el.closeStart))
                add(el.tagStart, el.tagEnd, Kind::Error, Fault::LeftOpen,
                    says("%1 is still open at %2 (%3): add %4 before it.")
                        .arg(tag(el.name), endTag(closerName(el.closeStart)), lineText(el.closeStart),
                             endTag(el.name)));
            else
                // A start tag that cannot stand inside the element (the next <a>, another
                // heading) ends it: the mistake shows where that tag starts.
                add(el.closeStart, el.closeEnd, Kind::Error, Fault::LeftOpen,
                    says("%1 starts while %2 (%3) is still open: add %4 before it.")
                        .arg(tag(closerName(el.closeStart)), tag(el.name), lineText(el.tagStart),
                             endTag(el.name)));
        }
        // The dropped tags get an allowance of their own, so many open elements earlier in the
        // page do not use it up.
        beginPass();
        for (const Dropped &t : m_droppedTags) {
            // A claimed end tag belongs to an element the parser had closed early; where that was
            // a mistake it has been reported with the element.
            if (t.claimed)
                continue;
            if (t.end)
                strayEndTag(t.name, t.start, t.stop, closed);
            else
                ignoredStartTag(t);
        }
    }

    // A tag's name as written at p, in lower case.
    std::string_view closerName(qint64 p)
    {
        // Passes over '<' and one '/', then reads up to a space, '/' or '>', at most 64 bytes. The
        // result is a view of m_nameBuffer, which the next call overwrites: whoever needs the name
        // longer must copy it, as findDroppedTags does.
        qint64 q = p + 1;
        if (q < m_n && m_d[q] == '/')
            ++q;
        const qint64 from = q;
        while (q < m_n && q - from < 64 && !isSpace(m_d[q]) && m_d[q] != '/' && m_d[q] != '>')
            ++q;
        m_nameBuffer.assign(reinterpret_cast<const char *>(m_d + from), size_t(q - from));
        for (char &c : m_nameBuffer)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return m_nameBuffer;
    }

    // The name of the element around el that a start tag closed along with it.
    QString enclosingName(const Element &el) const
    {
        int p = el.parent;
        // Climbs as long as the next ancestor out was closed at the same place too. In
        // "<p><b><i>x<div>" the <div> closes all three at once; from the i this goes to b and then
        // to p, whose parent stays open, so the message blames the <p>.
        while (p >= 0 && m_elements[p].closeStart == el.closeStart && m_elements[p].parent >= 0 &&
               m_elements[m_elements[p].parent].closeStart == el.closeStart)
            p = m_elements[p].parent;
        return p >= 0 ? tag(m_elements[p].name) : tag(el.name);
    }

    // Picks the most helpful reason for an end tag without an element: a paragraph ended early by
    // a block, an element of the name closed before, or nothing of the name at all. The order
    // matters, since a </p> could fit the first two.
    void strayEndTag(std::string_view name, qint64 start, qint64 end,
                     const std::unordered_map<std::string_view, std::vector<qint64>> &closed)
    {
        // A paragraph the parser ended where a block began: "</p>" then has none to close.
        if (name == "p") {
            // The last written paragraph that starts before the end tag is the one meant. It
            // explains the tag only if the parser closed it by itself, between its start and here,
            // and at a start tag.
            const auto after = std::lower_bound(m_paragraphs.begin(), m_paragraphs.end(), start,
                                                [this](int i, qint64 at) { return m_elements[i].tagStart < at; });
            if (after != m_paragraphs.begin()) {
                const Element &el = m_elements[*std::prev(after)];
                if (el.implicitEnd() && el.closeStart > el.tagStart && el.closeStart < start &&
                    !endTagAt(el.closeStart)) {
                    const std::string_view block = closerName(el.closeStart);
                    add(start, end, Kind::Error, Fault::BadNesting,
                        says("</p> has no <p> to close: a <p> cannot hold %1, so the <p> of %2 ended where %1 "
                           "starts.")
                            .arg(tag(block), lineText(el.tagStart)));
                    return;
                }
            }
        }
        const auto places = closed.find(name);
        if (places != closed.end()) {
            // The entry just before this place is the latest end tag of the same name. In
            // "<div></div></div>" the list holds 5 and the stray tag starts at 11, so the message
            // points to the line of offset 5.
            const auto before = std::lower_bound(places->second.begin(), places->second.end(), start);
            if (before != places->second.begin()) {
                add(start, end, Kind::Error, Fault::ClosedTwice,
                    says("%1 closes nothing: its %2 was already closed on %3.")
                        .arg(endTag(name), tag(name), lineText(*std::prev(before))));
                return;
            }
        }
        add(start, end, Kind::Error, Fault::StrayEndTag,
            says("%1 closes nothing: no %2 is open here. Remove it, or add the %2 it should close.")
                .arg(endTag(name), tag(name)));
    }

    // Parameter types are looked up where a function is declared, unlike the names in its body, so
    // the struct must be announced before this function.
    struct Dropped;
    // Words the message for a start tag or a further doctype that the parser left out of the tree.
    // The doctype comes under the made-up name "!doctype", which findDroppedTags gives it.
    void ignoredStartTag(const Dropped &t)
    {
        QString message;
        if (isOneOf(t.name, {"html", "body", "head"}))
            message = says("%1 is ignored here: the page has one already.").arg(tag(t.name));
        else if (t.name == "form")
            message = says("<form> is ignored here: a form cannot hold another form.");
        else if (t.name == "!doctype")
            message = says("A doctype belongs only at the very start of the page.");
        else
            message = says("%1 is ignored here: it cannot stand where it is.").arg(tag(t.name));
        add(t.start, t.stop, Kind::Error, t.name == "!doctype" ? Fault::Document : Fault::BadNesting, message);
    }

    // A tag in the page without a place in the tree. The name is a lower case copy and does not
    // depend on the shared buffer; claimed is set by claimDropped when the tag turns out to be the
    // late end of an element.
    struct Dropped
    {
        qint64 start;
        qint64 stop;
        std::string name;
        bool end;
        bool claimed = false;
    };

    // The tags of the page that the parser took as none: what is left once the tags,
    // comments and raw text it took are taken away.
    void findDroppedTags()
    {
        bool doctypeSeen = false;
        // A doctype before the first taken range can be the page's own. It is not among the taken
        // ranges, as collect records only elements and text, so this loop must recognise it
        // itself.
        const qint64 firstTaken = m_taken.empty() ? m_n : m_taken.front().first;
        auto range = m_taken.begin();
        qint64 p = 0;
        while (p < m_n) {
            const void *hit = std::memchr(m_d + p, '<', size_t(m_n - p));
            if (!hit)
                break;
            p = static_cast<Bytes>(hit) - m_d;
            // p only grows and the ranges are sorted, so one position in the list moves along with
            // it and no range is looked at again once passed.
            while (range != m_taken.end() && range->second <= p)
                ++range;
            if (range != m_taken.end() && range->first <= p) {
                p = range->second;
                continue;
            }
            const bool end = p + 1 < m_n && m_d[p + 1] == '/';
            const qint64 nameAt = p + (end ? 2 : 1);
            if (nameAt < m_n && m_d[nameAt] == '!' && !end && startsWithNoCase(m_d, m_n, nameAt, "!doctype")) {
                const qint64 stop = tagEnd(m_d, m_n, p);
                // The first doctype is accepted if nothing was taken before it; a second one, or
                // one behind a tag or comment, was ignored by the parser.
                if (doctypeSeen || p > firstTaken)
                    m_droppedTags.push_back({p, stop, "!doctype", false});
                doctypeSeen = true;
                p = stop;
                continue;
            }
            // A '<' with no letter behind it, as in "a < b" or "<3", is text and not a tag.
            if (nameAt >= m_n || !isLetter(m_d[nameAt])) {
                ++p;
                continue;
            }
            const qint64 stop = tagEnd(m_d, m_n, p);
            std::string name(closerName(p));
            // A range that reaches the end of the page without a '>' was cut off. It is reported
            // here and not added to the list, so it gets no second message as a stray or ignored
            // tag.
            if (stop > m_n || (stop == m_n && m_d[m_n - 1] != '>'))
                add(p, stop, Kind::Error, Fault::BadTag, says("This tag is cut off by the end of the page: it needs a >."));
            else
                m_droppedTags.push_back({p, stop, std::move(name), end});
            p = std::max(stop, p + 1);
        }
    }

    // The first dropped end tag of the name after a place, taken as the late end of an
    // element the parser had closed: -1 when none.
    qint64 claimDropped(std::string_view name, qint64 after)
    {
        // Built once, at the first call. The keys are views of the names in m_droppedTags and the
        // entries are indexes into it, so nothing may be added to that list from then on.
        if (m_droppedByName.empty())
            for (std::size_t i = 0; i < m_droppedTags.size(); ++i)
                if (m_droppedTags[i].end)
                    m_droppedByName[m_droppedTags[i].name].tags.push_back(i);
        const auto found = m_droppedByName.find(name);
        if (found == m_droppedByName.end())
            return -1;
        // In the page's order; each place points on to the first one not yet claimed from
        // it, so that a run of claimed ones is passed over once.
        Claims &claims = found->second;
        if (claims.next.empty()) {
            // A place that points to itself is unclaimed. The one extra place at the end stands
            // for "none left" and always points to itself, so the search below has an end.
            claims.next.resize(claims.tags.size() + 1);
            for (std::size_t i = 0; i < claims.next.size(); ++i)
                claims.next[i] = i;
        }
        // The first tag that starts strictly after the given place.
        const auto from = std::upper_bound(claims.tags.begin(), claims.tags.end(), after,
                                           [this](qint64 at, std::size_t i) { return at < m_droppedTags[i].start; });
        std::size_t i = std::size_t(from - claims.tags.begin());
        std::size_t root = i;
        while (claims.next[root] != root)
            root = claims.next[root];
        // Every place on the way is pointed straight at the result. With three tags, two claims
        // from place 0 leave 0 pointing to 1 and 1 to 2; the third finds 2 and sets 0 to 2 as
        // well. Many elements claiming tags of one name therefore do not walk the same run again
        // and again.
        while (claims.next[i] != root) {
            const std::size_t up = claims.next[i];
            claims.next[i] = root;
            i = up;
        }
        if (root == claims.tags.size())
            return -1;
        // Claimed: from now on a search that arrives here goes on to the next place, which may be
        // the extra one at the end.
        claims.next[root] = root + 1;
        Dropped &tag = m_droppedTags[claims.tags[root]];
        tag.claimed = true;
        return tag.start;
    }

    // "&" that the parser reads otherwise than as written, in text and in attribute values.
    void checkReferences()
    {
        beginPass();
        // Texts and attribute values are two passes because each goes through the page from its
        // start; in one pass, many faults in the text would leave no room for those in attributes.
        for (const Text &t : m_texts) {
            if (!room())
                break;
            if (t.parent >= 0 && m_elements[t.parent].isHtml() && isRawText(m_elements[t.parent].name))
                continue;
            scanReferences(t.start, t.end, false);
        }
        beginPass();
        for (const Element &el : m_elements) {
            if (!room())
                break;
            // Copies and made-up elements are passed over, so the value of a written attribute is
            // scanned once.
            if (!el.written())
                continue;
            const GumboVector &attributes = el.node->v.element.attributes;
            for (unsigned k = 0; k < attributes.length; ++k) {
                const auto *a = static_cast<const GumboAttribute *>(attributes.data[k]);
                if (inPage(a->original_value)) {
                    const qint64 start = offsetOf(a->original_value.data);
                    scanReferences(start, start + qint64(a->original_value.length), true);
                }
            }
        }
    }

    // Goes from one '&' to the next within [from, to) and never reads past to, so a reference does
    // not run on into the following markup. Names that the parser does not know are left alone:
    // there the '&' simply stays an '&'.
    void scanReferences(qint64 from, qint64 to, bool attribute)
    {
        for (qint64 p = from; p < to && room();) {
            const void *hit = std::memchr(m_d + p, '&', size_t(to - p));
            if (!hit)
                return;
            p = static_cast<Bytes>(hit) - m_d;
            // A tag the parser dropped inside text is no text.
            const qint64 q = p + 1;
            if (q < to && m_d[q] == '#') {
                qint64 r = q + 1;
                const bool hex = r < to && (m_d[r] | 0x20) == 'x';
                if (hex)
                    ++r;
                const qint64 digits = r;
                quint64 value = 0;
                while (r < to && (hex ? isHex(m_d[r]) : isDigit(m_d[r]))) {
                    const unsigned c = m_d[r] | 0x20;
                    // The value stops growing at 0x7fffffff, far above the last valid number
                    // 0x10ffff, so a very long number stays invalid instead of wrapping round to a
                    // valid one. In "&#x1F;" the digits give 1, then 1 * 16 + 15 = 31, a control
                    // character that is reported below.
                    value = std::min<quint64>(value * (hex ? 16 : 10) + (c <= '9' ? c - '0' : c - 'a' + 10), 0x7fffffff);
                    ++r;
                }
                const QString written = QString::fromLatin1(reinterpret_cast<const char *>(m_d + p), qsizetype(r - p));
                if (r == digits)
                    add(p, r, Kind::Error, Fault::BadReference,
                        says("\"%1\" starts a character number but no digits follow: for a plain \"&\" write &amp;.")
                            .arg(written));
                else if (r >= to || m_d[r] != ';')
                    add(p, r, Kind::Error, Fault::BadReference,
                        says("\"%1\" needs a \";\" to end it: write %1;.").arg(written));
                else if (value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff) ||
                         (value >= 0x80 && value <= 0x9f) || (value < 0x20 && value != 9 && value != 10 && value != 12 && value != 13))
                    add(p, r + 1, Kind::Error, Fault::BadReference,
                        says("\"%1;\" is the number of no character a page may hold.").arg(written));
                p = r;
                continue;
            }
            qint64 r = q;
            while (r < to && r - q < 40 && isAlnum(m_d[r]))
                ++r;
            // An '&' before a space, another '&' or the end is plain text and allowed.
            if (r == q) {
                p = q;
                continue;
            }
            const std::string_view name(reinterpret_cast<const char *>(m_d + q), size_t(r - q));
            const bool semicolon = r < to && m_d[r] == ';';
            // The names that may go without their ';' are six letters at most: past them only
            // a whole name with its ';' can make a reference.
            Reading reading;
            if (semicolon && name.size() <= 32)
                reading = m_references.read(name, true);
            if (reading.how != Reading::Whole)
                reading = m_references.read(name.substr(0, 6), false);
            if (reading.how == Reading::Prefix) {
                const qint64 after = q + reading.prefix;
                // In an attribute's value "&copy=" and "&copy2" stay as written, for the
                // addresses of old pages.
                const bool kept = attribute && after < to && (isAlnum(m_d[after]) || m_d[after] == '=');
                if (!kept) {
                    const QString written =
                        QString::fromLatin1(reinterpret_cast<const char *>(m_d + p), qsizetype(after - p));
                    add(p, after, Kind::Error, Fault::BadReference,
                        written == QLatin1StringView("&amp")
                            ? says("\"&amp\" needs a \";\" to end it: write &amp;.")
                            : says("\"%1\" needs a \";\" to end it: write %1; for the character, or &amp; for a "
                                   "plain \"&\".")
                                  .arg(written));
                }
            }
            p = r;
        }
    }

    Bytes m_d;
    qint64 m_n;
    int m_limit;
    // Built from m_d and m_n, so it must stay declared after them: members are set up in the order
    // of their declaration, whatever the constructor lists.
    Lines m_lines;
    References m_references;
    std::vector<Element> m_elements;
    struct Text
    {
        qint64 start;
        qint64 end;
        int parent;
    };
    std::vector<Text> m_texts;
    // Start and end of each range the parser took, the end not included; sorted once collect is
    // done.
    std::vector<std::pair<qint64, qint64>> m_taken;
    // Start positions of the copies that an end tag closed; sorted in checkEndings before they are
    // searched.
    std::vector<qint64> m_closedClones;
    std::vector<Dropped> m_droppedTags;
    std::unordered_map<int, bool> m_captionedFigures;
    struct Claims
    {
        std::vector<std::size_t> tags; // into m_droppedTags, in the page's order
        std::vector<std::size_t> next; // the first unclaimed from each place on
    };
    // Filled by claimDropped at its first call; an empty map is the sign that this has not been
    // done.
    std::unordered_map<std::string_view, Claims> m_droppedByName;
    // For each element: the nearest ancestor whose content model counts, and the nearest
    // <a> or <button> around it; -1 for none.
    std::vector<int> m_modelParent;
    std::vector<int> m_clickableAround;
    // The written <p> elements, by their start.
    std::vector<int> m_paragraphs;
    std::string m_nameBuffer;
    QList<Mark> m_marks;
    // Marks added since the last beginPass, not the size of m_marks.
    int m_passMarks = 0;
    // Set when add turned a mark away for want of room; run then reports the outcome as truncated.
    bool m_dropped = false;
};

} // namespace

// Estimates the depth from the bytes alone, without building a tree, so that check can refuse a
// page before it is parsed. A start tag adds a level and an end tag takes one away, except for the
// names in takesNoLevel; the greatest depth reached is returned.
int nestingBound(const char *data, qint64 length, int stopAt)
{
    const auto d = reinterpret_cast<Bytes>(data);
    const qint64 n = length;
    int depth = 0, deepest = 0;
    qint64 p = 0;
    while (p < n) {
        const void *hit = std::memchr(d + p, '<', size_t(n - p));
        if (!hit)
            break;
        p = static_cast<Bytes>(hit) - d;
        // Tags inside a comment are not counted. A comment without an end makes findNoCase return
        // n, which ends the loop.
        if (startsWithNoCase(d, n, p, "<!--")) {
            p = findNoCase(d, n, p + 4, "-->");
            continue;
        }
        const bool closing = p + 1 < n && d[p + 1] == '/';
        qint64 q = p + (closing ? 2 : 1);
        if (q >= n || !isLetter(d[q])) {
            ++p;
            continue;
        }
        // Sixteen letters and the closing zero. Longer names are cut short, which does no harm:
        // the names they are compared with are all shorter than sixteen letters, so a cut one
        // cannot match by accident.
        char name[17];
        int size = 0;
        for (; q < n && isAlnum(d[q]); ++q)
            if (size < 16)
                name[size++] = char(d[q] | 0x20);
        name[size] = 0;
        if (closing) {
            // An end tag too many must not take the depth below zero, or the tags after it would
            // be counted as less deep than they are.
            if (!takesNoLevel(name) && depth > 0)
                --depth;
        } else if (std::strcmp(name, "script") == 0 || std::strcmp(name, "style") == 0) {
            // Jumps to the end tag, so that text in a script that looks like tags is not counted.
            // The second letter tells script from style, the only two names that get here.
            q = findNoCase(d, n, q, name[1] == 'c' ? "</script" : "</style");
        } else if (!takesNoLevel(name) && ++depth > deepest) {
            deepest = depth;
            // The caller only needs to know whether the bound was passed, so the rest of the page
            // is not read; the result is then stopAt + 1.
            if (deepest > stopAt)
                break;
        }
        p = q;
    }
    return deepest;
}

Outcome check(const char *data, qint64 length, int limit)
{
    Outcome outcome;
    // An empty page has no problems; Checker also relies on at least one byte when it fits a mark
    // into the page.
    if (length <= 0)
        return outcome;
    // The depth is tested before the parser sees the page. A page that is too deep comes back with
    // tooDeep set and no marks, so callers have to look at that before they take an empty list as
    // good news.
    if (nestingBound(data, length, DeepestNesting) > DeepestNesting) {
        outcome.tooDeep = true;
        return outcome;
    }
    return Checker(data, length, limit).run();
}

} // namespace pageproblems
