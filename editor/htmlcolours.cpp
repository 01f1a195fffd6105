#include "editor/htmlcolours.h"

#include <Qsci/qscilexercss.h>
#include <Qsci/qscilexerhtml.h>
#include <Qsci/qsciscintilla.h>

#include <QEvent>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using Sci = QsciScintillaBase;

namespace {

// Elements and attributes newer than the lexer's own list, so that current HTML is not
// marked as unknown.
const char *const NewerMarkup =
    " article aside audio bdi canvas data datalist details dialog embed figcaption figure footer"
    " header hgroup main mark meter nav output picture progress rp rt ruby search section slot"
    " source summary template time track video wbr"
    " allow allowfullscreen async autocomplete autofocus autoplay contenteditable controls"
    " crossorigin decoding download draggable enterkeyhint form formaction hidden inert"
    " inputmode integrity is itemprop list loading loop max min minlength muted nomodule"
    " novalidate open pattern ping placeholder playsinline popover poster preload referrerpolicy"
    " required reversed role sandbox sizes slot spellcheck srcdoc srclang srcset step translate"
    " wrap oninput oncontextmenu onwheel onscroll onresize";

// The declaration keywords of <!DOCTYPE ...>, which Scintilla compares as typed.
const char *const DeclarationsBothCases = " element doctype attlist entity notation";

enum class Role { Text, Tag, Unknown, Attribute, Value, Number, Comment, Entity, Declaration, Keyword, Property };
constexpr int RoleCount = int(Role::Property) + 1;

// What each style of the HTML lexer shows. Script languages other than JavaScript (the
// lexer also knows VBScript, Python and PHP) take the same roles for the same kinds.
Role htmlRole(int style)
{
    switch (style) {
    case QsciLexerHTML::Tag:
    case QsciLexerHTML::XMLTagEnd:
    case QsciLexerHTML::XMLStart:
    case QsciLexerHTML::XMLEnd:
    case QsciLexerHTML::Script:
    case QsciLexerHTML::ASPAtStart:
    case QsciLexerHTML::ASPStart:
    case QsciLexerHTML::PHPStart:
        return Role::Tag;
    case QsciLexerHTML::UnknownTag:
    case QsciLexerHTML::UnknownAttribute:
    case QsciLexerHTML::SGMLError:
        return Role::Unknown;
    case QsciLexerHTML::Attribute:
        return Role::Attribute;
    case QsciLexerHTML::HTMLNumber:
        return Role::Number;
    case QsciLexerHTML::HTMLDoubleQuotedString:
    case QsciLexerHTML::HTMLSingleQuotedString:
    case QsciLexerHTML::HTMLValue:
    case QsciLexerHTML::CDATA:
        return Role::Value;
    case QsciLexerHTML::HTMLComment:
    case QsciLexerHTML::ASPXCComment:
    case QsciLexerHTML::SGMLComment:
    case QsciLexerHTML::SGMLParameterComment:
        return Role::Comment;
    case QsciLexerHTML::Entity:
    case QsciLexerHTML::SGMLSpecial:
    case QsciLexerHTML::SGMLEntity:
        return Role::Entity;
    case QsciLexerHTML::SGMLDefault:
    case QsciLexerHTML::SGMLCommand:
    case QsciLexerHTML::SGMLParameter:
    case QsciLexerHTML::SGMLDoubleQuotedString:
    case QsciLexerHTML::SGMLSingleQuotedString:
    case QsciLexerHTML::SGMLBlockDefault:
        return Role::Declaration;
    default:
        break;
    }
    auto in = [&](int first, int last) { return style >= first && style <= last; };
    if (in(QsciLexerHTML::JavaScriptStart, QsciLexerHTML::JavaScriptRegex)
        || in(QsciLexerHTML::ASPJavaScriptStart, QsciLexerHTML::ASPJavaScriptRegex)) {
        const int base = style >= QsciLexerHTML::ASPJavaScriptStart ? QsciLexerHTML::ASPJavaScriptStart
                                                                     : QsciLexerHTML::JavaScriptStart;
        switch (style - base + QsciLexerHTML::JavaScriptStart) {
        case QsciLexerHTML::JavaScriptComment:
        case QsciLexerHTML::JavaScriptCommentLine:
        case QsciLexerHTML::JavaScriptCommentDoc:
            return Role::Comment;
        case QsciLexerHTML::JavaScriptNumber:
            return Role::Number;
        case QsciLexerHTML::JavaScriptKeyword:
            return Role::Keyword;
        case QsciLexerHTML::JavaScriptDoubleQuotedString:
        case QsciLexerHTML::JavaScriptSingleQuotedString:
        case QsciLexerHTML::JavaScriptRegex:
            return Role::Value;
        case QsciLexerHTML::JavaScriptUnclosedString:
            return Role::Unknown;
        default:
            return Role::Text;
        }
    }
    if (in(QsciLexerHTML::VBScriptStart, QsciLexerHTML::VBScriptUnclosedString)
        || in(QsciLexerHTML::ASPVBScriptStart, QsciLexerHTML::ASPVBScriptUnclosedString)) {
        const int base = style >= QsciLexerHTML::ASPVBScriptStart ? QsciLexerHTML::ASPVBScriptStart
                                                                   : QsciLexerHTML::VBScriptStart;
        switch (style - base + QsciLexerHTML::VBScriptStart) {
        case QsciLexerHTML::VBScriptComment:
            return Role::Comment;
        case QsciLexerHTML::VBScriptNumber:
            return Role::Number;
        case QsciLexerHTML::VBScriptKeyword:
            return Role::Keyword;
        case QsciLexerHTML::VBScriptString:
            return Role::Value;
        case QsciLexerHTML::VBScriptUnclosedString:
            return Role::Unknown;
        default:
            return Role::Text;
        }
    }
    if (in(QsciLexerHTML::PythonStart, QsciLexerHTML::PythonIdentifier)
        || in(QsciLexerHTML::ASPPythonStart, QsciLexerHTML::ASPPythonIdentifier)) {
        const int base =
            style >= QsciLexerHTML::ASPPythonStart ? QsciLexerHTML::ASPPythonStart : QsciLexerHTML::PythonStart;
        switch (style - base + QsciLexerHTML::PythonStart) {
        case QsciLexerHTML::PythonComment:
            return Role::Comment;
        case QsciLexerHTML::PythonNumber:
            return Role::Number;
        case QsciLexerHTML::PythonKeyword:
        case QsciLexerHTML::PythonClassName:
        case QsciLexerHTML::PythonFunctionMethodName:
            return Role::Keyword;
        case QsciLexerHTML::PythonDoubleQuotedString:
        case QsciLexerHTML::PythonSingleQuotedString:
        case QsciLexerHTML::PythonTripleSingleQuotedString:
        case QsciLexerHTML::PythonTripleDoubleQuotedString:
            return Role::Value;
        default:
            return Role::Text;
        }
    }
    switch (style) {
    case QsciLexerHTML::PHPDoubleQuotedString:
    case QsciLexerHTML::PHPSingleQuotedString:
        return Role::Value;
    case QsciLexerHTML::PHPKeyword:
        return Role::Keyword;
    case QsciLexerHTML::PHPNumber:
        return Role::Number;
    case QsciLexerHTML::PHPVariable:
    case QsciLexerHTML::PHPDoubleQuotedVariable:
        return Role::Attribute;
    case QsciLexerHTML::PHPComment:
    case QsciLexerHTML::PHPCommentLine:
        return Role::Comment;
    default:
        return Role::Text;
    }
}

// What each style of the CSS lexer shows inside a <style> block.
Role cssRole(int style)
{
    switch (style) {
    case QsciLexerCSS::Tag:
    case QsciLexerCSS::ClassSelector:
    case QsciLexerCSS::IDSelector:
    case QsciLexerCSS::Attribute:
        return Role::Tag;
    case QsciLexerCSS::PseudoClass:
    case QsciLexerCSS::PseudoElement:
    case QsciLexerCSS::ExtendedPseudoClass:
    case QsciLexerCSS::ExtendedPseudoElement:
    case QsciLexerCSS::AtRule:
    case QsciLexerCSS::MediaRule:
    case QsciLexerCSS::Important:
        return Role::Keyword;
    case QsciLexerCSS::UnknownPseudoClass:
    case QsciLexerCSS::UnknownProperty:
        return Role::Unknown;
    case QsciLexerCSS::CSS1Property:
    case QsciLexerCSS::CSS2Property:
    case QsciLexerCSS::CSS3Property:
    case QsciLexerCSS::ExtendedCSSProperty:
    case QsciLexerCSS::Variable:
        return Role::Property;
    case QsciLexerCSS::Value:
    case QsciLexerCSS::DoubleQuotedString:
    case QsciLexerCSS::SingleQuotedString:
        return Role::Value;
    case QsciLexerCSS::Comment:
        return Role::Comment;
    default:
        return Role::Text;
    }
}

constexpr int CssStyleCount = QsciLexerCSS::Variable + 1;

double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// A colour of the given hue that reads on the paper: as vivid as it can be while its
// contrast stays above the WCAG AA ratio for text, with a little to spare for rounding.
QColor inkOn(const QColor &paper, double hue, double saturation)
{
    const bool darkInk = HtmlColours::contrastRatio(Qt::black, paper) >= HtmlColours::contrastRatio(Qt::white, paper);
    for (int step = 0; step <= 60; ++step) {
        const double lightness = darkInk ? 0.45 - step * 0.0075 : 0.62 + step * 0.0065;
        const QColor ink =
            QColor::fromHslF(float(hue / 360.0), float(saturation), float(std::clamp(lightness, 0.0, 1.0)));
        if (HtmlColours::contrastRatio(ink, paper) >= 4.7)
            return ink;
    }
    return darkInk ? QColor(Qt::black) : QColor(Qt::white);
}

double hueOr(const QColor &c, double fallback)
{
    const float h = c.toHsl().hslHueF();
    return c.toHsl().hslSaturationF() > 0.2f && h >= 0 ? h * 360.0 : fallback;
}

QColor roleColour(Role role, const QPalette &palette)
{
    const QColor paper = palette.color(QPalette::Active, QPalette::Base);
    switch (role) {
    case Role::Text:
        return palette.color(QPalette::Active, QPalette::Text);
    // Tags and attributes take the hues the desktop gives links, when it gives them one.
    case Role::Tag:
        return inkOn(paper, hueOr(palette.color(QPalette::Active, QPalette::Link), 215), 0.75);
    case Role::Attribute:
        return inkOn(paper, hueOr(palette.color(QPalette::Active, QPalette::LinkVisited), 285), 0.6);
    case Role::Unknown:
        return inkOn(paper, 0, 0.85);
    case Role::Value:
        return inkOn(paper, 130, 0.7);
    case Role::Number:
    case Role::Entity:
        return inkOn(paper, 28, 0.85);
    case Role::Comment:
        return inkOn(paper, 75, 0.25);
    case Role::Declaration:
        return inkOn(paper, 175, 0.7);
    case Role::Keyword:
        return inkOn(paper, 325, 0.7);
    case Role::Property:
        return inkOn(paper, 192, 0.85);
    }
    return palette.color(QPalette::Active, QPalette::Text);
}

// The lexer's list with the newer names added and the declaration keywords in both cases.
QByteArray keywordList(const QsciLexer &lexer, int set)
{
    QByteArray list(lexer.keywords(set) ? lexer.keywords(set) : "");
    if (set == 1)
        list += NewerMarkup;
    if (set == 6)
        list += DeclarationsBothCases;
    return list;
}

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// Scintilla hands style bytes back as signed chars.
int styleByteAt(const QsciScintillaBase *editor, long position)
{
    return int(editor->SendScintilla(Sci::SCI_GETSTYLEAT, position) & 0xff);
}

// A stretch of the editor's text read where Scintilla keeps it, in the two parts on either
// side of its gap: copying it, or asking for it in one piece, would cost time in
// proportion to the stretch on every update of the view.
class TextInPlace
{
public:
    TextInPlace(const QsciScintillaBase *editor, long from, long to)
        : m_from(from)
        , m_to(to)
    {
        m_split = std::clamp(long(editor->SendScintilla(Sci::SCI_GETGAPPOSITION)), from, to);
        const auto range = [editor](long start, long count) {
            return reinterpret_cast<const char *>(
                editor->SendScintilla(Sci::SCI_GETRANGEPOINTER, static_cast<unsigned long>(start), count));
        };
        if (m_split > from)
            m_first = range(from, m_split - from);
        if (to > m_split)
            m_second = range(m_split, to - m_split);
    }

