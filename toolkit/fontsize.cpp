// Font sizes as the font dialog's size box takes and shows them.
#include "toolkit/fontsize.h"

namespace fontsize {

bool parse(const QString &text, double *size, bool partial)
{
    // Up to three digits, then a decimal sign and up to two ("16." is 16); a partial text
    // may have no digits yet.
    qsizetype i = 0;
    int whole = 0;
    int decimals = 0;
    bool sign = false;
    double value = 0;
    double scale = 1;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('.') || c == QLatin1Char(',')) {
            if (sign)
                return false;
            sign = true;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        const int digit = c.unicode() - '0';
        if (sign) {
            if (++decimals > 2)
                return false;
            scale /= 10;
            value += digit * scale;
        } else {
            if (++whole > 3)
                return false;
            value = value * 10 + digit;
        }
    }
    if (value > Largest)
        return false;
    if (!partial && whole == 0)
        return false;
    if (size)
        *size = value;
    return true;
}

QString text(double size, const QLocale &locale)
{
    QLocale plain = locale;
    plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
    return plain.toString(size, 'g', 6);
}

} // namespace fontsize
