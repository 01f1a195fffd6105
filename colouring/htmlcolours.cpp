#include "colouring/htmlcolours.h"

#include <Qsci/qsciscintilla.h>

#include <QEvent>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

using Sci = QsciScintillaBase;
namespace lx = htmllexer;

namespace {

enum class Role { Text, Tag, Unknown, Attribute, Value, Number, Comment, Entity, Declaration, Keyword, Property };
constexpr int RoleCount = int(Role::Property) + 1;

// What each of the lexer's styles shows.
Role roleOf(int style)
{
    switch (style) {
    case lx::Tag:
    case lx::ProcessingInstruction:
    case lx::CssTag:
    case lx::CssClass:
    case lx::CssId:
    case lx::CssAttribute:
        return Role::Tag;
    case lx::UnknownTag:
    case lx::UnknownAttribute:
    case lx::CssUnknownPseudoClass:
    case lx::CssUnknownProperty:
        return Role::Unknown;
    case lx::Attribute:
        return Role::Attribute;
    case lx::Number:
    case lx::ScriptNumber:
        return Role::Number;
    case lx::DoubleQuoted:
    case lx::SingleQuoted:
    case lx::UnquotedValue:
    case lx::CData:
    case lx::ScriptDoubleQuoted:
    case lx::ScriptSingleQuoted:
    case lx::ScriptTemplate:
    case lx::ScriptRegex:
    case lx::CssValue:
    case lx::CssDoubleQuoted:
    case lx::CssSingleQuoted:
        return Role::Value;
    case lx::Comment:
    case lx::ScriptComment:
    case lx::ScriptLineComment:
    case lx::CssComment:
        return Role::Comment;
    case lx::Entity:
        return Role::Entity;
    case lx::DeclarationDefault:
    case lx::DeclarationKeyword:
    case lx::DeclarationParameter:
    case lx::DeclarationDoubleQuoted:
    case lx::DeclarationSingleQuoted:
        return Role::Declaration;
    case lx::ScriptKeyword:
    case lx::CssPseudoClass:
    case lx::CssPseudoElement:
    case lx::CssAtRule:
    case lx::CssImportant:
        return Role::Keyword;
    case lx::CssProperty:
    case lx::CssVendorProperty:
    case lx::CssVariable:
        return Role::Property;
    default:
        return Role::Text;
    }
}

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

// A line state the colouring kept; 0 is a line never lexed.
constexpr int KeptBit = 1 << 30;
constexpr long LookBack = 64 * 1024;
// Styling above the view waits this long after the user's last key, click or scroll.
constexpr int QuietMs = 60;
// Styles go to the editor in pieces of at most this.
constexpr long Piece = 4 * 1024 * 1024;

lx::Text textOf(const QsciScintillaBase *e)
{
    const long length = e->SendScintilla(Sci::SCI_GETLENGTH);
    // The two parts on either side of the editor's gap, read in place: asking for a range
    // across the gap would move it.
    const long gap = std::clamp(long(e->SendScintilla(Sci::SCI_GETGAPPOSITION)), 0L, length);
    const auto range = [e](long start, long count) {
        return count <= 0 ? nullptr
                          : reinterpret_cast<const char *>(
                                e->SendScintilla(Sci::SCI_GETRANGEPOINTER, static_cast<unsigned long>(start), count));
    };
    return {range(0, gap), gap, range(gap, length - gap), length - gap};
}

} // namespace

// Keeps what the lexer reports in the editor's line states and in the places to start
// again inside long lines.
class HtmlColours::Sink : public lx::Sink
{
public:
    Sink(QsciScintilla *editor, long fromLine, long stateLimit, long compareFrom, std::span<const Range> changed)
        : m_e(editor)
        , m_line(fromLine)
        , m_lines(m_e->SendScintilla(Sci::SCI_GETLINECOUNT))
        , m_stateLimit(stateLimit)
        , m_compareFrom(compareFrom)
        , m_lineStart(m_e->SendScintilla(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(fromLine)))
        , m_changed(changed)
    {
    }
    bool converged = false;
    // The ranges of changed text from the last line start told on.
    std::span<const Range> changesAhead() const { return m_changed; }
    // The longest line lexed through, or up to where the lexer stopped.
    long longestLine(long end) const { return std::max(m_longest, end - m_lineStart); }

