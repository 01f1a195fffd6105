// Syntax colouring of HTML source in a Scintilla editor, by the program's own lexer
// (htmllexer) through Scintilla's container lexing: Scintilla asks for styles as it shows
// text, and the lexer starts again from the state it kept at the line (or, inside a long
// line, at the place) where the text changed. After a jump far into a document the view
// is styled first, from a safe place near it, and the text above it while idle. Every
// colour is worked out from the editor's palette, so that it reads on a light and on a
// dark paper alike. Colouring changes only styles, never the text, the undo history or
// the save point.
#pragma once

#include "colouring/htmllexer.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <map>
#include <span>
#include <utility>
#include <vector>

class QsciScintilla;

class HtmlColours : public QObject
{
public:
    // Colours the editor's text from now on; the editor owns the object.
    explicit HtmlColours(QsciScintilla *editor);
    ~HtmlColours() override;

    // Off: the text shows in the palette's plain text colour and no lexer runs.
    void setEnabled(bool on);
    bool isEnabled() const { return m_on; }

    // Takes the paper, the text, the caret, the selection and the syntax colours from the
    // editor's palette. Call it again when the palette changes.
    void applyPalette();

    // The editor's whole text was replaced: what was kept for the old text's longest line
    // (a larger cache of measured text) goes once the new text is styled.
    void textReplaced() { m_longestLine = 0; }

    // Several stretches of the text replaced in one edit (Replace All): the bytes from
    // start to end of the text as it stands become `length` bytes, in order and apart.
    // Told before the edit, then editComplete() once it is in: of the text styled before,
    // only the lines the replacements reach are styled again, each down to the first line
    // where the lexer's state is the one kept there, and the rest keeps its styles. Any
    // other edit, or one that is not what was told, is styled again from where it was made.
    struct Splice
    {
        long start = 0, end = 0, length = 0;
    };
    void textAboutToBeSpliced(std::vector<Splice> splices);
    void editComplete();

    // Whether text above the view is still to be styled after a jump.
    bool isCatchingUp() const;
    // How far below the styled text the view must be for a paint to style it first, from
    // a place near it (tests make it small).
    void setJumpDistance(long bytes) { m_jumpDistance = bytes; }

    // The CSS styles start here.
    static constexpr int CssStyleBase = htmllexer::CssBase;
    // Every style number that the colouring gives a colour of its own.
    static QList<int> syntaxStyles();
    // The colour of a hue that reads on the paper as the syntax colours do: as vivid as it
    // can be at a contrast of at least 4.7:1.
    static QColor readableInk(const QColor &paper, double hue, double saturation);
    // The WCAG contrast ratio of two colours, from 1 to 21.
    static double contrastRatio(const QColor &a, const QColor &b);

    // A run of one style shows in pieces of fewer than 30 bytes, each a word with what
    // follows it up to the next, every other piece in an alias of the style that looks the
    // same. Scintilla lays out a whole line at once, again after each change to it,
    // measuring it in pieces that end where the style changes, and keeps only pieces under
    // 30 bytes in its cache of measured text: in pieces, a long line (a minified page) is
    // measured once for each distinct word it holds, not for each place, and again only
    // where it changed. Where the pieces end follows from the text and the lexer's styles
    // alone.
    static constexpr int AliasBit = 64;
    static int baseStyle(int style) { return style & ~AliasBit; }
    static int aliasOf(int style) { return style | AliasBit; }
    // The lexer's styles of a whole text, from its first byte, made the styles it shows.
    static void cutIntoPieces(const htmllexer::Text &text, std::vector<unsigned char> &styles);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Start
    {
        long position = 0;
        htmllexer::State state = htmllexer::Initial;
    };
    struct Range
    {
        long start = 0, end = 0;
    };
    // Where the cutting of a run into pieces stands before a byte.
    struct Cut
    {
        int style = -1; // the run's style, -1 before the first byte of a line
        int length = 0; // of the piece so far
        bool alias = false;
        bool word = false; // the piece holds a word
    };
    static void cut(const htmllexer::Text &text, long from, unsigned char *styles, long count, Cut &state);
    Cut cutBefore(const htmllexer::Text &text, long position) const;
    // Makes the cache of measured text hold the pieces of the longest line styled so far.
    void fitPositionCache();
    class Sink;

    void styleNeeded(int position);
    void catchUp();
    void styleView();
    // Forgets what edits since the last styling made stale.
    void sync();
    Start restartFor(long position) const;
    Start guessStart(long viewStart, long lowest) const;
    Range viewRange() const;
    // Lexes from a start at least up to `to` and sets the styles below styleLimit; line
    // states up to stateLimit. With compareFrom >= 0, stops at the first line start from
    // there whose kept state the lexer reaches again.
    // A line start after the start of a range of `changed` and up to its end is never taken
    // as reached again.
    htmllexer::Result lexAndStyle(Start from, long to, long styleLimit, long stateLimit, long compareFrom,
                                  bool *converged = nullptr, std::span<const Range> changed = {});
    void restyleSplices(const std::vector<Splice> &splices, long styledBefore);
    void scheduleCatchUp(int ms);
    bool hole() const { return m_verified < m_endStyled; }

    QsciScintilla *m_editor;
    bool m_on = false;
    bool m_busy = false;
    long m_jumpDistance = 256 * 1024;
    long m_endStyled = 0;
    // Styled from the top up to here with states from the top of the document.
    long m_verified = 0;
    htmllexer::State m_verifiedState = htmllexer::Initial;
    // From here to the end styled, one run of the lexer from a guessed state after a jump.
    long m_chain = 0;
    // The last part of the view styled while the text above it was still unstyled.
    Range m_island;
    // Places inside long lines where lexing can start again, with their states.
    std::map<long, htmllexer::State> m_marks;
    QTimer m_catchUp;
    QElapsedTimer m_lastInput;
    long m_longestLine = 0;
    long m_givenCache = 0;
    long m_cacheSize = 0;
    // The replacements told before the edit now being made, the length the text will
    // have after it, and the end of the styled text before it.
    std::vector<Splice> m_splices;
    long m_splicedLength = -1;
    long m_splicedStyled = 0;
};
