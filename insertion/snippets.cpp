/*
 * Builds HTML as key strings, in which "+", "^", "%", "~", brackets and braces have special
 * meanings. The fixed markup avoids those signs except for one deliberate "+", so it is joined in
 * raw. The face name and size can hold anything, so fontTagKeys passes both through keys::escape.
 * Nothing is kept between calls.
 */
#include "insertion/snippets.h"

#include "insertion/keystrokes.h"

namespace snippets {

namespace {
const QString CrLf = QStringLiteral("\r\n");
const QString Lf = QStringLiteral("\n");
} // namespace

QString headingKeys(int level)
{
    const QString n = QString::number(level);
    return QStringLiteral("<H") + n + QStringLiteral(">") + CrLf + QStringLiteral("</H") + n + QStringLiteral(">");
}

QString skeletonKeys()
{
    return QStringLiteral("<HTML>") + Lf + QStringLiteral("<HEAD>") + Lf + QStringLiteral("<TITLE></TITLE>") + Lf +
           QStringLiteral("</HEAD>") + Lf + QStringLiteral("<BODY></BODY>") + Lf + QStringLiteral("</HTML>");
}

QString sizeText(float points, const QLocale &locale)
{
    if (points < 13)
        return QStringLiteral("0");
    // 13 points give 0.5, and 14 points give 1.
    const float size = (points - 12.0f) / 2.0f;
    QLocale plain = locale;
    // With grouping left on, 2012 points would give "1,000" in an English locale instead of
    // "1000".
    plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
    return plain.toString(double(size), 'g', 7);
}

QString fontTagKeys(const FontChoice &font, const QLocale &locale)
{
    QString keys;
    if (font.bold)
        keys += QStringLiteral("<B>");
    if (font.italic)
        keys += QStringLiteral("<I>");
    if (font.strikethru)
        keys += QStringLiteral("<strike>");
    if (font.underline)
        keys += QStringLiteral("<U>");
    keys += QStringLiteral("<FONT FACE ='");
    keys += keys::escape(font.name);
    keys += QStringLiteral("' SIZE = ");
    keys += QStringLiteral("+="); // Shift with "=" types the "+"
    // A huge size is written with an exponent, as in "1e+07", whose "+" would otherwise act as
    // Shift.
    keys += keys::escape(sizeText(font.size, locale));
    keys += QStringLiteral(" >");
    keys += CrLf;
    keys += QStringLiteral("</FONT>");
    if (font.bold)
        keys += QStringLiteral("</B>");
    if (font.italic)
        keys += QStringLiteral("</I>");
    if (font.underline)
        keys += QStringLiteral("</U>");
    if (font.strikethru)
        keys += QStringLiteral("</strike>");
    return keys;
}

} // namespace snippets
