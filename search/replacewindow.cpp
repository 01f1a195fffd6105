#include "search/replacewindow.h"

#include "app/program.h"
#include "search/search.h"
#include "toolkit/twipscontrols.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

void ReplaceWindow::createControls(tk::FormWindow *window)
{
    using namespace twipscontrols;
    FindWindow::createControls(window);
    QWidget *client = window->client();

    Label2 = label(client, QStringLiteral("Replace with"), 120, 585, 1095, 255);
    txtReplace = textBox(client, QStringLiteral("txtReplace"), 1260, 540, 3375, 315);
    Label2->setBuddy(txtReplace);
    cmdReplace = columnButton(client, QStringLiteral("cmdReplace"), QStringLiteral("&Replace"), 1);
    cmdReplaceAll = columnButton(client, QStringLiteral("cmdReplaceAll"), QStringLiteral("Replace &All"), 2);

    connect(cmdReplace, &QPushButton::clicked, this, &ReplaceWindow::cmdReplace_Click);
    connect(cmdReplaceAll, &QPushButton::clicked, this, &ReplaceWindow::cmdReplaceAll_Click);

    QWidget::setTabOrder(txtFind, txtReplace);
    QWidget::setTabOrder(cmdFindNext, cmdReplace);
    QWidget::setTabOrder(cmdReplace, cmdReplaceAll);
}

void ReplaceWindow::forgetControls()
{
    FindWindow::forgetControls();
    Label2 = nullptr;
    txtReplace = nullptr;
    cmdReplace = cmdReplaceAll = nullptr;
}

void ReplaceWindow::prepare(const QString &what)
{
    FindWindow::prepare(what);
    txtReplace->setText(search().replaceWith);
}

void ReplaceWindow::takeRequest()
{
    FindWindow::takeRequest();
    search().replaceWith = txtReplace->text();
}

void ReplaceWindow::cmdReplace_Click()
{
    takeRequest();
    search().replace();
}

void ReplaceWindow::cmdReplaceAll_Click()
{
    takeRequest();
    search().replaceAll();
}
