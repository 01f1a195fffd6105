// libFuzzer target for the key-string parser: it never crashes on any input, and escaped
// text parses back to exactly that text.
#include "insertion/keystrokes.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        keys::parse(input);
    } catch (const keys::KeyStringError &) {
    }

    // Line breaks are the one thing escaping keeps as keys; leave them out of the check.
    QString plain = input;
    plain.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    QString typed;
    for (const keys::KeyStroke &k : keys::parse(keys::escape(plain)))
        typed += k.text;
    if (typed != plain)
        std::abort();
    return 0;
}
