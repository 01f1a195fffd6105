// Building blocks for the program's small windows: buttons, labels, fields and frames placed in twips.
#pragma once

#include <QWidget>
#include <initializer_list>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace twipscontrols {

QGroupBox *frame(QWidget *parent, const QString &caption, int l, int t, int w, int h);
QLabel *label(QWidget *parent, const QString &text, int l, int t, int w, int h);
QLineEdit *textBox(QWidget *parent, const QString &name, int l, int t, int w, int h);
// A push button that Enter does not press unless it has the focus.
QPushButton *button(QWidget *parent, const QString &name, const QString &caption, int l, int t, int w, int h);
void tabOrder(std::initializer_list<QWidget *> chain);

} // namespace twipscontrols