    bool lineStart(long position, lx::State state) override
    {
        m_longest = std::max(m_longest, position - m_lineStart);
        m_lineStart = position;
        ++m_line;
        if (m_line >= m_lines || position > m_stateLimit)
            return true;
        const long kept = long(state) | KeptBit;
        if (m_compareFrom >= 0 && position >= m_compareFrom && !insideChange(position) &&
            m_e->SendScintilla(Sci::SCI_GETLINESTATE, static_cast<unsigned long>(m_line)) == kept) {
            converged = true;
            return false;
        }
        m_e->SendScintilla(Sci::SCI_SETLINESTATE, static_cast<unsigned long>(m_line), kept);
        return true;
    }
    void checkpoint(long position, lx::State state) override
    {
        if (position < m_stateLimit)
            marks.emplace_back(position, state);
    }
    std::vector<std::pair<long, lx::State>> marks;

private:
    // A line start inside replaced text or right after it: Scintilla gives a line it
    // inserts the state of another, and drops the states of the lines it deletes.
    bool insideChange(long position)
    {
        while (!m_changed.empty() && m_changed.front().end < position)
            m_changed = m_changed.subspan(1);
        return !m_changed.empty() && m_changed.front().start < position;
    }

    QsciScintilla *m_e;
    long m_line;
    const long m_lines;
    const long m_stateLimit;
    const long m_compareFrom;
    long m_lineStart;
    long m_longest = 0;
    std::span<const Range> m_changed;
};

HtmlColours::HtmlColours(QsciScintilla *editor)
    : QObject(editor)
    , m_editor(editor)
{
    // Styling is asked for as text is shown; nothing below the view is styled until it
    // shows, so an edit near the top never sets off a restyle of the whole document.
    m_editor->SendScintilla(Sci::SCI_SETIDLESTYLING, long(Sci::SC_IDLESTYLING_NONE));
    m_editor->viewport()->installEventFilter(this);
    m_editor->installEventFilter(this);
    connect(m_editor, &QsciScintillaBase::SCN_STYLENEEDED, this, &HtmlColours::styleNeeded);
    m_catchUp.setSingleShot(true);
    connect(&m_catchUp, &QTimer::timeout, this, &HtmlColours::catchUp);
}

HtmlColours::~HtmlColours() = default;

void HtmlColours::setEnabled(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    m_marks.clear();
    m_longestLine = 0;
    m_verified = m_chain = m_endStyled = 0;
    m_verifiedState = lx::Initial;
    m_island = {};
    m_catchUp.stop();
    // Scintilla's own lexers stay unused: it asks the container for styles.
    m_editor->SendScintilla(Sci::SCI_SETLEXER, long(Sci::SCLEX_CONTAINER));
    if (on)
        m_editor->SendScintilla(Sci::SCI_STARTSTYLING, 0L);
    else
        m_editor->SendScintilla(Sci::SCI_CLEARDOCUMENTSTYLE);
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
            m_editor->SendScintilla(Sci::SCI_STYLESETFORE, style, inks[int(roleOf(style))]);
            m_editor->SendScintilla(Sci::SCI_STYLESETFORE, aliasOf(style), inks[int(roleOf(style))]);
        }
    }
    m_editor->SendScintilla(Sci::SCI_SETCARETFORE, text);
    m_editor->SendScintilla(Sci::SCI_SETSELFORE, 1UL, palette.color(QPalette::Active, QPalette::HighlightedText));
    m_editor->SendScintilla(Sci::SCI_SETSELBACK, 1UL, palette.color(QPalette::Active, QPalette::Highlight));
}

QList<int> HtmlColours::syntaxStyles()
{
    const std::vector<int> &all = lx::styles();
    return QList<int>(all.begin(), all.end());
}

QColor HtmlColours::readableInk(const QColor &paper, double hue, double saturation)
{
    return inkOn(paper, hue, saturation);
}

double HtmlColours::contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool HtmlColours::isCatchingUp() const
{
    return m_on && m_verified < long(m_editor->SendScintilla(Sci::SCI_GETENDSTYLED));
}

