/*
 * Turns a key string into a list of keystrokes by recursive descent, and quotes plain text so that
 * it survives that conversion. A sequence reads items until its group or the string ends; an item
 * is a character, a sign, a braced name or a nested group, and the modifiers in force are passed
 * down as an argument, so they lapse when the group returns. Printable ASCII goes through a US
 * layout table that decides on Shift. Strokes gather in one list inside the parser, and an error
 * throws out of it, so no partial list reaches the caller.
 */
#include "insertion/keystrokes.h"

#include <QList>

namespace keys {

namespace {

// Must list each character that parseItem gives a special meaning, line breaks aside; one left out
// would pass through escape unquoted.
const QString Signs = QStringLiteral("+^%~(){}");

struct NamedKey { const char *name; int key; const char *text; };

const NamedKey NamedKeys[] = {
    {"ENTER", Qt::Key_Return, "\r"}, {"TAB", Qt::Key_Tab, "\t"},
    {"BACKSPACE", Qt::Key_Backspace, "\b"}, {"BS", Qt::Key_Backspace, "\b"}, {"BKSP", Qt::Key_Backspace, "\b"},
    {"DELETE", Qt::Key_Delete, ""}, {"DEL", Qt::Key_Delete, ""},
    {"LEFT", Qt::Key_Left, ""}, {"RIGHT", Qt::Key_Right, ""}, {"UP", Qt::Key_Up, ""}, {"DOWN", Qt::Key_Down, ""},
    {"HOME", Qt::Key_Home, ""}, {"END", Qt::Key_End, ""}, {"PGUP", Qt::Key_PageUp, ""},
    {"PGDN", Qt::Key_PageDown, ""}, {"ESC", Qt::Key_Escape, "\x1b"}, {"INSERT", Qt::Key_Insert, ""},
    {"INS", Qt::Key_Insert, ""},
};

// US layout: the character each unshifted key gives with Shift.
const char UsShiftPairs[] = "1!2@3#4$5%6^7&8*9(0)-_=+[{]}\\|;:'\"`~,<.>/?";

// Characters without a shifted partner, capitals included, come back unchanged, so "+A" and "+a"
// both give "A".
char32_t shifted(char32_t c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 'A';
    for (size_t i = 0; i + 1 < sizeof(UsShiftPairs); i += 2) {
        if (char32_t(UsShiftPairs[i]) == c)
            return char32_t(UsShiftPairs[i + 1]);
    }
    return c;
}

bool needsShift(char32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return true;
    // Odd positions hold the shifted half of each pair. The length of the table is odd with its
    // terminating null, which therefore sits at an even position and is not compared.
    for (size_t i = 1; i < sizeof(UsShiftPairs); i += 2) {
        if (char32_t(UsShiftPairs[i]) == c)
            return true;
    }
    return false;
}

// The keystroke that types character c with the modifiers held by the key string.
KeyStroke characterKey(char32_t c, Qt::KeyboardModifiers held)
{
    KeyStroke k;
    k.modifiers = held;
    // Tab lies below 32, so without this case it would end up as an event with key 0.
    if (c == '\t')
        return {Qt::Key_Tab, held, QStringLiteral("\t")};
    if (c < 128 && c >= 32 && c != 127) {
        // In "^C" the letter names the key held with Ctrl; it adds no Shift.
        const bool letterKey = ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) &&
                               (held & (Qt::ControlModifier | Qt::AltModifier));
        // Shift is applied before the key is chosen, so "+1" yields the key and text "!", not "1".
        // Without held Shift, "!" adds the modifier itself.
        if (held & Qt::ShiftModifier)
            c = shifted(c);
        else if (needsShift(c) && !letterKey)
            k.modifiers |= Qt::ShiftModifier;
        // Qt names a printable ASCII key by its capital letter or its own character code.
        k.key = (c >= 'a' && c <= 'z') ? int(c - 'a' + 'A') : int(c);
        // Ctrl with a letter types its control character: for "^c" the key is "C", 67 - 65 + 1 =
        // 3. Other keys held with Ctrl carry no text.
        if (held & Qt::ControlModifier)
            k.text = (k.key >= 'A' && k.key <= 'Z') ? QString(QChar(char16_t(k.key - 'A' + 1))) : QString();
        else
            k.text = QString::fromUcs4(&c, 1);
        return k;
    }
    // No key of the layout gives it: a key event that carries the character.
    k.key = 0;
    k.text = QString::fromUcs4(&c, 1);
    return k;
}

class Parser
{
public:
    explicit Parser(const QString &s) : m_chars(s.toUcs4()) {}

    // Good for one call, since it moves the collected strokes out of the parser.
    std::vector<KeyStroke> run()
    {
        parseSequence(Qt::NoModifier, 0);
        return std::move(m_out);
    }

private:
    [[noreturn]] void fail(const char *why) { throw KeyStringError(why); }
    bool atEnd() const { return m_pos >= m_chars.size(); }
    char32_t peek() const { return m_chars[m_pos]; }

    static bool isModifier(char32_t c) { return c == '+' || c == '^' || c == '%'; }
    static Qt::KeyboardModifier modifierOf(char32_t c)
    {
        return c == '+' ? Qt::ShiftModifier : c == '^' ? Qt::ControlModifier : Qt::AltModifier;
    }

