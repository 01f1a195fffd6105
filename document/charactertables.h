// The character tables of the byte encodings (single-byte pages, GBK, Big5, EUC-JP,
// Shift_JIS, EUC-KR): taken at first use from ICU's converters, so that reading and writing
// a page is a table look-up per character rather than a call into a converter.
#pragma once

#include <QHash>

#include <memory>
#include <vector>

namespace textencoding {

// A table holds only what goes both ways: a byte sequence is a character of the page only
// where the converter writes that character back as the same bytes. Every other sequence
// (unassigned, invalid, or one of two spellings of a character) is no character here, and
// Open keeps its bytes as they are.
class CharacterTable
{
public:
    // For a converter name of ICU's ("ibm-943_P15A-2003"), or of glibc's iconv where ICU's
    // data lacks the encoding ("iconv:ISO-8859-16"). Null where neither has it.
    static std::shared_ptr<const CharacterTable> build(const char *converter);
    ~CharacterTable();

    static constexpr char32_t None = 0xFFFFFFFF;
    // The result of reading the bytes at p, of which available are there.
    struct Read
    {
        char32_t character = None; // None: the first byte is no character's
        int length = 1;             // bytes the character takes
    };
    Read read(const unsigned char *p, qint64 available) const
    {
        const unsigned char b = p[0];
        if (m_kind[b] == Single)
            return {m_single[b], 1};
        if (m_kind[b] == Invalid || available < 2)
            return {};
        const char32_t c = m_pairs[size_t(m_pairIndex[b] + p[1])];
        if (c == Longer)
            return readLong(p, available);
        if (c == None)
            return {};
        return {c, 2};
    }

    // The bytes of a character, into out (room for 4); 0 where the encoding has none.
    int write(char32_t c, char *out) const
    {
        if (c <= 0xFFFF) {
            const quint32 packed = m_bmp[c];
            if (packed >> 24 == 1) {
                out[0] = char(packed & 0xFF);
                return 1;
            }
            if (packed >> 24 == 2) {
                out[0] = char((packed >> 8) & 0xFF);
                out[1] = char(packed & 0xFF);
                return 2;
            }
        }
        return writeOther(c, out);
    }

    // Bytes 00 to 7F are the ASCII characters both ways, and never part of another
    // character's bytes but where a byte of 80 or above comes first.
    bool asciiCompatible() const { return m_asciiCompatible; }
    // The longest byte sequence of one character.
    int longest() const { return m_longest; }

private:
    CharacterTable() = default;
    // Sequences of more than two bytes, and characters written as more than two, are
    // asked of the converter itself: they are rare (JIS X 0212 in EUC-JP, gb18030's
    // four-byte forms).
    Read readLong(const unsigned char *p, qint64 available) const;
    int writeOther(char32_t c, char *out) const;
    int writeLong(char32_t c, char *out) const;

    enum Kind : unsigned char { Single, Lead, Invalid };
    Kind m_kind[256]{};
    char32_t m_single[256]{};
    // For each lead byte, 256 entries from its first index: the character of the pair,
    // None, or Longer where the pair begins a longer sequence.
    static constexpr char32_t Longer = 0xFFFFFFFE;
    int m_pairIndex[256]{};
    std::vector<char32_t> m_pairs;
    // The bytes of each character of the Basic Multilingual Plane, packed: the length in
    // the top byte, the bytes below it from the most significant one; 0 for none.
    std::vector<quint32> m_bmp;
    QHash<char32_t, quint32> m_astral;
    bool m_asciiCompatible = false;
    bool m_hasLonger = false;
    int m_longest = 1;
    struct Converter;
    std::unique_ptr<Converter> m_converter;
};

} // namespace textencoding
