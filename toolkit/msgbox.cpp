#include "toolkit/msgbox.h"

#include "toolkit/windowbound.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tk {

int MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon, const QString &title)
{
    WindowBound<QMessageBox> box(new QMessageBox(icon == vbQuestion ? QMessageBox::Question : QMessageBox::Information,
                                                 title, text, QMessageBox::NoButton, QApplication::activeWindow()));
    box->setObjectName(QStringLiteral("MsgBox"));
    struct Choice { QMessageBox::StandardButton button; int answer; };
    QList<Choice> choices;
    switch (buttons) {
    case vbYesNoCancel:
        choices = {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}, {QMessageBox::Cancel, vbCancel}};
        break;
    case vbYesNo:
        choices = {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}};
        break;
    case vbOKCancel:
        choices = {{QMessageBox::Ok, vbOK}, {QMessageBox::Cancel, vbCancel}};
        break;
    case vbOKOnly:
        choices = {{QMessageBox::Ok, vbOK}};
        break;
    }
    for (const Choice &c : choices)
        box->addButton(c.button);
    box->setDefaultButton(choices.first().button);
    if (choices.last().answer == vbCancel) {
        box->setEscapeButton(choices.last().button);
    } else {
        // Qt would take the No button as the escape button, so Esc and the close button
        // would answer No, which may throw text away. A hidden button takes their place:
        // they answer nothing, and the box says Cancel.
        QPushButton *noAnswer = box->addButton(QMessageBox::Cancel);
        noAnswer->hide();
        box->setEscapeButton(noAnswer);
    }
    box->exec();
    // Gone with its window: no answer.
    if (!box.get())
        return vbCancel;
    const QAbstractButton *clicked = box->clickedButton();
    for (const Choice &c : choices) {
        if (clicked == box->button(c.button))
            return c.answer;
    }
    return vbCancel;
}

} // namespace tk

namespace tk {

void ErrorBox(const QString &text, const QString &title)
{
    WindowBound<QMessageBox> box(
        new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, QApplication::activeWindow()));
    box->setObjectName(QStringLiteral("ErrorBox"));
    box->exec();
}

void InfoBox(const QString &text, const QString &title)
{
    WindowBound<QMessageBox> box(
        new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, QApplication::activeWindow()));
    box->setObjectName(QStringLiteral("InfoBox"));
    box->exec();
}

} // namespace tk
