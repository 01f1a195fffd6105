// The Find window: finds a text in the editor box, without holding up the editor.
#pragma once

#include "toolkit/toolkit.h"

#include "search/textsearch.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class FindWindow : public tk::Form
{
    Q_OBJECT
public:
    FindWindow() = default;

    QLabel *Label1 = nullptr;
    QLineEdit *txtFind = nullptr;
    QCheckBox *chkMatchCase = nullptr;
    QCheckBox *chkWholeWord = nullptr;
    QCheckBox *chkRegex = nullptr;
    QGroupBox *fraDirection = nullptr;
    QRadioButton *optUp = nullptr;
    QRadioButton *optDown = nullptr;
    QPushButton *cmdFindNext = nullptr;
    QPushButton *cmdCancel = nullptr;
    // Where the window says what its last command came to.
    QLabel *lblNote = nullptr;

    void cmdFindNext_Click();
    void cmdCancel_Click();

    // Fills the controls from the last search, the find box with the text given.
    virtual void prepare(const QString &what);
    // The search the controls describe, taken as the last search.
    virtual void takeRequest();
    void setNote(const QString &text);

protected:
    void createControls(tk::FormWindow *window) override;
    void forgetControls() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The rows below the find box start this far down; the Replace window puts its
    // "Replace with" row there.
    virtual int rowsOffset() const { return 0; }
    virtual QString title() const { return QStringLiteral("Find"); }
    // The buttons of the right-hand column between Find Next and Cancel.
    virtual int middleButtons() const { return 0; }
    // Places a button in the right-hand column's row (0 at the top).
    QPushButton *columnButton(QWidget *client, const QString &name, const QString &caption, int row);
};
