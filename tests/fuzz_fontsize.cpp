// libFuzzer target for the font dialog's size box: any text is read without a fault, a size
// it takes can be typed a character at a time (each step passes as on its way), stays in
// range, and reads back the same from the way the box shows it in either locale.
#include "toolkit/fontsize.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    double points = -1;
    const bool whole = fontsize::parse(input, &points, false);
    const bool partial = fontsize::parse(input, nullptr, true);
    if (whole && !partial)
        std::abort();
    if (!whole)
        return 0;
    if (!(points >= 0 && points <= fontsize::Largest))
        std::abort();
    for (qsizetype n = 0; n <= input.size(); ++n)
        if (!fontsize::parse(input.left(n), nullptr, true))
            std::abort();
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        double again = -1;
        if (!fontsize::parse(fontsize::text(points, locale), &again, false) || std::fabs(again - points) > 1e-9)
            std::abort();
    }
    return 0;
}