    // The byte at a position of the document, 0 outside the stretch.
    char at(long position) const
    {
        if (position < m_from || position >= m_to)
            return 0;
        return position < m_split ? m_first[position - m_from] : m_second[position - m_split];
    }

    // The next '<' from position on, before end, or the last one before position, from
    // start on; -1 when none.
    long nextOpening(long position, long end) const
    {
        while (position < end) {
            const bool first = position < m_split;
            const long partEnd = std::min(end, first ? m_split : m_to);
            const char *part = first ? m_first : m_second;
            const long partFrom = first ? m_from : m_split;
            if (const void *hit = std::memchr(part + (position - partFrom), '<', size_t(partEnd - position)))
                return partFrom + long(static_cast<const char *>(hit) - part);
            position = partEnd;
        }
        return -1;
    }
    long lastOpening(long position, long start) const
    {
        while (position > start) {
            const bool second = position > m_split;
            const long partStart = std::max(start, second ? m_split : m_from);
            const char *part = second ? m_second : m_first;
            const long partFrom = second ? m_split : m_from;
            if (const void *hit = ::memrchr(part + (partStart - partFrom), '<', size_t(position - partStart)))
                return partFrom + long(static_cast<const char *>(hit) - part);
            position = partStart;
        }
        return -1;
    }

private:
    long m_from, m_to, m_split;
    const char *m_first = nullptr;
    const char *m_second = nullptr;
};

// A "<style" or "</style" tag: where its '<' is, or -1.
struct StyleTag
{
    long at = -1;
    bool closing = false;
};

// Whether the '<' at position starts a "<style" or "</style" tag that the HTML lexer has
// styled as a tag, not text inside a comment, a string or a script.
StyleTag styleTagAt(const QsciScintillaBase *editor, const TextInPlace &text, long position)
{
    const bool closing = text.at(position + 1) == '/';
    const long name = position + (closing ? 2 : 1);
    for (int i = 0; i < 5; ++i)
        if ((text.at(name + i) | 0x20) != "style"[i])
            return {};
    if (styleByteAt(editor, position) != QsciLexerHTML::Tag)
        return {};
    return {position, closing};
}

// The first style tag from `from` up to `to`, or the last one before `to` down to `from`.
// The text read reaches past `to`, for a tag that starts before it.
StyleTag findStyleTag(const QsciScintillaBase *editor, long from, long to, bool last)
{
    const long length = editor->SendScintilla(Sci::SCI_GETLENGTH);
    const TextInPlace text(editor, from, std::min(length, to + 8));
    for (long at = last ? text.lastOpening(to, from) : text.nextOpening(from, to); at >= 0;
         at = last ? text.lastOpening(at, from) : text.nextOpening(at + 1, to)) {
        const StyleTag tag = styleTagAt(editor, text, at);
        if (tag.at >= 0)
            return tag;
    }
    return {};
}

} // namespace

