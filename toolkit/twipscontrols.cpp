#include "toolkit/twipscontrols.h"

#include "toolkit/toolkit.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <limits>

namespace twipscontrols {

QGroupBox *frame(QWidget *parent, const QString &caption, int l, int t, int w, int h)
{
    auto *box = new QGroupBox(caption, parent);
    // The caption sits on the frame's top line, so controls placed from the frame's
    // corner fall inside it as designed.
    box->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
    tk::place(box, l, t, w, h);
    return box;
}

QLabel *label(QWidget *parent, const QString &text, int l, int t, int w, int h)
{
    auto *lab = new QLabel(text, parent);
    lab->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    tk::place(lab, l, t, w, h);
    return lab;
}

QLineEdit *textBox(QWidget *parent, const QString &name, int l, int t, int w, int h)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // No cut at 32,767 characters: a long pasted text is kept whole.
    edit->setMaxLength(std::numeric_limits<int>::max());
    tk::place(edit, l, t, w, h);
    return edit;
}

QPushButton *button(QWidget *parent, const QString &name, const QString &caption, int l, int t, int w, int h)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setDefault(false);
    tk::place(b, l, t, w, h);
    tk::fitCaption(b);
    return b;
}

void tabOrder(std::initializer_list<QWidget *> chain)
{
    QWidget *previous = nullptr;
    for (QWidget *w : chain) {
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

} // namespace twipscontrols
