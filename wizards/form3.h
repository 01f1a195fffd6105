// The Link Wizard: builds an anchor element from a link text and a source.
#pragma once

#include "toolkit/commondialog.h"
#include "toolkit/toolkit.h"

class Document;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class Form3 : public tk::Form
{
    Q_OBJECT
public:
    // Types the link into the document's box; Browse shows the shared file dialog.
    Form3(Document &document, tk::CommonDialog &dialog);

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

Q_SIGNALS:
    // The editor window is to show: loaded afresh, or brought to the front.
    void editorWanted();

protected:
    void createControls(tk::FormWindow *window) override;
    void forgetControls() override;

private:
    Document &m_document;
    tk::CommonDialog &m_dialog;
};