HtmlColours::HtmlColours(QsciScintilla *editor)
    : QObject(editor)
    , m_editor(editor)
{
    m_plainLexer = m_editor->SendScintilla(Sci::SCI_GETLEXER);
    // A paint styles a bounded stretch of text and the rest down to the view is styled in
    // short steps while the program is idle, so the HTML lexer never runs over a whole
    // large document at once. Text below the view is styled when it comes into view: an
    // edit near the top makes everything below it stale, and restyling all of that in
    // the background would hold up each following keystroke by a step of idle styling.
    m_editor->SendScintilla(Sci::SCI_SETIDLESTYLING, long(Sci::SC_IDLESTYLING_TOVISIBLE));
    m_editor->viewport()->installEventFilter(this);
    connect(m_editor, &QsciScintillaBase::SCN_UPDATEUI, this, [this] {
        if (m_on)
            styleRulesInView();
    });
}

HtmlColours::~HtmlColours() = default;

void HtmlColours::setEnabled(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    if (on) {
        QsciLexerHTML html;
        m_editor->SendScintilla(Sci::SCI_SETLEXERLANGUAGE, 0UL, html.lexer());
        // Scintilla numbers keyword sets from 0, QScintilla's lexers from 1.
        for (int set = 1; set <= 9; ++set)
            m_editor->SendScintilla(Sci::SCI_SETKEYWORDS, static_cast<unsigned long>(set - 1),
                                    keywordList(html, set).constData());
        // The lexer starts again from the top of the document, lazily.
        m_editor->SendScintilla(Sci::SCI_STARTSTYLING, 0L);
    } else {
        m_editor->SendScintilla(Sci::SCI_SETLEXER, m_plainLexer);
        m_editor->SendScintilla(Sci::SCI_CLEARDOCUMENTSTYLE);
    }
    applyPalette();
    m_editor->viewport()->update();
}

