// The Body And Title wizard: builds a body element with a background colour or image.
#pragma once

#include "toolkit/commondialog.h"
#include "toolkit/toolkit.h"

class Document;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class Form5 : public tk::Form
{
    Q_OBJECT
public:
    // Types the page's body and title into the document's box.
    explicit Form5(Document &document);

    static inline const QString Title = QStringLiteral("Corvanth");
    static inline const QString TitleQuestion = QStringLiteral("You didn't enter a Title. Proceed Anyway?");
    static inline const QString SourceNotice =
        QStringLiteral("You Have To Enter The Source For your Background Image");
    static inline const QString ImagePatterns = QStringLiteral("*.jpg;*.gif;*.bmp");

    // The background choice; outlives the window for the rest of the run.
    qint16 intColour = 0;
    qint16 intImage = 0;

    QGroupBox *Frame1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *txtTitle = nullptr;
    QGroupBox *Frame2 = nullptr;
    QLabel *Label2 = nullptr;
    QRadioButton *Option1 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *colorTxt = nullptr;
    QRadioButton *Option2 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *sourcelbl = nullptr;
    QLineEdit *srcText = nullptr;
    QPushButton *cmdBrowseWiz = nullptr;
    QPushButton *cmdWizNext = nullptr;
    QPushButton *cmdWizCancel = nullptr;
    // The wizard's own file dialog, set up afresh with each load of the window.
    tk::CommonDialog cdbColorChoose;

    void Option1_Click();
    void Option2_Click();
    void cmdBrowseWiz_Click();
    void cmdWizNext_Click();
    void cmdWizCancel_Click();

    // The body element for the current background choice, the user's text escaped.
    QString bodyKeys() const;

Q_SIGNALS:
    // The editor window is to show: loaded afresh to take the page's body.
    void editorWanted();

protected:
    void createControls(tk::FormWindow *window) override;
    void forgetControls() override;

private:
    Document &m_document;
};
