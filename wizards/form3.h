// The Link Wizard: builds an anchor element from a link text and a source.
#pragma once

#include "toolkit/toolkit.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class Form3 : public tk::Form
{
    Q_OBJECT
public:
    QGroupBox *Frame1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *txtWord = nullptr;
    QGroupBox *Frame2 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *txtSource = nullptr;
    QPushButton *cmdBrowse = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;

    void cmdBrowse_Click();
    void cmdOK_Click();
    void cmdCancel_Click();

    // The anchor element for a link text and source, the user's text escaped.
    static QString linkKeys(const QString &text, const QString &source);
    // The link source Browse makes of the dialog's file name.
    static QString fileAddress(const QString &fileName);

protected:
    void createControls(tk::FormWindow *window) override;
    void forgetControls() override;
};