bool HtmlColours::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_on)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint:
        if (watched == m_editor->viewport())
            styleView();
        break;
    // Styling above the view waits while the user types, clicks or scrolls.
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
        m_lastInput.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

HtmlColours::Range HtmlColours::viewRange() const
{
    QsciScintilla *e = m_editor;
    const long length = e->SendScintilla(Sci::SCI_GETLENGTH);
    const long firstVisible = e->SendScintilla(Sci::SCI_GETFIRSTVISIBLELINE);
    const long firstLine = e->SendScintilla(Sci::SCI_DOCLINEFROMVISIBLE, static_cast<unsigned long>(firstVisible));
    const long lastLine = firstLine + e->SendScintilla(Sci::SCI_LINESONSCREEN) + 2;
    const long start = std::clamp(long(e->SendScintilla(Sci::SCI_POSITIONFROMLINE, firstLine)), 0L, length);
    long end = e->SendScintilla(Sci::SCI_POSITIONFROMLINE, lastLine);
    if (end < 0 || end > length)
        end = length;
    return {start, std::max(start, end)};
}

void HtmlColours::sync()
{
    QsciScintilla *e = m_editor;
    const long length = e->SendScintilla(Sci::SCI_GETLENGTH);
    m_endStyled = std::clamp(long(e->SendScintilla(Sci::SCI_GETENDSTYLED)), 0L, length);
    // An edit moves the end of the styled text back to where it was made; whatever was
    // decided within the lexer's look-ahead of it may have changed.
    m_marks.erase(m_marks.lower_bound(m_endStyled - lx::LookAhead), m_marks.end());
    if (m_verified > m_endStyled || m_verified > length) {
        const Start again = restartFor(m_endStyled);
        m_verified = again.position;
        m_verifiedState = again.state;
        // The lines from there to the edit are lexed again while idle, should no paint
        // ask for the text after them first.
        if (hole())
            scheduleCatchUp(QuietMs);
    }
    m_chain = std::clamp(m_chain, m_verified, m_endStyled);
    if (m_island.end > m_chain)
        m_island.end = m_chain;
    if (m_island.start < m_verified)
        m_island.start = m_verified;
}

// Where lexing starts again for text changed from `position` on: the start of its line,
// or a place kept inside the line far enough before it.
HtmlColours::Start HtmlColours::restartFor(long position) const
{
    QsciScintilla *e = m_editor;
    const long line = e->SendScintilla(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(position));
    Start start{long(e->SendScintilla(Sci::SCI_POSITIONFROMLINE, line)), lx::Initial};
    if (line > 0) {
        const long kept = e->SendScintilla(Sci::SCI_GETLINESTATE, static_cast<unsigned long>(line));
        if (kept & KeptBit)
            start.state = lx::State(kept & ~KeptBit);
    }
    auto mark = m_marks.lower_bound(position - lx::LookAhead);
    if (mark != m_marks.begin()) {
        --mark;
        if (mark->first > start.position)
            start = {mark->first, mark->second};
    }
    return start;
}

void HtmlColours::textAboutToBeSpliced(std::vector<Splice> splices)
{
    m_splices.clear();
    if (!m_on || m_busy || splices.empty())
        return;
    long length = m_editor->SendScintilla(Sci::SCI_GETLENGTH);
    for (size_t i = 0; i < splices.size(); ++i) {
        const Splice &s = splices[i];
        if (s.start > s.end || s.length < 0 || s.end > length || (i > 0 && s.start < splices[i - 1].end))
            return;
    }
    sync();
    // With text above the view still styled from a guess after a jump, its catching up
    // goes on from the first replacement, as after any edit.
    if (hole())
        return;
    for (const Splice &s : splices)
        length += s.length - (s.end - s.start);
    m_splicedLength = length;
    m_splicedStyled = m_endStyled;
    m_splices = std::move(splices);
}

