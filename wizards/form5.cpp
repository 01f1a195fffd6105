#include "wizards/form5.h"

#include "toolkit/msgbox.h"
#include "document/document.h"
#include "insertion/keyqueue.h"
#include "toolkit/twipscontrols.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

Form5::Form5(Document &document)
    : m_document(document)
{
}

void Form5::createControls(tk::FormWindow *window)
{
    using namespace twipscontrols;
    window->setWindowTitle(QStringLiteral("Form5"));
    QWidget *client = window->client();

    Frame1 = frame(client, QStringLiteral("Title"), 960, 240, 5055, 1215);
    Label1 = label(Frame1, QStringLiteral("Enter The Title Of The Document"), 480, 360, 4215, 255);
    txtTitle = textBox(Frame1, QStringLiteral("txtTitle"), 480, 690, 4335, 285);

    Frame2 = frame(client, QStringLiteral("Body"), 960, 2160, 4935, 1695);
    Label2 = label(Frame2, QString(), 600, 240, 3255, 255);
    Option1 = new QRadioButton(QStringLiteral("Option1"), Frame2);
    Option1->setObjectName(QStringLiteral("Option1"));
    tk::place(Option1, 360, 360, 255, 195);
    Label3 = label(Frame2, QStringLiteral("I Want A Coloured Background"), 840, 360, 3375, 375);
    colorTxt = textBox(Frame2, QStringLiteral("colorTxt"), 3480, 240, 1335, 375);
    colorTxt->setEnabled(false);
    Option2 = new QRadioButton(QStringLiteral("Option2"), Frame2);
    Option2->setObjectName(QStringLiteral("Option2"));
    tk::place(Option2, 360, 720, 255, 255);
    Label4 = label(Frame2, QStringLiteral("I Want An Image As My Background"), 840, 720, 2775, 255);
    sourcelbl = label(Frame2, QStringLiteral("Enter Source Path"), 960, 1080, 1815, 255);
    sourcelbl->setEnabled(false);
    srcText = textBox(Frame2, QStringLiteral("srcText"), 840, 1320, 2535, 285);
    srcText->setEnabled(false);
    cmdBrowseWiz = button(Frame2, QStringLiteral("cmdBrowseWiz"), QStringLiteral("Browse"), 3720, 1200, 1095, 375);
    cmdBrowseWiz->setEnabled(false);
    // The option buttons' captions are hardly visible; a screen reader reads the labels
    // beside them, and each box by its label or what it holds.
    Option1->setAccessibleName(Label3->text());
    Option2->setAccessibleName(Label4->text());
    txtTitle->setAccessibleName(Label1->text());
    colorTxt->setAccessibleName(QStringLiteral("Background Colour"));
    srcText->setAccessibleName(sourcelbl->text());

    cmdWizNext = button(client, QStringLiteral("cmdWizNext"), QStringLiteral("OK"), 1920, 4080, 1215, 375);
    cmdWizCancel = button(client, QStringLiteral("cmdWizCancel"), QStringLiteral("Cancel"), 3720, 4080, 1215, 375);

    connect(Option1, &QRadioButton::clicked, this, &Form5::Option1_Click);
    connect(Option2, &QRadioButton::clicked, this, &Form5::Option2_Click);
    connect(cmdBrowseWiz, &QPushButton::clicked, this, &Form5::cmdBrowseWiz_Click);
    connect(cmdWizNext, &QPushButton::clicked, this, &Form5::cmdWizNext_Click);
    connect(cmdWizCancel, &QPushButton::clicked, this, &Form5::cmdWizCancel_Click);

    tabOrder({txtTitle, Option1, Option2, srcText, cmdBrowseWiz, cmdWizCancel, cmdWizNext, colorTxt});

    cdbColorChoose = tk::CommonDialog();
    cdbColorChoose.DialogTitle = QStringLiteral("Choose File");
    cdbColorChoose.Filter = ImagePatterns;

    window->setClientSize(7050, 4545);
    txtTitle->setFocus();
}

void Form5::forgetControls()
{
    // The null test on txtTitle in cmdWizNext_Click depends on this clearing. The background flags
    // are not touched.
    Frame1 = Frame2 = nullptr;
    Label1 = Label2 = Label3 = Label4 = sourcelbl = nullptr;
    txtTitle = colorTxt = srcText = nullptr;
    Option1 = Option2 = nullptr;
    cmdBrowseWiz = cmdWizNext = cmdWizCancel = nullptr;
}

void Form5::Option1_Click()
{
    // Enabling comes first because a disabled widget cannot take the focus.
    colorTxt->setEnabled(true);
    colorTxt->setFocus();
    // The two flags are set as a pair so that at most one is 1. Both are 0 until an option is
    // first clicked, which gives a plain body tag.
    intColour = 1;
    intImage = 0;
}

void Form5::Option2_Click()
{
    srcText->setEnabled(true);
    cmdBrowseWiz->setEnabled(true);
    colorTxt->setEnabled(false);
    intColour = 0;
    intImage = 1;
}

void Form5::cmdBrowseWiz_Click()
{
    // Set before each showing, so that a name picked earlier is not carried over.
    cdbColorChoose.FileName = ImagePatterns;
    cdbColorChoose.ShowOpen();
    // A cancel leaves the patterns in the file name, and they go into the box as well.
    srcText->setText(cdbColorChoose.FileName);
}

QString Form5::bodyKeys() const
{
    const QString tail = QStringLiteral("\r\n</BODY>\n</HTML>");
    // With intImage at 1 and a.gif in the box, the result is <BODY BACKGROUND ='a.gif'> followed
    // by the tail, which closes both the body and the HTML element.
    if (intImage == 1)
        return QStringLiteral("<BODY BACKGROUND ='") + keys::escape(srcText->text()) + QStringLiteral("'>") + tail;
    if (intColour == 1)
        return QStringLiteral("<BODY Color ='") + keys::escape(colorTxt->text()) + QStringLiteral("'>") + tail;
    return QStringLiteral("<BODY>") + tail;
}

void Form5::cmdWizNext_Click()
{
    const bool titleGiven = !txtTitle->text().isEmpty();
    int answer = 0;
    if (!titleGiven) {
        answer = tk::MsgBox(TitleQuestion, tk::vbYesNo, tk::vbInformation, Title);
        if (answer == tk::vbNo && txtTitle)
            txtTitle->setFocus();
    }
    if (!isLoaded())
        return;
    if (intImage == 1 && srcText->text().isEmpty())
        tk::MsgBox(SourceNotice, tk::vbOKCancel, tk::vbInformation, Title);
    if (!isLoaded())
        return;
    const bool goAhead = titleGiven || (answer == tk::vbYes && !srcText->text().isEmpty());
    if (!goAhead)
        return;
    const QString keyString = bodyKeys();
    // With the editor window closed, it opens afresh to take the element.
    if (!m_document.box())
        Q_EMIT editorWanted();
    // The wizard stays up with what was entered where the element cannot be typed.
    if (!keys::SendKeysOrSay(keyString, QStringLiteral("The body element")))
        return;
    unload();
}

void Form5::cmdWizCancel_Click() { unload(); }
