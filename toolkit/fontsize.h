// Font sizes as the font dialog's size box takes and shows them.
#pragma once

#include <QLocale>
#include <QString>

namespace fontsize {

// The largest size Qt's font dialog offers.
constexpr double Largest = 512;

// A size typed into the size box: up to three digits, then "." or "," and up to two
// decimals, at most Largest; either sign in any locale, as a size never has a thousands
// separator for the other to be mistaken for. With partial, a text that may still be on
// its way to one (empty, ",5") passes too, and sets no size unless it is one already.
bool parse(const QString &text, double *size, bool partial);
// A size as the size box shows it, with the locale's decimal sign.
QString text(double size, const QLocale &locale);

} // namespace fontsize
