/*
 * Builds the search controls and keeps them and the shared last search in step. A change by the
 * user goes through edited(), which copies the controls into m_last before it raises a signal, so
 * a listener can read the search from there. Changes by the program are made with m_filling set,
 * which keeps edited() quiet. Keys arrive through one event filter, put on the window for Enter,
 * Esc and F3 and on the options for their access keys. The virtual row offset, title and button
 * count let a subclass fit its own rows into the same layout.
 */
#include "search/findwindow.h"

#include "toolkit/twipscontrols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <limits>

namespace {
constexpr int ColumnLeft = 4800, ColumnWidth = 1455, RowHeight = 375, RowStep = 450;
}

FindWindow::FindWindow(LastSearch &last)
    : m_last(last)
{
}

QPushButton *FindWindow::columnButton(QWidget *client, const QString &name, const QString &caption, int row)
{
    // Row 1 starts at 120 + 450 = 570; a height of 375 leaves 75 between neighbouring buttons.
    return twipscontrols::button(client, name, caption, ColumnLeft, 120 + row * RowStep, ColumnWidth, RowHeight);
}

QComboBox *FindWindow::historyBox(QWidget *client, const QString &name, int top)
{
    auto *box = new QComboBox(client);
    box->setObjectName(name);
    // Must come before the calls on lineEdit() below: a box that is not editable has none.
    box->setEditable(true);
    // The list is the run's searches, kept by the program, not whatever Enter was pressed on.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMaxVisibleItems(LastSearch::HistoryLength);
    // A line edit stops at 32767 characters by default, which would cut a longer search short.
    box->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    tk::place(box, 1260, top, 3375, 315);
    return box;
}

void FindWindow::fill(QComboBox *box, const QStringList &texts)
{
    // Clearing an editable box empties its field, and adding items to an empty box makes the first
    // one current, so the text, cursor and selection are saved here and put back at the end. The
    // field still reports changes on the way, so callers set m_filling around this.
    QLineEdit *edit = box->lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selStart = edit->selectionStart();
    const int selLength = edit->selectionLength();
    box->clear();
    box->addItems(texts);
    box->setCurrentIndex(-1);
    edit->setText(text);
    // selectionStart() is -1 when nothing is selected; then only the cursor needs restoring.
    if (selStart >= 0)
        edit->setSelection(selStart, selLength);
    else
        edit->setCursorPosition(cursor);
}

void FindWindow::createControls(tk::FormWindow *window)
{
    using namespace twipscontrols;
    window->setWindowTitle(title());
    QWidget *client = window->client();
    const int dy = rowsOffset();

    Label1 = label(client, QStringLiteral("Fi&nd what"), 120, 165, 1095, 255);
    cboFind = historyBox(client, QStringLiteral("cboFind"), 120);
    txtFind = cboFind->lineEdit();
    txtFind->setObjectName(QStringLiteral("txtFind"));
    Label1->setBuddy(cboFind);

    auto check = [client](const QString &name, const QString &caption, int top) {
        auto *box = new QCheckBox(caption, client);
        box->setObjectName(name);
        tk::place(box, 120, top, 2175, 255);
        return box;
    };
    chkMatchCase = check(QStringLiteral("chkMatchCase"), QStringLiteral("Match &case"), 600 + dy);
    chkWholeWord = check(QStringLiteral("chkWholeWord"), QStringLiteral("&Whole word"), 900 + dy);
    chkRegex = check(QStringLiteral("chkRegex"), QStringLiteral("Regular e&xpression"), 1200 + dy);
    chkInSelection = check(QStringLiteral("chkInSelection"), QStringLiteral("In se&lection"), 1500 + dy);

    fraDirection = frame(client, QStringLiteral("Direction"), 2400, 540 + dy, 2235, 735);
    optUp = new QRadioButton(QStringLiteral("&Up"), fraDirection);
    optUp->setObjectName(QStringLiteral("optUp"));
    tk::place(optUp, 120, 300, 975, 300);
    optDown = new QRadioButton(QStringLiteral("&Down"), fraDirection);
    optDown->setObjectName(QStringLiteral("optDown"));
    tk::place(optDown, 1140, 300, 975, 300);

    cmdFindNext = columnButton(client, QStringLiteral("cmdFindNext"), QStringLiteral("&Find Next"), 0);
    // Cancel takes the row below the middle buttons: row 1 here, where there are none.
    cmdCancel = columnButton(client, QStringLiteral("cmdCancel"), QStringLiteral("Canc&el"), middleButtons() + 1);

    lblCount = label(client, QString(), 2400, 1500 + dy, 2235, 255);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    lblNote = label(client, QString(), 120, 1830 + dy, 6135, 255);
    lblNote->setObjectName(QStringLiteral("lblNote"));

    connect(cmdFindNext, &QPushButton::clicked, this, &FindWindow::cmdFindNext_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &FindWindow::cmdCancel_Click);
    // Every change of the search finds again as it stands: the text as it is typed or
    // picked from the list, and each option.
    connect(txtFind, &QLineEdit::textChanged, this, &FindWindow::edited);
    for (QAbstractButton *option : {static_cast<QAbstractButton *>(chkMatchCase), static_cast<QAbstractButton *>(chkWholeWord),
                                    static_cast<QAbstractButton *>(chkRegex), static_cast<QAbstractButton *>(chkInSelection)})
        connect(option, &QAbstractButton::toggled, this, &FindWindow::edited);
    // One of the two turns on as the other turns off: one search for the pair.
    connect(optUp, &QRadioButton::toggled, this, &FindWindow::edited);
    for (QObject *option : {static_cast<QObject *>(chkMatchCase), static_cast<QObject *>(chkWholeWord),
                            static_cast<QObject *>(chkRegex), static_cast<QObject *>(chkInSelection),
                            static_cast<QObject *>(optUp), static_cast<QObject *>(optDown)})
        option->installEventFilter(this);

    tabOrder({cboFind, chkMatchCase, chkWholeWord, chkRegex, chkInSelection, optUp, optDown, cmdFindNext, cmdCancel});
    // Enter, Esc and F3 reach the window from whichever control has the focus.
    window->installEventFilter(this);

    // The taller of the two columns sets the height. With no offset and no middle buttons the
    // right one ends at 120 + 2 * 450 = 1020 and the left one at 1830 + 255 + 120 = 2205, so 2205
    // is used.
    const int buttonsBottom = 120 + (middleButtons() + 2) * RowStep;
    window->setClientSize(6375, std::max(1830 + dy + 255 + 120, buttonsBottom));
    cboFind->setFocus();
}

