// The program's own lexer for HTML with its embedded CSS (<style>, style=) and JavaScript
// (<script>, on...=). It reads any bytes at all (NUL, invalid UTF-8, markup cut off
// anywhere) and gives each byte a style; nothing it reads can make it fail, read outside
// the text or loop. Its whole state at a line start fits in an int, so that the editor
// keeps one per line and lexing can start again at any line whose state it kept.
#pragma once

#include <cstdint>
#include <vector>

namespace htmllexer {

// Style numbers. They follow the numbering Scintilla's own HTML and CSS lexers gave the
// same kinds, so that text styled earlier keeps meaning what it meant; CSS styles start
// at CssBase.
enum Style : unsigned char {
    Default = 0,
    Tag = 1,
    UnknownTag = 2,
    Attribute = 3,
    UnknownAttribute = 4,
    Number = 5,
    DoubleQuoted = 6,
    SingleQuoted = 7,
    TagOther = 8, // '=' between an attribute and its value
    Comment = 9,
    Entity = 10,
    ProcessingInstruction = 12,
    CData = 17,
    UnquotedValue = 19,
    DeclarationDefault = 21,
    DeclarationKeyword = 22,
    DeclarationParameter = 23,
    DeclarationDoubleQuoted = 24,
    DeclarationSingleQuoted = 25,
    ScriptDefault = 41,
    ScriptComment = 42,
    ScriptLineComment = 43,
    ScriptNumber = 45,
    ScriptWord = 46,
    ScriptKeyword = 47,
    ScriptDoubleQuoted = 48,
    ScriptSingleQuoted = 49,
    ScriptSymbol = 50,
    ScriptRegex = 52,
    ScriptTemplate = 53,
    CssBase = 128,
    CssDefault = CssBase + 0,
    CssTag = CssBase + 1,
    CssClass = CssBase + 2,
    CssPseudoClass = CssBase + 3,
    CssUnknownPseudoClass = CssBase + 4,
    CssOperator = CssBase + 5,
    CssProperty = CssBase + 6,
    CssUnknownProperty = CssBase + 7,
    CssValue = CssBase + 8,
    CssComment = CssBase + 9,
    CssId = CssBase + 10,
    CssImportant = CssBase + 11,
    CssAtRule = CssBase + 12,
    CssDoubleQuoted = CssBase + 13,
    CssSingleQuoted = CssBase + 14,
    CssAttribute = CssBase + 16,
    CssPseudoElement = CssBase + 18,
    CssVendorProperty = CssBase + 19,
    CssVariable = CssBase + 23,
};

// Every style the lexer gives, in ascending order.
const std::vector<int> &styles();
bool isStyle(int style);

// The lexer's state between two bytes. The initial state (the start of a document) is 0;
// any other value it hands out fits in 30 bits. Any int at all is accepted as a state.
using State = std::uint32_t;
constexpr State Initial = 0;

// The text, in the two pieces an editor with a gap keeps it in; either may be empty.
struct Text
{
    const char *first = nullptr;
    long firstLength = 0;
    const char *second = nullptr;
    long secondLength = 0;

    long length() const { return firstLength + secondLength; }
    // The byte at a position, 0 outside the text.
    unsigned char at(long position) const
    {
        if (position < 0)
            return 0;
        if (position < firstLength)
            return static_cast<unsigned char>(first[position]);
        if (position - firstLength < secondLength)
            return static_cast<unsigned char>(second[position - firstLength]);
        return 0;
    }
};

// Told where lines start and where, inside a long line, lexing may start again.
class Sink
{
public:
    virtual ~Sink() = default;
    // The state at the start of a line; false stops the lexer there.
    virtual bool lineStart(long position, State state) = 0;
    // A place inside a line where lexing may start again with this state, at least
    // CheckpointSpacing bytes after the line start or the last such place. Whatever
    // was decided before it looked at most LookAhead bytes beyond it.
    virtual void checkpoint(long position, State state) { (void)position, (void)state; }
};
constexpr long CheckpointSpacing = 2048;
constexpr long LookAhead = 128;

struct Result
{
    long end = 0;  // where the lexer stopped: a line start or a checkpoint
    State state = Initial;
};

// Lexes from `from` (a line start, a checkpoint or the start of the text) in `state`, at
// least up to `to` or the end of the text, and stops at the first line start at or after
// `to`, or at the first checkpoint from there when the line goes on for more than
// CheckpointSpacing after `to`. The style of every byte lexed is appended to `styles`.
Result lex(const Text &text, long from, State state, long to, std::vector<unsigned char> &styles, Sink &sink);

} // namespace htmllexer
