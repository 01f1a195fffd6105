// The ready-made HTML that the Format and Insert commands type.
#pragma once

#include <QLocale>
#include <QString>

namespace snippets {

// "<Hn>" CR LF "</Hn>" for level 1 to 6.
QString headingKeys(int level);

// The empty document skeleton, six pieces joined by LF.
QString skeletonKeys();

struct FontChoice
{
    QString name;
    float size = 0;
    bool bold = false;
    bool italic = false;
    bool strikethru = false;
    bool underline = false;
};

// The FONT tag's size: "0" below 13 points, otherwise (size - 12) / 2 in single precision,
// written as the locale writes numbers, with at most seven significant digits.
QString sizeText(float points, const QLocale &locale);

// The FONT element wrapped in the chosen style elements, as a key string; the face name
// is escaped so it is typed as it stands.
QString fontTagKeys(const FontChoice &font, const QLocale &locale);

} // namespace snippets