// The null pointers are what setNote() and setCount() test, so both may be called while there is
// no window. The other methods that use the controls need them to exist.
void FindWindow::forgetControls()
{
    Label1 = nullptr;
    cboFind = nullptr;
    txtFind = nullptr;
    chkMatchCase = chkWholeWord = chkRegex = chkInSelection = nullptr;
    fraDirection = nullptr;
    optUp = optDown = nullptr;
    cmdFindNext = cmdCancel = nullptr;
    lblCount = nullptr;
    lblNote = nullptr;
}

void FindWindow::Form_Unload(bool &cancel)
{
    Q_UNUSED(cancel);
    // However the window goes, what it holds is the search F3 goes on with.
    takeRequest();
    Q_EMIT closing();
}

void FindWindow::fillHistory()
{
    // The old value is put back rather than false, because prepare() calls this in the middle of
    // its own filling and has more controls to set.
    const bool filling = m_filling;
    m_filling = true;
    fill(cboFind, m_last.findHistory);
    m_filling = filling;
}

void FindWindow::prepare(const QString &what, bool selectionOffered)
{
    const LastSearch &s = m_last;
    // Without the flag, the first change of text would run takeRequest(), which writes the
    // controls' old options into m_last before they are read from it below.
    m_filling = true;
    fillHistory();
    txtFind->setText(what);
    txtFind->selectAll();
    chkMatchCase->setChecked(s.request.matchCase);
    chkWholeWord->setChecked(s.request.wholeWord);
    chkRegex->setChecked(s.request.regularExpression);
    // In selection starts checked whenever it is offered, whatever the last search had;
    // m_last.inSelection follows at the next takeRequest().
    chkInSelection->setEnabled(selectionOffered);
    chkInSelection->setChecked(selectionOffered);
    (s.up ? optUp : optDown)->setChecked(true);
    m_filling = false;
    lblNote->clear();
    lblCount->clear();
    cboFind->setFocus();
}

void FindWindow::takeRequest()
{
    LastSearch &s = m_last;
    s.request.what = txtFind->text();
    s.request.matchCase = chkMatchCase->isChecked();
    s.request.wholeWord = chkWholeWord->isChecked();
    s.request.regularExpression = chkRegex->isChecked();
    s.up = optUp->isChecked();
    s.inSelection = chkInSelection->isChecked();
}

void FindWindow::selectionGone()
{
    // Unchecking the box here must not start a new search, so edited() is kept quiet and the
    // request is taken by hand afterwards.
    m_filling = true;
    chkInSelection->setChecked(false);
    chkInSelection->setEnabled(false);
    m_filling = false;
    takeRequest();
}

void FindWindow::setNote(const QString &text)
{
    if (lblNote)
        lblNote->setText(text);
}

void FindWindow::setCount(const QString &text)
{
    if (lblCount)
        lblCount->setText(text);
}

void FindWindow::edited()
{
    if (m_filling)
        return;
    takeRequest();
    Q_EMIT searchEdited();
}

void FindWindow::cmdFindNext_Click()
{
    // Taken first, so that the direction passed on is the one now set in the window.
    takeRequest();
    Q_EMIT findNextWanted(m_last.up);
}

void FindWindow::cmdCancel_Click()
{
    // A search going on stops first; the window stays.
    bool searchStopped = false;
    // The answer comes back through the reference during the emit, so the slot that sets it has to
    // run directly, not queued.
    Q_EMIT cancelWanted(searchStopped);
    if (searchStopped)
        return;
    unload();
    // Back to the editor, to go on with the text where the search left it.
    Q_EMIT editorWanted();
}

bool FindWindow::isOption(QObject *watched) const
{
    // Each of these is a check box or a radio button, which the cast to QAbstractButton in
    // eventFilter() relies on.
    return watched == chkMatchCase || watched == chkWholeWord || watched == chkRegex || watched == chkInSelection ||
           watched == optUp || watched == optDown;
}

bool FindWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Shortcut && isOption(watched)) {
        // A button takes the focus for its access key; an option set while typing the
        // search leaves the focus where the typing goes on.
        auto *option = static_cast<QAbstractButton *>(watched);
        if (option->isEnabled())
            option->click();
        // The event is used up even for a disabled option, so the button's own handling, which
        // takes the focus, does not run.
        return true;
    }
    if (event->type() != QEvent::KeyPress || watched != window())
        return tk::Form::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The keypad's Enter carries KeypadModifier, so that one is let through; with Ctrl, Shift
        // or Alt held, Enter is left to others.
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
        // Shift alone decides the direction of this one search. The Up and Down buttons keep their
        // setting, which is still what m_last.up receives.
        takeRequest();
        Q_EMIT findNextWanted(key->modifiers() & Qt::ShiftModifier);
        return true;
    default:
        return false;
    }
}