void HtmlColours::applyPalette()
{
    const QPalette palette = m_editor->palette();
    const QColor paper = palette.color(QPalette::Active, QPalette::Base);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    // Every style starts as a copy of the default one: same font, same paper.
    m_editor->SendScintilla(Sci::SCI_STYLESETFORE, Sci::STYLE_DEFAULT, text);
    m_editor->SendScintilla(Sci::SCI_STYLESETBACK, Sci::STYLE_DEFAULT, paper);
    m_editor->SendScintilla(Sci::SCI_STYLESETBOLD, Sci::STYLE_DEFAULT, 0L);
    m_editor->SendScintilla(Sci::SCI_STYLESETITALIC, Sci::STYLE_DEFAULT, 0L);
    m_editor->SendScintilla(Sci::SCI_STYLECLEARALL);
    if (m_on) {
        QColor inks[RoleCount];
        for (int role = 0; role < RoleCount; ++role)
            inks[role] = roleColour(Role(role), palette);
        for (int style : syntaxStyles()) {
            const Role role = style >= CssStyleBase ? cssRole(style - CssStyleBase) : htmlRole(style);
            m_editor->SendScintilla(Sci::SCI_STYLESETFORE, style, inks[int(role)]);
        }
    }
    m_editor->SendScintilla(Sci::SCI_SETCARETFORE, text);
    m_editor->SendScintilla(Sci::SCI_SETSELFORE, 1UL, palette.color(QPalette::Active, QPalette::HighlightedText));
    m_editor->SendScintilla(Sci::SCI_SETSELBACK, 1UL, palette.color(QPalette::Active, QPalette::Highlight));
}

