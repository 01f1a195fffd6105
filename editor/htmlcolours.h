// Syntax colouring of HTML source in a Scintilla editor. Scintilla's own HTML lexer styles
// the markup and the script; its CSS lexer, run on a hidden document, styles the rules
// inside <style> blocks, which the HTML lexer leaves as plain text. Every colour is worked
// out from the editor's palette, so that it reads on a light and on a dark paper alike.
// Colouring changes only styles, never the text, the undo history or the save point.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QObject>

#include <memory>

class QsciScintilla;
class QsciScintillaBase;
class QPalette;

class HtmlColours : public QObject
{
    Q_OBJECT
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

    // The rules inside <style> blocks carry the CSS lexer's style number plus this.
    static constexpr int CssStyleBase = 128;
    // Every style number that the colouring gives a colour of its own.
    static QList<int> syntaxStyles();
    // The WCAG contrast ratio of two colours, from 1 to 21.
    static double contrastRatio(const QColor &a, const QColor &b);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void styleRulesInView();
    // Styles the rules from start to end of the window of text that begins at windowStart,
    // when the part from shownFrom up to lexedTo is not styled as rules yet; styled is
    // where the HTML lexer goes on from.
    void styleRules(long windowStart, const QByteArray &window, qsizetype start, qsizetype end, qsizetype shownFrom,
                    qsizetype lexedTo, long styled);

    QsciScintilla *m_editor;
    // A document that is never shown, where the CSS lexer styles a copy of a <style> block;
    // made when the first one comes into view.
    std::unique_ptr<QsciScintillaBase> m_rules;
    bool m_on = false;
    long m_plainLexer = 0;
};