    // depth: how many groups are open around this sequence.
    void parseSequence(Qt::KeyboardModifiers held, int depth)
    {
        // The sequence that a ")" closes also consumes it, so the caller resumes just after the
        // group. In "+(ab)c", Shift covers a and b but not c.
        while (!atEnd()) {
            if (peek() == ')') {
                if (depth == 0)
                    fail("unmatched )");
                ++m_pos;
                return;
            }
            parseItem(held, depth);
        }
        if (depth > 0)
            fail("unmatched (");
    }

    // Reads at least one character, so the caller must have checked that one is left.
    void parseItem(Qt::KeyboardModifiers held, int depth)
    {
        const char32_t c = m_chars[m_pos++];
        switch (c) {
        case '+':
        case '^':
        case '%': {
            // A run of signs holds them all for the one key or group after it; taken in a
            // loop, so a long run costs no stack.
            Qt::KeyboardModifiers mods = held | modifierOf(c);
            while (!atEnd() && isModifier(peek()))
                mods |= modifierOf(m_chars[m_pos++]);
            if (atEnd())
                fail("a modifier with no key after it");
            // The switch has no case for ")", so without this check "+)" would type a literal ")".
            if (peek() == ')')
                fail("a modifier with no key after it");
            parseItem(mods, depth);
            return;
        }
        case '(':
            // Bounds the mutual recursion with parseSequence: 64 open groups pass, the 65th fails.
            if (depth >= MaxNesting)
                fail("groups nested too deep");
            parseSequence(held, depth + 1);
            return;
        case '~':
            m_out.push_back({Qt::Key_Return, held, QStringLiteral("\r")});
            return;
        case '{':
            parseBraces(held);
            return;
        case '}':
            fail("unmatched }");
        case '\r':
            if (!atEnd() && peek() == '\n')
                ++m_pos;
            m_out.push_back({Qt::Key_Return, held, QStringLiteral("\r")});
            return;
        case '\n':
            m_out.push_back({Qt::Key_Return, held, QStringLiteral("\r")});
            return;
        default:
            m_out.push_back(characterKey(c, held));
        }
    }

    void parseBraces(Qt::KeyboardModifiers held)
    {
        // In "{}}" and "{} n}" the first closing brace is the character named.
        const qsizetype from = (!atEnd() && peek() == '}') ? m_pos + 1 : m_pos;
        const qsizetype close = m_chars.indexOf(uint('}'), from);
        if (close < 0)
            fail("unmatched {");
        const qsizetype start = m_pos;
        const QList<uint> inside = m_chars.mid(start, close - start);
        m_pos = close + 1;
        if (inside.isEmpty())
            fail("empty braces");

        QList<uint> name = inside;
        int count = 1;
        // The last space separates the count, and it must not come first: "{ }" types a space, and
        // "{  3}" types three.
        const qsizetype space = inside.lastIndexOf(uint(' '));
        if (space > 0 && space + 1 < inside.size()) {
            const QString digits = QString::fromUcs4(reinterpret_cast<const char32_t *>(inside.constData()) + space + 1, inside.size() - space - 1);
            bool ok = false;
            const int n = digits.toInt(&ok);
            // toInt also accepts a sign, hence the digit test. A count that is signed or overflows
            // int stays part of the name, which then matches no key. Zero is accepted and adds no
            // stroke.
            if (ok && n >= 0 && digits.front().isDigit()) {
                if (n > MaxRepeat)
                    fail("repeat count too large");
                count = n;
                name = inside.mid(0, space);
            }
        }

        KeyStroke stroke;
        // One code point is taken literally, so "{+}" types a plus sign; longer names are matched
        // without regard to case.
        if (name.size() == 1) {
            stroke = characterKey(name.front(), held);
        } else {
            const QString upper = QString::fromUcs4(reinterpret_cast<const char32_t *>(name.constData()), name.size()).toUpper();
            bool found = false;
            for (const NamedKey &k : NamedKeys) {
                if (upper == QLatin1String(k.name)) {
                    stroke = {k.key, held, QString::fromLatin1(k.text)};
                    found = true;
                    break;
                }
            }
            if (!found && upper.size() >= 2 && upper.front() == QLatin1Char('F')) {
                bool ok = false;
                const int f = upper.mid(1).toInt(&ok);
                // For "F5", f is 5 and the key is Qt::Key_F1 + 4. The digit test keeps out "F+5",
                // which toInt would accept.
                if (ok && f >= 1 && f <= 16 && upper.at(1).isDigit()) {
                    stroke = {Qt::Key_F1 + f - 1, held, QString()};
                    found = true;
                }
            }
            if (!found)
                fail("unknown key name");
        }
        for (int i = 0; i < count; ++i)
            m_out.push_back(stroke);
    }

    // Held as code points, not UTF-16 units, so a character outside the basic plane makes one
    // stroke.
    QList<uint> m_chars;
    qsizetype m_pos = 0;
    std::vector<KeyStroke> m_out;
};

} // namespace

std::vector<KeyStroke> parse(const QString &keyString) { return Parser(keyString).run(); }

// "a+b" becomes "a{+}b". Line breaks stay bare, and parse turns them into Enter.
QString escape(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (Signs.contains(c)) {
            out += QLatin1Char('{');
            out += c;
            out += QLatin1Char('}');
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace keys
