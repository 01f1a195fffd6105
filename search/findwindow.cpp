#include "search/findwindow.h"

#include "app/program.h"
#include "editor/form1.h"
#include "search/search.h"
#include "toolkit/twipscontrols.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {
constexpr int ColumnLeft = 4800, ColumnWidth = 1455, RowHeight = 375, RowStep = 450;
}

QPushButton *FindWindow::columnButton(QWidget *client, const QString &name, const QString &caption, int row)
{
    return twipscontrols::button(client, name, caption, ColumnLeft, 120 + row * RowStep, ColumnWidth, RowHeight);
}

void FindWindow::createControls(tk::FormWindow *window)
{
    using namespace twipscontrols;
    window->setWindowTitle(title());
    QWidget *client = window->client();
    const int dy = rowsOffset();

    Label1 = label(client, QStringLiteral("Find what"), 120, 165, 1095, 255);
    txtFind = textBox(client, QStringLiteral("txtFind"), 1260, 120, 3375, 315);
    Label1->setBuddy(txtFind);

    auto check = [client](const QString &name, const QString &caption, int top) {
        auto *box = new QCheckBox(caption, client);
        box->setObjectName(name);
        tk::place(box, 120, top, 2175, 255);
        return box;
    };
    chkMatchCase = check(QStringLiteral("chkMatchCase"), QStringLiteral("Match &case"), 600 + dy);
    chkWholeWord = check(QStringLiteral("chkWholeWord"), QStringLiteral("&Whole word"), 900 + dy);
    chkRegex = check(QStringLiteral("chkRegex"), QStringLiteral("Regular e&xpression"), 1200 + dy);

    fraDirection = frame(client, QStringLiteral("Direction"), 2400, 540 + dy, 2235, 735);
    optUp = new QRadioButton(QStringLiteral("&Up"), fraDirection);
    optUp->setObjectName(QStringLiteral("optUp"));
    tk::place(optUp, 120, 300, 975, 300);
    optDown = new QRadioButton(QStringLiteral("&Down"), fraDirection);
    optDown->setObjectName(QStringLiteral("optDown"));
    tk::place(optDown, 1140, 300, 975, 300);

    cmdFindNext = columnButton(client, QStringLiteral("cmdFindNext"), QStringLiteral("&Find Next"), 0);
    cmdCancel = columnButton(client, QStringLiteral("cmdCancel"), QStringLiteral("Cancel"), middleButtons() + 1);

    lblNote = label(client, QString(), 120, 1560 + dy, 6135, 255);
    lblNote->setObjectName(QStringLiteral("lblNote"));

    connect(cmdFindNext, &QPushButton::clicked, this, &FindWindow::cmdFindNext_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &FindWindow::cmdCancel_Click);

    tabOrder({txtFind, chkMatchCase, chkWholeWord, chkRegex, optUp, optDown, cmdFindNext, cmdCancel});
    // Enter, Esc and F3 reach the window from whichever control has the focus.
    window->installEventFilter(this);

    const int buttonsBottom = 120 + (middleButtons() + 2) * RowStep;
    window->setClientSize(6375, std::max(1560 + dy + 255 + 120, buttonsBottom));
    txtFind->setFocus();
}

void FindWindow::forgetControls()
{
    Label1 = nullptr;
    txtFind = nullptr;
    chkMatchCase = chkWholeWord = chkRegex = nullptr;
    fraDirection = nullptr;
    optUp = optDown = nullptr;
    cmdFindNext = cmdCancel = nullptr;
    lblNote = nullptr;
}

void FindWindow::prepare(const QString &what)
{
    const Search &s = search();
    txtFind->setText(what);
    txtFind->selectAll();
    chkMatchCase->setChecked(s.request.matchCase);
    chkWholeWord->setChecked(s.request.wholeWord);
    chkRegex->setChecked(s.request.regularExpression);
    (s.up ? optUp : optDown)->setChecked(true);
    lblNote->clear();
    txtFind->setFocus();
}

void FindWindow::takeRequest()
{
    Search &s = search();
    s.request.what = txtFind->text();
    s.request.matchCase = chkMatchCase->isChecked();
    s.request.wholeWord = chkWholeWord->isChecked();
    s.request.regularExpression = chkRegex->isChecked();
    s.up = optUp->isChecked();
}

void FindWindow::setNote(const QString &text)
{
    if (lblNote)
        lblNote->setText(text);
}

void FindWindow::cmdFindNext_Click()
{
    takeRequest();
    search().findNext(search().up);
}

void FindWindow::cmdCancel_Click()
{
    // A search going on stops first; the window stays.
    if (search().cancelSearch())
        return;
    unload();
    // Back to the editor, to go on with the text where the search left it.
    if (form1().isLoaded())
        form1().show();
}

bool FindWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || watched != window())
        return tk::Form::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        // Enter presses the button that has the focus, and is Find Next everywhere else.
        if (auto *button = qobject_cast<QPushButton *>(window()->focusWidget()))
            button->click();
        else
            cmdFindNext_Click();
        return true;
    case Qt::Key_Escape:
        cmdCancel_Click();
        return true;
    case Qt::Key_F3:
        takeRequest();
        search().findNext(key->modifiers() & Qt::ShiftModifier);
        return true;
    default:
        return false;
    }
}
