/*
 * Puts a second field and two buttons into the search window it extends, and hands the replacement
 * over along with the search. Each override runs the FindWindow version first and then adds its
 * own part. A click goes through takeRequest, which copies the replacement text into m_last,
 * before its signal goes out, so a listener finds the request up to date.
 */
#include "search/replacewindow.h"

#include "toolkit/twipscontrols.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

void ReplaceWindow::createControls(tk::FormWindow *window)
{
    using namespace twipscontrols;
    // The base comes first: the tab order set at the end needs its cboFind and cmdFindNext.
    FindWindow::createControls(window);
    QWidget *client = window->client();

    Label2 = label(client, QStringLiteral("Re&place with"), 120, 585, 1095, 255);
    cboReplace = historyBox(client, QStringLiteral("cboReplace"), 540);
    txtReplace = cboReplace->lineEdit();
    txtReplace->setObjectName(QStringLiteral("txtReplace"));
    Label2->setBuddy(cboReplace);
    cmdReplace = columnButton(client, QStringLiteral("cmdReplace"), QStringLiteral("&Replace"), 1);
    cmdReplaceAll = columnButton(client, QStringLiteral("cmdReplaceAll"), QStringLiteral("Replace &All"), 2);

    connect(cmdReplace, &QPushButton::clicked, this, &ReplaceWindow::cmdReplace_Click);
    connect(cmdReplaceAll, &QPushButton::clicked, this, &ReplaceWindow::cmdReplaceAll_Click);

    QWidget::setTabOrder(cboFind, cboReplace);
    QWidget::setTabOrder(cmdFindNext, cmdReplace);
    QWidget::setTabOrder(cmdReplace, cmdReplaceAll);
}

void ReplaceWindow::forgetControls()
{
    FindWindow::forgetControls();
    Label2 = nullptr;
    cboReplace = nullptr;
    txtReplace = nullptr;
    cmdReplace = cmdReplaceAll = nullptr;
}

void ReplaceWindow::fillHistory()
{
    // The earlier value is put back, not plain false, so a caller that has set m_filling already
    // still has it set afterwards.
    const bool filling = m_filling;
    m_filling = true;
    FindWindow::fillHistory();
    fill(cboReplace, m_last.replaceHistory);
    m_filling = filling;
}

void ReplaceWindow::prepare(const QString &what, bool selectionOffered)
{
    FindWindow::prepare(what, selectionOffered);
    m_filling = true;
    txtReplace->setText(m_last.replaceWith);
    m_filling = false;
}

void ReplaceWindow::takeRequest()
{
    FindWindow::takeRequest();
    m_last.replaceWith = txtReplace->text();
}

void ReplaceWindow::cmdReplace_Click()
{
    takeRequest();
    Q_EMIT replaceWanted();
}

void ReplaceWindow::cmdReplaceAll_Click()
{
    takeRequest();
    Q_EMIT replaceAllWanted();
}
