/*
 * Builds the look-up tables of a byte encoding by putting each single byte, and each pair after a
 * lead byte, through an ICU or iconv converter and keeping what converts back to the same bytes.
 * build chooses the converter by the name's prefix, fills the tables and then hands the converter
 * over to the finished table. Sequences of three or four bytes are not stored: readLong and
 * writeLong put them to that converter on every call. A converter keeps state between calls, so
 * each probe resets it before use.
 */
#include "document/charactertables.h"

#include "document/rawbytes.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstring>
#include <iconv.h>

namespace textencoding {

namespace {

using uchar = unsigned char;

// Incomplete is what makes build mark a byte as Lead or a pair as Longer. IconvProbe never returns
// it, so a table built from iconv holds single bytes only.
enum class Outcome { Character, Incomplete, Invalid };

// One sequence through a converter: ICU's or, for an encoding ICU's data lacks, iconv's.
struct Probe
{
    // Virtual because probes are owned through unique_ptr<Probe>; without it the converters would
    // not be closed.
    virtual ~Probe() = default;
    // The one character that exactly these bytes are, or Incomplete where they are the
    // beginning of one.
    virtual Outcome read(const uchar *p, int n, char32_t *c) = 0;
    // The bytes the converter writes for c; 0 where it has none.
    virtual int write(char32_t c, char *out, int room) = 0;
};

struct IcuProbe : Probe
{
    UConverter *converter = nullptr;
    ~IcuProbe() override
    {
        if (converter)
            ucnv_close(converter);
    }
    bool open(const char *name)
    {
        UErrorCode error = U_ZERO_ERROR;
        converter = ucnv_open(name, &error);
        if (U_FAILURE(error) || !converter)
            return false;
        // Errors stop the conversion instead of putting a substitute in.
        ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
        // Both callback calls share error: an ICU function does nothing when it is handed a
        // failure, so the one check at the end covers the two.
        ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
        // Only the mappings that go both ways.
        ucnv_setFallback(converter, false);
        return U_SUCCESS(error);
    }
    Outcome read(const uchar *p, int n, char32_t *c) override
    {
        // Drops the half sequence an earlier Incomplete read left in the converter, which would
        // otherwise count as the start of these bytes.
        ucnv_resetToUnicode(converter);
        UChar out[8];
        UChar *target = out;
        const char *source = reinterpret_cast<const char *>(p);
        const char *end = source + n;
        UErrorCode error = U_ZERO_ERROR;
        // flush is false, so a sequence that breaks off is held without an error. All bytes taken
        // and nothing written then means Incomplete; with flush true it would be an error and no
        // lead byte would be found.
        ucnv_toUnicode(converter, &target, out + 8, &source, end, nullptr, false, &error);
        if (U_FAILURE(error))
            return Outcome::Invalid;
        if (target == out)
            return source == end ? Outcome::Incomplete : Outcome::Invalid;
        if (source != end)
            return Outcome::Invalid;
        char32_t value = out[0];
        int units = 1;
        // A character above FFFF arrives as two UTF-16 units: D840 DC00 becomes 20000.
        if (U16_IS_LEAD(out[0]) && target - out >= 2 && U16_IS_TRAIL(out[1])) {
            value = U16_GET_SUPPLEMENTARY(out[0], out[1]);
            units = 2;
        }
        // One sequence read as two characters goes no way back that a table holds.
        if (target - out != units || U16_IS_SURROGATE(value))
            return Outcome::Invalid;
        *c = value;
        return Outcome::Character;
    }
    int write(char32_t c, char *out, int room) override
    {
        ucnv_resetFromUnicode(converter);
        UChar units[2];
        int n = 0;
        if (c > 0xFFFF) {
            units[n++] = U16_LEAD(c);
            units[n++] = U16_TRAIL(c);
        } else {
            units[n++] = UChar(c);
        }
        const UChar *source = units;
        char *target = out;
        UErrorCode error = U_ZERO_ERROR;
        ucnv_fromUnicode(converter, &target, out + room, &source, units + n, nullptr, true, &error);
        // Too little room in out is a failure too, so a result cut short is never returned as a
        // length.
        if (U_FAILURE(error) || source != units + n)
            return 0;
        return int(target - out);
    }
};

// glibc's iconv, for single-byte encodings only.
struct IconvProbe : Probe
{
    // iconv_open returns -1 on failure, so the destructor closes just what was opened, even when
    // only one of the two directions exists.
    iconv_t in = iconv_t(-1), out = iconv_t(-1);
    ~IconvProbe() override
    {
        if (in != iconv_t(-1))
            iconv_close(in);
        if (out != iconv_t(-1))
            iconv_close(out);
    }
    // The byte order is named so that iconv writes no byte order mark, which would count as a
    // second character in read.
    bool open(const char *name)
    {
        in = iconv_open("UTF-32LE", name);
        out = iconv_open(name, "UTF-32LE");
        return in != iconv_t(-1) && out != iconv_t(-1);
    }
    Outcome read(const uchar *p, int n, char32_t *c) override
    {
        iconv(in, nullptr, nullptr, nullptr, nullptr);
        char bytes[4];
        // iconv wants a pointer to non-const bytes, hence the copy. n must be at most 4.
        std::memcpy(bytes, p, size_t(n));
        char *source = bytes;
        size_t sourceLeft = size_t(n);
        uchar result[8];
        char *target = reinterpret_cast<char *>(result);
        size_t targetLeft = sizeof result;
        // Four of the eight bytes left over means exactly one UTF-32 character came out; two would
        // leave none.
        if (iconv(in, &source, &sourceLeft, &target, &targetLeft) == size_t(-1) || sourceLeft != 0 ||
            targetLeft != 4)
            return Outcome::Invalid;
        *c = char32_t(result[0]) | char32_t(result[1]) << 8 | char32_t(result[2]) << 16 | char32_t(result[3]) << 24;
        return Outcome::Character;
    }
    int write(char32_t c, char *out, int room) override
    {
        // The parameter out hides the member of that name, hence this->out.
        iconv(this->out, nullptr, nullptr, nullptr, nullptr);
        char units[4] = {char(c & 0xFF), char((c >> 8) & 0xFF), char((c >> 16) & 0xFF), char(c >> 24)};
        char *source = units;
        size_t sourceLeft = 4;
        char *target = out;
        size_t targetLeft = size_t(room);
        if (iconv(this->out, &source, &sourceLeft, &target, &targetLeft) == size_t(-1) || sourceLeft != 0)
            return 0;
        return int(size_t(room) - targetLeft);
    }
};

// Puts the length in the top byte and the bytes below it: 82 A0 becomes 020082A0. Three bytes at
// most fit; build passes one or two. As the length is never 0, even byte 00 packs to a nonzero
// value (01000000), which leaves 0 free to mean none.
quint32 pack(const char *bytes, int n)
{
    quint32 v = quint32(n) << 24;
    for (int i = 0; i < n; ++i)
        v |= quint32(uchar(bytes[i])) << (8 * (n - 1 - i));
    return v;
}

} // namespace

struct CharacterTable::Converter
{
    std::unique_ptr<Probe> probe;
};

// Defaulted here, where Converter is complete, as the unique_ptr to it needs that to delete it.
CharacterTable::~CharacterTable() = default;

std::shared_ptr<const CharacterTable> CharacterTable::build(const char *name)
{
    std::unique_ptr<Probe> probe;
    if (std::strncmp(name, "iconv:", 6) == 0) {
        auto p = std::make_unique<IconvProbe>();
        if (!p->open(name + 6))
            return nullptr;
        probe = std::move(p);
    } else {
        auto p = std::make_unique<IcuProbe>();
        if (!p->open(name))
            return nullptr;
        probe = std::move(p);
    }
    std::shared_ptr<CharacterTable> table(new CharacterTable);
    table->m_bmp.assign(0x10000, 0);
    // Where two sequences read as the same character, only the one the converter writes back
    // passes, so keep never has two spellings competing for one entry.
    const auto roundTrips = [&](char32_t c, const uchar *bytes, int n) {
        char back[8];
        return !isRawByte(c) && probe->write(c, back, sizeof back) == n && std::memcmp(back, bytes, size_t(n)) == 0;
    };
    const auto keep = [&](char32_t c, const uchar *bytes, int n) {
        const quint32 packed = pack(reinterpret_cast<const char *>(bytes), n);
        if (c <= 0xFFFF)
            table->m_bmp[c] = packed;
        else
            table->m_astral.insert(c, packed);
    };
    for (int b = 0; b < 256; ++b) {
        const uchar byte = uchar(b);
        char32_t c = 0;
        switch (probe->read(&byte, 1, &c)) {
        case Outcome::Character:
            if (roundTrips(c, &byte, 1)) {
                table->m_kind[b] = Single;
                table->m_single[b] = c;
                keep(c, &byte, 1);
            } else {
                table->m_kind[b] = Invalid;
            }
            break;
        case Outcome::Incomplete:
            table->m_kind[b] = Lead;
            break;
        case Outcome::Invalid:
            table->m_kind[b] = Invalid;
            break;
        }
    }
    // A second pass over the bytes, once their kinds are known. Each lead byte gets its own block
    // of 256 entries: the first starts at 0, the second at 256, and a pair's entry is that start
    // plus its second byte.
    for (int b = 0; b < 256; ++b) {
        if (table->m_kind[b] != Lead)
            continue;
        table->m_longest = std::max(table->m_longest, 2);
        table->m_pairIndex[b] = int(table->m_pairs.size());
        table->m_pairs.resize(table->m_pairs.size() + 256, None);
        for (int t = 0; t < 256; ++t) {
            const uchar pair[2] = {uchar(b), uchar(t)};
            char32_t c = 0;
            // Taken after the resize, which may move the vector; nothing grows it while the
            // reference is in use.
            char32_t &entry = table->m_pairs[size_t(table->m_pairIndex[b] + t)];
            switch (probe->read(pair, 2, &c)) {
            case Outcome::Character:
                if (roundTrips(c, pair, 2)) {
                    entry = c;
                    keep(c, pair, 2);
                }
                break;
            case Outcome::Incomplete:
                entry = Longer;
                table->m_hasLonger = true;
                // The pair is not followed further, so this is an upper bound: the most bytes
                // readLong tries.
                table->m_longest = 4;
                break;
            case Outcome::Invalid:
                break;
            }
        }
    }
    // ICU's tables from IBM's swap three control codes (1A, 1C and 7F); pages and
    // browsers mean the ASCII controls by them, as every other table has them.
    for (int b = 0; b < 0x80; ++b) {
        const char32_t c = table->m_single[b];
        const bool control = b < 0x20 || b == 0x7F;
        if (control && table->m_kind[b] == Single && c != char32_t(b) && (c < 0x20 || c == 0x7F)) {
            table->m_single[b] = char32_t(b);
            const uchar byte = uchar(b);
            // Writing is corrected along with reading. Entries still pointing at the swapped byte
            // are overwritten when their own byte's turn comes.
            keep(char32_t(b), &byte, 1);
        }
    }
    // Checked after the controls are put right, since a swapped one would fail the test.
    bool ascii = true;
    for (int b = 0; b < 0x80; ++b)
        ascii = ascii && table->m_kind[b] == Single && table->m_single[b] == char32_t(b);
    table->m_asciiCompatible = ascii;
    table->m_converter = std::make_unique<Converter>();
    // Moved only now, because roundTrips uses probe by reference in the loops above.
    table->m_converter->probe = std::move(probe);
    return table;
}

// Called once the first two bytes are known to begin a longer sequence, so it starts at three.
// Where the bytes run out first, the result is None with length 1.
CharacterTable::Read CharacterTable::readLong(const unsigned char *p, qint64 available) const
{
    Probe &probe = *m_converter->probe;
    for (int n = 3; n <= 4 && n <= available; ++n) {
        char32_t c = 0;
        const Outcome outcome = probe.read(p, n, &c);
        if (outcome == Outcome::Incomplete)
            continue;
        if (outcome == Outcome::Invalid || isRawByte(c))
            return {};
        char back[8];
        if (probe.write(c, back, sizeof back) != n || std::memcmp(back, p, size_t(n)) != 0)
            return {};
        return {c, n};
    }
    return {};
}

// Takes what the inline write did not settle: characters above FFFF, and those below with no
// entry, as stored lengths of 1 and 2 are handled there.
int CharacterTable::writeOther(char32_t c, char *out) const
{
    quint32 packed = 0;
    if (c <= 0xFFFF)
        packed = m_bmp[c];
    else
        packed = m_astral.value(c, 0);
    // Without longer sequences the tables are complete, and the converter need not be asked.
    if (packed == 0)
        return m_hasLonger ? writeLong(c, out) : 0;
    const int n = int(packed >> 24);
    for (int i = 0; i < n; ++i)
        out[i] = char((packed >> (8 * (n - 1 - i))) & 0xFF);
    return n;
}

int CharacterTable::writeLong(char32_t c, char *out) const
{
    // A surrogate is no character, and a value above 10FFFF has no UTF-16 form for the probe to
    // build.
    if (isRawByte(c) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return 0;
    char bytes[8];
    const int n = m_converter->probe->write(c, bytes, sizeof bytes);
    // Anything shorter would be in the table already.
    if (n < 3 || n > 4)
        return 0;
    std::memcpy(out, bytes, size_t(n));
    return n;
}

} // namespace textencoding