void HtmlColours::editComplete()
{
    if (m_splices.empty())
        return;
    const std::vector<Splice> splices = std::exchange(m_splices, {});
    if (!m_on || m_busy)
        return;
    // Scintilla moves the end of the styled text back to the first place changed: an edit
    // other than the one told shows as another length or another end.
    const long styled = m_editor->SendScintilla(Sci::SCI_GETENDSTYLED);
    if (m_editor->SendScintilla(Sci::SCI_GETLENGTH) != m_splicedLength ||
        styled != std::min(m_splicedStyled, splices.front().start) || splices.front().start >= m_splicedStyled)
        return;
    m_busy = true;
    restyleSplices(splices, m_splicedStyled);
    m_busy = false;
}

void HtmlColours::restyleSplices(const std::vector<Splice> &splices, long styledBefore)
{
    const size_t n = splices.size();
    // Where each replacement stands in the new text, and how far the text after the
    // replacements before it has moved.
    std::vector<Range> changed;
    std::vector<long> shift(n + 1, 0);
    changed.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const Splice &s = splices[i];
        changed.push_back({s.start + shift[i], s.start + shift[i] + s.length});
        shift[i + 1] = shift[i] + s.length - (s.end - s.start);
    }
    // The places kept inside long lines move with the text; those inside a replaced
    // stretch, or whose look-ahead reached one, go.
    std::map<long, lx::State> marks;
    size_t k = 0;
    for (const auto &[position, state] : m_marks) {
        while (k < n && splices[k].end <= position)
            ++k;
        if (k < n && position + lx::LookAhead > splices[k].start)
            continue;
        marks.emplace_hint(marks.end(), position + shift[k], state);
    }
    m_marks = std::move(marks);
    // The end of the styled text moves too; one inside a replaced stretch, or just before
    // one, goes back to where lexing can start again before it.
    k = size_t(std::partition_point(splices.begin(), splices.end(),
                                    [styledBefore](const Splice &s) { return s.end <= styledBefore; }) -
               splices.begin());
    long styledEnd = styledBefore + shift[k];
    if (k < n && splices[k].start < styledBefore + lx::LookAhead)
        styledEnd = restartFor(std::min(styledBefore, splices[k].start) + shift[k]).position;
    // Each replacement's lines lexed again from the place before it, down to the first line
    // start after it whose state is the one kept there: from there on the styles and states
    // are those of the old text, up to the next replacement.
    for (size_t i = 0; i < n && changed[i].start < styledEnd;) {
        bool converged = false;
        // The replacements before this one end before where it starts again.
        const lx::Result done = lexAndStyle(restartFor(changed[i].start), styledEnd, styledEnd, styledEnd,
                                            changed[i].end, &converged, std::span(changed).subspan(i));
        if (!converged) {
            if (done.end == styledEnd)
                m_verifiedState = done.state;
            break;
        }
        while (i < n && changed[i].start < done.end)
            ++i;
    }
    m_editor->SendScintilla(Sci::SCI_STARTSTYLING, styledEnd);
    m_endStyled = m_verified = m_chain = styledEnd;
    m_island = {};
}

