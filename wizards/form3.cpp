#include "wizards/form3.h"

#include "document/document.h"
#include "insertion/keyqueue.h"
#include "toolkit/twipscontrols.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

Form3::Form3(Document &document, tk::CommonDialog &dialog)
    : m_document(document)
    , m_dialog(dialog)
{
}

void Form3::createControls(tk::FormWindow *window)
{
    using namespace twipscontrols;
    window->setWindowTitle(QStringLiteral("Link Wizard"));
    QWidget *client = window->client();

    Frame1 = frame(client, QStringLiteral("Text"), 720, 360, 4455, 1335);
    Label1 = label(Frame1, QStringLiteral("Enter The Text To Appear"), 240, 240, 2775, 255);
    txtWord = textBox(Frame1, QStringLiteral("txtWord"), 120, 600, 4095, 375);

    Frame2 = frame(client, QStringLiteral("Source"), 720, 2160, 4455, 1575);
    Label2 = label(Frame2, QStringLiteral("Enter URL or File Path"), 240, 240, 2535, 255);
    txtSource = textBox(Frame2, QStringLiteral("txtSource"), 240, 600, 3975, 375);
    cmdBrowse = button(Frame2, QStringLiteral("cmdBrowse"), QStringLiteral("Browse"), 2640, 1080, 1215, 375);

    cmdOK = button(client, QStringLiteral("cmdOK"), QStringLiteral("OK"), 1560, 3840, 975, 375);
    cmdCancel = button(client, QStringLiteral("cmdCancel"), QStringLiteral("Cancel"), 3480, 3840, 1095, 375);

    connect(cmdBrowse, &QPushButton::clicked, this, &Form3::cmdBrowse_Click);
    connect(cmdOK, &QPushButton::clicked, this, &Form3::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &Form3::cmdCancel_Click);

    tabOrder({txtWord, txtSource, cmdBrowse, cmdCancel, cmdOK});
    window->setClientSize(5220, 4275);
    txtWord->setFocus();
}

void Form3::forgetControls()
{
    // Each widget has a Qt parent that deletes it, so the pointers are only cleared here.
    Frame1 = Frame2 = nullptr;
    Label1 = Label2 = nullptr;
    txtWord = txtSource = nullptr;
    cmdBrowse = cmdOK = cmdCancel = nullptr;
}

QString Form3::linkKeys(const QString &text, const QString &source)
{
    // Only the user's two strings are escaped; the markup goes into the key string as it stands.
    // Text Home and source a.htm give <A HREF = 'a.htm' >, Home and </A> on three lines.
    return QStringLiteral("<A HREF = '") + keys::escape(source) + QStringLiteral("' >") + QLatin1Char('\n') +
           keys::escape(text) + QLatin1Char('\n') + QStringLiteral("</A>");
}

QString Form3::fileAddress(const QString &fileName)
{
    // A chosen file is an absolute path: its file URL has three slashes and the
    // characters that need it percent-encoded. Anything else (nothing chosen yet, the
    // dialog's pattern) is put after the scheme as it stands.
    if (QDir::isAbsolutePath(fileName))
        return QString::fromLatin1(QUrl::fromLocalFile(fileName).toEncoded());
    return QStringLiteral("file:///") + fileName;
}

void Form3::cmdBrowse_Click()
{
    try {
        m_dialog.ShowOpen();
        txtSource->setText(fileAddress(m_dialog.FileName));
    } catch (const tk::TrappedError &) {
    }
}

void Form3::cmdOK_Click()
{
    const QString keyString = linkKeys(txtWord->text(), txtSource->text());
    // With the editor window closed, it opens afresh to take the link.
    if (!m_document.box())
        Q_EMIT editorWanted();
    // The wizard stays up with what was entered where the link cannot be typed.
    if (!keys::SendKeysOrSay(keyString, QStringLiteral("The link")))
        return;
    Q_EMIT editorWanted();
    unload();
}

void Form3::cmdCancel_Click()
{
    Q_EMIT editorWanted();
    unload();
}
