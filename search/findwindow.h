// The Find window: finds a text in the editor box as it is typed, without holding up the editor.
#pragma once

#include "search/lastsearch.h"
#include "toolkit/toolkit.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class FindWindow : public tk::Form
{
    Q_OBJECT
public:
    // Shows and takes the last search; what the user asks of it is raised as signals.
    explicit FindWindow(LastSearch &last);

    QLabel *Label1 = nullptr;
    // An editable drop-down of this run's last searches; txtFind is its text field.
    QComboBox *cboFind = nullptr;
    QLineEdit *txtFind = nullptr;
    QCheckBox *chkMatchCase = nullptr;
    QCheckBox *chkWholeWord = nullptr;
    QCheckBox *chkRegex = nullptr;
    // Within the lines selected when the window opened; there is nothing to check without them.
    QCheckBox *chkInSelection = nullptr;
    QGroupBox *fraDirection = nullptr;
    QRadioButton *optUp = nullptr;
    QRadioButton *optDown = nullptr;
    QPushButton *cmdFindNext = nullptr;
    QPushButton *cmdCancel = nullptr;
    // How many matches there are, and which of them is selected.
    QLabel *lblCount = nullptr;
    // Where the window says what its last command came to.
    QLabel *lblNote = nullptr;

    void cmdFindNext_Click();
    void cmdCancel_Click();

    // Fills the controls from the last search, the find box with the text given; the
    // in-selection box is offered when there is a selection to search in.
    virtual void prepare(const QString &what, bool selectionOffered);
    // The search the controls describe, taken as the last search.
    virtual void takeRequest();
    // Fills the drop-downs with the run's searches, leaving what the fields hold.
    virtual void fillHistory();
    // The lines In selection searched are gone with the text they were in.
    void selectionGone();
    void setNote(const QString &text);
    void setCount(const QString &text);

Q_SIGNALS:
    // The search the user is typing or setting changed, and has been taken.
    void searchEdited();
    // Find Next, F3 or Shift+F3, with the search taken.
    void findNextWanted(bool upwards);
    // Cancel or Esc: searchStopped is set when a search going on stopped, which the
    // window stays for.
    void cancelWanted(bool &searchStopped);
    // The window closes, what it held taken as the last search: it is one to remember.
    void closing();
    // Closed by Cancel: back to the editor.
    void editorWanted();

protected:
    void createControls(tk::FormWindow *window) override;
    void forgetControls() override;
    void Form_Unload(bool &cancel) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The rows below the find box start this far down; the Replace window puts its
    // "Replace with" row there.
    virtual int rowsOffset() const { return 0; }
    virtual QString title() const { return QStringLiteral("Find"); }
    // The buttons of the right-hand column between Find Next and Cancel.
    virtual int middleButtons() const { return 0; }
    // Places a button in the right-hand column's row (0 at the top).
    QPushButton *columnButton(QWidget *client, const QString &name, const QString &caption, int row);
    // An editable drop-down for a text of the search, its list filled from the run.
    QComboBox *historyBox(QWidget *client, const QString &name, int top);
    static void fill(QComboBox *box, const QStringList &texts);
    LastSearch &m_last;
    // While the program fills the controls, their changes are not the user's.
    bool m_filling = false;

private:
    // The search the user is typing or setting changed.
    void edited();
    // An option's access key sets it where the user is: the focus stays in the text field.
    bool isOption(QObject *watched) const;
};
