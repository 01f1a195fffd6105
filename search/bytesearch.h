// Plain-text search over the editor's bytes where they lie: the two pieces either side of
// the buffer's gap, read in place, never copied as a whole.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <vector>

namespace bytesearch {

// The text as two pieces, first then second.
struct Text
{
    const char *first = nullptr;
    qint64 firstLength = 0;
    const char *second = nullptr;
    qint64 secondLength = 0;

    qint64 length() const { return firstLength + secondLength; }
    unsigned char at(qint64 pos) const
    {
        return static_cast<unsigned char>(pos < firstLength ? first[pos] : second[pos - firstLength]);
    }
    // Appends the bytes from start to end to out.
    void append(QByteArray &out, qint64 start, qint64 end) const;
};

struct Options
{
    // Without it, letters match their other cases (simple case folding: one character for
    // one). A pattern of ASCII bytes is matched with ASCII letters folded only.
    bool matchCase = false;
    // The match has no letter, digit or '_' (of any script) right before or after it.
    bool wholeWord = false;
};

struct Match
{
    qint64 start = -1;
    qint64 end = -1;
    bool found() const { return start >= 0; }
    bool operator==(const Match &) const = default;
};

// A pattern made ready for searching.
class Pattern
{
public:
    Pattern(const QByteArray &bytes, const Options &options);
    qint64 size() const { return m_bytes.size(); }

private:
    friend Match forward(const Text &, const Pattern &, qint64, qint64);
    friend Match backward(const Text &, const Pattern &, qint64, qint64);
    qint64 matchFoldedAt(const Text &text, qint64 pos, qint64 to) const;
    Match rawForward(const Text &text, qint64 from, qint64 to) const;

    QByteArray m_bytes;
    // ASCII letters in lower case, for the quick scan.
    QByteArray m_asciiFolded;
    // For a pattern beyond ASCII matched in any case: its characters case-folded, and
    // the bytes that can start a match (the first bytes of every case of its first letter).
    std::vector<char32_t> m_folded;
    std::array<bool, 256> m_leads{};
    Options m_options;
    bool m_unicodeCase = false;
};

// The first match with from <= start and end <= to.
Match forward(const Text &text, const Pattern &pattern, qint64 from, qint64 to);
// The last match with from <= start and end <= to.
Match backward(const Text &text, const Pattern &pattern, qint64 from, qint64 to);

// Whether a word character (letter, digit, mark, '_') ends right before pos, or starts at pos.
bool wordBefore(const Text &text, qint64 pos);
bool wordAt(const Text &text, qint64 pos);

} // namespace bytesearch