// A place to start lexing near the view when the text above it is not styled: the nearest
// line above whose state was kept, else a line outside any script, style or comment as far
// as the text before the view tells.
HtmlColours::Start HtmlColours::guessStart(long viewStart, long lowest) const
{
    QsciScintilla *e = m_editor;
    const long viewLine = e->SendScintilla(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(viewStart));
    for (long line = viewLine; line > 0 && line > viewLine - 64; --line) {
        const long kept = e->SendScintilla(Sci::SCI_GETLINESTATE, static_cast<unsigned long>(line));
        const long at = e->SendScintilla(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
        if (at < lowest)
            break;
        if (kept & KeptBit)
            return {at, lx::State(kept & ~KeptBit)};
    }
    const lx::Text text = textOf(e);
    const long from = std::max(lowest, viewStart - LookBack);
    const auto lower = [&](long i) {
        const unsigned char c = text.at(i);
        return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    };
    const auto word = [&](long i, const char *w) {
        for (; *w; ++w, ++i)
            if (lower(i) != static_cast<unsigned char>(*w))
                return false;
        return true;
    };
    const auto ends = [&](long i) {
        const unsigned char c = text.at(i);
        return c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/';
    };
    long opened = -1, closed = -1, lastOpen = -1, lastClose = -1;
    for (long i = from; i < viewStart; ++i) {
        const unsigned char c = text.at(i);
        if (c == '<') {
            lastOpen = i;
            if (word(i, "<!--") || (word(i, "<script") && ends(i + 7)) || (word(i, "<style") && ends(i + 6)))
                opened = i;
            else if ((word(i, "</script") && ends(i + 8)) || (word(i, "</style") && ends(i + 7)))
                closed = i;
        } else if (c == '>') {
            lastClose = i;
            if (i >= 2 && text.at(i - 1) == '-' && text.at(i - 2) == '-')
                closed = i;
        }
    }
    long at = viewStart;
    if (opened > closed)
        at = opened;
    else if (lastOpen > lastClose)
        at = lastOpen; // inside a tag that goes on over lines
    const long line = e->SendScintilla(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(at));
    return {std::max(lowest, long(e->SendScintilla(Sci::SCI_POSITIONFROMLINE, line))), lx::Initial};
}

lx::Result HtmlColours::lexAndStyle(Start from, long to, long styleLimit, long stateLimit, long compareFrom,
                                    bool *converged, std::span<const Range> changed)
{
    QsciScintilla *e = m_editor;
    const lx::Text text = textOf(e);
    const long length = text.length();
    styleLimit = std::min(styleLimit, length);
    lx::Result result{from.position, from.state};
    std::vector<unsigned char> styles;
    bool reached = false;
    Cut cutState = cutBefore(text, from.position);
    while (result.end < std::min(to, length) && !reached) {
        const long pieceStart = result.end;
        styles.clear();
        const long line = e->SendScintilla(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(pieceStart));
        Sink sink(e, line, stateLimit, compareFrom, changed);
        result = lx::lex(text, pieceStart, result.state, std::min(to, pieceStart + Piece), styles, sink);
        reached = sink.converged;
        changed = sink.changesAhead();
        m_longestLine = std::max(m_longestLine, sink.longestLine(result.end));
        cut(text, pieceStart, styles.data(), long(styles.size()), cutState);
        // The places inside long lines lexed again replace those kept there before.
        m_marks.erase(m_marks.lower_bound(pieceStart), m_marks.lower_bound(std::min(result.end, stateLimit)));
        for (const auto &[position, state] : sink.marks)
            m_marks[position] = state;
        const long styledEnd = std::min(result.end, styleLimit);
        if (styledEnd > pieceStart) {
            e->SendScintilla(Sci::SCI_STARTSTYLING, pieceStart);
            e->SendScintilla(Sci::SCI_SETSTYLINGEX, static_cast<unsigned long>(styledEnd - pieceStart),
                             reinterpret_cast<const char *>(styles.data()));
        }
        if (result.end <= pieceStart)
            break;
    }
    if (converged)
        *converged = reached;
    fitPositionCache();
    return result;
}

namespace {
// Scintilla keeps measured pieces shorter than this.
constexpr int CachedPiece = 30;
// A piece ends before a word only once it is this long.
constexpr int ShortestPiece = 8;

bool lineEnd(unsigned char c) { return c == '\n' || c == '\r'; }

// A letter, digit or underscore, or any byte of a character beyond ASCII.
bool inWord(unsigned char c)
{
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

long primeFrom(long n)
{
    for (;; ++n) {
        bool prime = n > 1;
        for (long d = 2; prime && d * d <= n; ++d)
            prime = n % d != 0;
        if (prime)
            return n;
    }
}
} // namespace

void HtmlColours::cut(const lx::Text &text, long from, unsigned char *styles, long count, Cut &state)
{
    for (long k = 0; k < count; ++k) {
        const long i = from + k;
        const int style = styles[k];
        const unsigned char before = i > 0 ? text.at(i - 1) : '\n';
        const unsigned char c = text.at(i);
        // A piece never goes over a line end: Scintilla measures each line on its own.
        if (style != state.style || lineEnd(before)) {
            state = {style, 1, false, inWord(c)};
            continue;
        }
        // Never inside a character: its bytes are measured together. Bytes that make no
        // character are shown one by one anyway.
        const bool startsCharacter = (c & 0xc0) != 0x80;
        const int width = c < 0xc0 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        const bool full = startsCharacter ? state.length + width >= CachedPiece : state.length > CachedPiece;
        // A piece ends before a word once it holds one and is ShortestPiece bytes long: a
        // piece is a word or a few short ones with what follows them up to the next, a
        // run's first word taking what comes before it too ("</" and "p>" stay one piece).
        // Words recur, in text, names and scripts alike, where longer stretches seldom do:
        // most pieces are found measured, and one that is not costs the measuring of a
        // few words. Qt shapes a piece twice to measure it and finds each character's
        // place in it in turn, so a measure costs more the longer the piece; but Scintilla
        // looks up every piece of a line again after each change to it, so a long line
        // in pieces of a short word each makes every key slower. After an edit the pieces
        // end where they ended.
        const bool word = state.word && state.length >= ShortestPiece && inWord(c) && !inWord(before);
        if (full || word) {
            state.alias = !state.alias;
            state.length = 0;
            state.word = false;
        }
        ++state.length;
        state.word = state.word || inWord(c);
        if (state.alias)
            styles[k] = static_cast<unsigned char>(aliasOf(style));
    }
}

void HtmlColours::cutIntoPieces(const lx::Text &text, std::vector<unsigned char> &styles)
{
    Cut state;
    cut(text, 0, styles.data(), std::min(long(styles.size()), text.length()), state);
}

// How the text before a place where lexing starts again was cut, read back from its styles:
// a piece is at most a few bytes longer than CachedPiece.
HtmlColours::Cut HtmlColours::cutBefore(const lx::Text &text, long position) const
{
    if (position <= 0 || position > text.length() || lineEnd(text.at(position - 1)))
        return {};
    const auto styleAt = [this](long i) {
        return int(m_editor->SendScintilla(Sci::SCI_GETSTYLEAT, static_cast<unsigned long>(i)) & 0xff);
    };
    const int last = styleAt(position - 1);
    long start = position - 1;
    while (start > 0 && position - start <= CachedPiece + 4 && !lineEnd(text.at(start - 1)) &&
           styleAt(start - 1) == last)
        --start;
    Cut state;
    state.style = baseStyle(last);
    state.length = int(position - start);
    state.alias = last != state.style;
    for (long i = start; i < position && !state.word; ++i)
        state.word = inWord(text.at(i));
    return state;
}

void HtmlColours::fitPositionCache()
{
    // Entries for a piece in every 8 bytes of the longest line, so that the cache, which
    // has two places for each piece, stays at most half full; from the size the editor
    // had up to 1M entries (16 MB while empty).
    constexpr long Most = 1 << 20;
    if (m_givenCache == 0) {
        m_givenCache = std::max(1L, long(m_editor->SendScintilla(Sci::SCI_GETPOSITIONCACHE)));
        m_cacheSize = m_givenCache;
    }
    const long length = m_editor->SendScintilla(Sci::SCI_GETLENGTH);
    // A document shorter than half the line the cache was made for has lost that line.
    if (length < m_longestLine / 2)
        m_longestLine = length;
    long wanted = m_givenCache;
    while (wanted < Most && wanted < m_longestLine / 8)
        wanted *= 2;
    // Scintilla's second place for a piece is a multiple of the first modulo the size: with
    // a size that is a power of two, pieces that share a first place share the second too.
    if (wanted != m_givenCache)
        wanted = primeFrom(wanted);
    if (wanted == m_cacheSize)
        return;
    // Resizing empties the cache; the sizes go by doubling, so this is seldom.
    m_cacheSize = wanted;
    m_editor->SendScintilla(Sci::SCI_SETPOSITIONCACHE, static_cast<unsigned long>(wanted));
}

void HtmlColours::styleNeeded(int position)
{
    if (!m_on || m_busy)
        return;
    m_busy = true;
    sync();
    QsciScintilla *e = m_editor;
    const long length = e->SendScintilla(Sci::SCI_GETLENGTH);
    const long target = std::clamp(long(position), 0L, length);
    const long endStyled = m_endStyled;
    if (target > endStyled) {
        const Range view = viewRange();
        if (view.start - endStyled > m_jumpDistance && target > view.start && target <= view.end) {
            // A jump far below the styled text: the view first, from a safe place near it;
            // the text above while idle.
            if (!hole()) {
                // Styled from the top up to here: the catching up starts from the last
                // place with a state of its own.
                const Start top = restartFor(endStyled);
                m_verified = top.position;
                m_verifiedState = top.state;
            }
            const Start start = guessStart(view.start, endStyled);
            m_chain = start.position;
            m_island = {};
            lexAndStyle(start, std::max(target, view.end), length, length, -1);
            // The first key after the jump comes before any of that.
            scheduleCatchUp(QuietMs);
        } else {
            const Start start = restartFor(endStyled);
            const bool fromVerified = start.position <= m_verified;
            if (!fromVerified && start.position < m_chain)
                m_chain = start.position;
            const lx::Result done = lexAndStyle(start, target, length, length, -1);
            if (fromVerified) {
                m_verified = done.end;
                m_verifiedState = done.state;
            }
        }
    }
    m_endStyled = e->SendScintilla(Sci::SCI_GETENDSTYLED);
    m_busy = false;
}

// Before a paint: a view scrolled into text above a jump that is not styled yet gets
// styled from a safe place near it, as after the jump.
void HtmlColours::styleView()
{
    if (m_busy)
        return;
    m_busy = true;
    sync();
    if (hole()) {
        const Range view = viewRange();
        const long from = std::max(view.start, m_verified);
        const long to = std::min(view.end, m_chain);
        const bool shown = from >= m_island.start && to <= m_island.end;
        if (from < to && !shown) {
            Start start = from - m_verified <= m_jumpDistance ? Start{m_verified, m_verifiedState}
                                                             : guessStart(from, m_verified);
            // A guess never reaches above the text styled from the top; one that goes back
            // as far starts there in the state lexed, not in the one guessed.
            if (start.position <= m_verified)
                start = {m_verified, m_verifiedState};
            const bool fromVerified = start.position == m_verified;
            const lx::Result done = lexAndStyle(start, to, m_chain, m_chain - 1, -1);
            if (fromVerified) {
                m_verified = std::min(done.end, m_chain);
                m_verifiedState = done.state;
                if (done.end > m_chain) {
                    // Reached the text styled after the jump: the catching up goes on
                    // from its start.
                    const Start again = restartFor(m_chain);
                    m_verified = again.position;
                    m_verifiedState = again.state;
                }
            } else {
                m_island = {start.position, std::min(done.end, m_chain)};
            }
            m_editor->SendScintilla(Sci::SCI_STARTSTYLING, m_endStyled);
        }
    }
    m_busy = false;
}

void HtmlColours::scheduleCatchUp(int ms)
{
    if (!m_catchUp.isActive() || ms == 0)
        m_catchUp.start(ms);
}

// One slice of styling above the view after a jump, from the last place styled with
// states from the top; it ends where the lexer reaches states kept after the jump.
void HtmlColours::catchUp()
{
    if (!m_on || m_busy)
        return;
    if (m_lastInput.isValid() && m_lastInput.elapsed() < QuietMs) {
        scheduleCatchUp(int(QuietMs - m_lastInput.elapsed()) + 1);
        return;
    }
    m_busy = true;
    sync();
    QElapsedTimer slice;
    slice.start();
    while (hole() && slice.elapsed() < 4) {
        bool converged = false;
        const Start from{m_verified, m_verifiedState};
        // Line states may be set up to the end of the styled text, styles below it. The
        // state kept at the line where the run after the jump starts is not the guess it
        // started from: only the lines after it tell that the lexer reached that run.
        const lx::Result done =
            lexAndStyle(from, std::min(m_endStyled, from.position + 64 * 1024), m_endStyled, m_endStyled,
                        m_chain + 1, &converged);
        if (done.end <= from.position) {
            m_verified = m_endStyled;
            break;
        }
        m_verified = converged ? m_endStyled : std::min(done.end, m_endStyled);
        m_verifiedState = done.state;
        if (m_verified >= m_endStyled) {
            m_verified = m_endStyled;
            m_island = {};
        }
    }
    m_editor->SendScintilla(Sci::SCI_STARTSTYLING, m_endStyled);
    m_busy = false;
    if (hole())
        scheduleCatchUp(0);
}