QList<int> HtmlColours::syntaxStyles()
{
    // The styles the lexers describe; the numbers between them are Scintilla's own (line
    // numbers, brace highlights) or unused.
    static const QList<int> styles = [] {
        QList<int> all;
        const QsciLexerHTML html;
        for (int style = 0; style < CssStyleBase; ++style)
            if (!html.description(style).isEmpty())
                all << style;
        const QsciLexerCSS css;
        for (int style = 0; style < CssStyleCount; ++style)
            if (!css.description(style).isEmpty())
                all << CssStyleBase + style;
        return all;
    }();
    return styles;
}

double HtmlColours::contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool HtmlColours::eventFilter(QObject *watched, QEvent *event)
{
    if (m_on && event->type() == QEvent::Paint)
        styleRulesInView();
    return QObject::eventFilter(watched, event);
}

// Scintilla's HTML lexer shows the rules inside <style> as plain text. The part of a
// <style> block that is in view is styled again with the CSS lexer, under style numbers of
// its own: inside a paint, after the HTML lexer has styled the view and before the text is
// drawn (Scintilla's update notification), and before a paint, for styles that the HTML
// lexer set while the program was idle. The line ends keep the HTML lexer's style: that
// lexer resumes from the style of the line end before the line it starts on, so it always
// finds a state of its own there.
void HtmlColours::styleRulesInView()
{
    QsciScintilla *e = m_editor;
    const long length = e->SendScintilla(Sci::SCI_GETLENGTH);
    // Lines do not wrap or fold, so the lines on screen are document lines.
    const long firstLine = e->SendScintilla(Sci::SCI_GETFIRSTVISIBLELINE);
    const long lastLine = firstLine + e->SendScintilla(Sci::SCI_LINESONSCREEN) + 1;
    const long viewStart = e->SendScintilla(Sci::SCI_POSITIONFROMLINE, firstLine);
    long viewEnd = e->SendScintilla(Sci::SCI_POSITIONFROMLINE, lastLine);
    if (viewEnd < 0 || viewEnd > length)
        viewEnd = length;
    if (viewStart >= viewEnd)
        return;

    // Only what the HTML lexer has gone over is looked at. A paint after an edit restyles
    // from the edit to the end of what it paints, often one line; below that the styles of
    // the last pass stand until Scintilla styles there again. While the lexer is still
    // working through the text above the view, the paint that shows its styles comes back
    // here.
    const long styled = e->SendScintilla(Sci::SCI_GETENDSTYLED);
    if (styled <= viewStart)
        return;

    // The text looked at: the view, from the last <style before it when the view may start
    // inside its rules. Where no style tag is found in a stretch before the view but the
    // view holds the end of some rules, they started further up and are styled from the
    // stretch's first line on.
    constexpr long LookBack = 64 * 1024;
    const long lookFrom = std::max(0L, viewStart - LookBack);
    const StyleTag before = findStyleTag(e, lookFrom, viewStart, true);
    long windowStart = viewStart;
    bool startsInRules = false;
    if (before.at >= 0 && !before.closing) {
        windowStart = before.at;
    } else if (before.at < 0 && lookFrom > 0) {
        const StyleTag first = findStyleTag(e, viewStart, viewEnd, false);
        if (first.at >= 0 && first.closing) {
            windowStart = lookFrom;
            startsInRules = true;
        }
    }
    // Scintilla ends the copy with a NUL, which goes into the byte QByteArray keeps after
    // its end.
    QByteArray window(viewEnd - windowStart, '\0');
    e->SendScintilla(Sci::SCI_GETTEXTRANGE, windowStart, viewEnd, window.data());
    const QByteArray lower = window.toLower();
    if (!lower.contains("<style") && !lower.contains("</style"))
        return;

    auto styleAt = [&](qsizetype i) { return styleByteAt(e, long(windowStart + i)); };
    // The next "<style" or "</style" that is a tag, not text inside a comment, a string or
    // a script.
    auto nextTag = [&](const char *name, qsizetype from) {
        qsizetype at = lower.indexOf(name, from);
        while (at >= 0 && styleAt(at) != QsciLexerHTML::Tag)
            at = lower.indexOf(name, at + 1);
        return at;
    };

    const qsizetype inView = viewStart - windowStart;
    qsizetype open = nextTag("<style", 0);
    qsizetype close = nextTag("</style", 0);
    qsizetype rulesStart = -1;
    if (startsInRules) {
        const qsizetype lineEnd = lower.indexOf('\n');
        rulesStart = lineEnd >= 0 && lineEnd < close ? lineEnd + 1 : close;
    }
    while (rulesStart >= 0 || open >= 0) {
        if (rulesStart < 0) {
            const qsizetype tagEnd = lower.indexOf('>', open);
            if (tagEnd < 0)
                break;
            rulesStart = tagEnd + 1;
            close = nextTag("</style", rulesStart);
        }
        const qsizetype rulesEnd = close < 0 ? lower.size() : close;
        if (rulesEnd > inView && rulesEnd > rulesStart)
            styleRules(windowStart, window, rulesStart, rulesEnd, std::max(rulesStart, inView), styled - windowStart,
                       styled);
        if (close < 0)
            break;
        open = nextTag("<style", close);
        rulesStart = -1;
    }
}

