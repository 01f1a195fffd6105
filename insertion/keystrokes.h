// Key strings: text in which a few signs stand for modifier keys and special keys, turned
// into the keystrokes that type it.
//
//   +  Shift, ^ Ctrl, % Alt, each held for the next key or for a "( )" group
//   ~  Enter
//   {NAME} or {NAME n}  a named key (ENTER, TAB, BACKSPACE or BS, DELETE or DEL, LEFT, RIGHT,
//        UP, DOWN, HOME, END, PGUP, PGDN, ESC, INSERT, F1 to F16), n times
//   {c} or {c n}  the character c typed literally, n times: {+} {^} {%} {~} {(} {)} {{} {}}
//   CR, LF  a line break; a CR LF pair is one line break
//   any other character types itself, with Shift where a US keyboard needs it
#pragma once

#include "toolkit/trappederror.h"

#include <QString>
#include <Qt>
#include <vector>

namespace keys {

struct KeyStroke
{
    int key = 0; // Qt::Key; 0 for a character that no key of the layout produces
    Qt::KeyboardModifiers modifiers;
    QString text; // what the keystroke types, empty when it types nothing
    bool operator==(const KeyStroke &o) const
    {
        return key == o.key && modifiers == o.modifiers && text == o.text;
    }
};

// A key string that breaks the rules (an unmatched "(" or "{", an unknown key name, a bad
// repeat count, groups nested deeper than MaxNesting). The whole string is rejected.
class KeyStringError : public tk::TrappedError
{
public:
    using tk::TrappedError::TrappedError;
};

// Throws KeyStringError.
std::vector<KeyStroke> parse(const QString &keyString);

// Text that, joined into a key string, is typed exactly as it stands.
QString escape(const QString &text);

// The largest repeat count accepted in braces.
constexpr int MaxRepeat = 10000;

// The deepest nesting of "( )" groups accepted; a deeper key string is malformed.
constexpr int MaxNesting = 64;

} // namespace keys
