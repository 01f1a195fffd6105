#include "wizards/wizardcontrols.h"

#include "app/toolkit.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace wizardcontrols {

QGroupBox *frame(QWidget *parent, const QString &caption, int l, int t, int w, int h)
{
    auto *box = new QGroupBox(caption, parent);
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

} // namespace wizardcontrols