void HtmlColours::styleRules(long windowStart, const QByteArray &window, qsizetype start, qsizetype end,
                             qsizetype shownFrom, qsizetype lexedTo, long styled)
{
    QsciScintilla *e = m_editor;
    auto styleAt = [&](qsizetype i) { return styleByteAt(e, long(windowStart + i)); };
    // Styled already, unless the HTML lexer went over the rules again since.
    bool stale = false;
    for (qsizetype i = shownFrom; i < std::min(end, lexedTo) && !stale; ++i)
        stale = !isLineEnd(window[i]) && styleAt(i) < CssStyleBase;
    if (!stale)
        return;
    if (!m_rules) {
        m_rules = std::make_unique<QsciScintillaBase>();
        m_rules->SendScintilla(Sci::SCI_SETUNDOCOLLECTION, 0L);
        QsciLexerCSS css;
        m_rules->SendScintilla(Sci::SCI_SETLEXERLANGUAGE, 0UL, css.lexer());
        for (int set = 1; set <= 9; ++set)
            m_rules->SendScintilla(Sci::SCI_SETKEYWORDS, static_cast<unsigned long>(set - 1),
                                   keywordList(css, set).constData());
    }
    const qsizetype n = end - start;
    m_rules->SendScintilla(Sci::SCI_CLEARALL);
    m_rules->SendScintilla(Sci::SCI_APPENDTEXT, static_cast<unsigned long>(n), window.constData() + start);
    m_rules->SendScintilla(Sci::SCI_COLOURISE, 0L, -1L);
    std::vector<char> styles(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        const bool eol = isLineEnd(window[start + i]);
        const int css = styleByteAt(m_rules.get(), long(i));
        styles[size_t(i)] = char(eol ? styleAt(start + i) : CssStyleBase + css);
    }
    e->SendScintilla(Sci::SCI_STARTSTYLING, long(windowStart + start));
    e->SendScintilla(Sci::SCI_SETSTYLINGEX, static_cast<unsigned long>(n), styles.data());
    // Setting styles moves the lexer's mark back to the end of the rules; the text after
    // them is styled already and stays so.
    e->SendScintilla(Sci::SCI_STARTSTYLING, styled);
}
