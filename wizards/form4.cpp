// The HTML Wizard's window and the page it types.
#include "wizards/form4.h"

#include "document/document.h"
#include "insertion/keyqueue.h"
#include "toolkit/accessiblenames.h"
#include "toolkit/msgbox.h"
#include "toolkit/twipscontrols.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

Form4::Form4(Document &document, tk::CommonDialog &dialog)
    : m_document(document)
    , m_dialog(dialog)
{
}

void Form4::createControls(tk::FormWindow *window)
{
    using namespace twipscontrols;
    window->setWindowTitle(QStringLiteral("HTML Wizard"));
    QWidget *client = window->client();

    Frame1 = frame(client, QStringLiteral("Page"), 240, 120, 6570, 2760);
    Label1 = label(Frame1, QStringLiteral("Enter The Title Of The Page"), 240, 300, 4215, 255);
    txtTitle = textBox(Frame1, QStringLiteral("txtTitle"), 240, 600, 6090, 315);
    Label2 = label(Frame1, QStringLiteral("Language"), 240, 1080, 1335, 255);
    txtLang = textBox(Frame1, QStringLiteral("txtLang"), 240, 1380, 1335, 315);
    Label3 = label(Frame1, QStringLiteral("Character Set"), 1800, 1080, 1815, 255);
    cboCharset = new tk::NamedComboBox(QStringLiteral("Character Set"), Frame1);
    cboCharset->setObjectName(QStringLiteral("cboCharset"));
    tk::place(cboCharset, 1800, 1380, 1815, 315);
    chkViewport = new QCheckBox(QStringLiteral("Phone-friendly"), Frame1);
    chkViewport->setObjectName(QStringLiteral("chkViewport"));
    tk::place(chkViewport, 3840, 1380, 2490, 315);
    chkViewport->setChecked(true);
    chkViewport->setToolTip(QStringLiteral("Lays the page out for the width of a phone's screen"));
    Label4 = label(Frame1, QStringLiteral("Description (optional)"), 240, 1860, 3255, 255);
    txtDescription = textBox(Frame1, QStringLiteral("txtDescription"), 240, 2160, 6090, 315);

    Frame2 = frame(client, QStringLiteral("Style Sheet And Script"), 240, 3000, 6570, 1935);
    Label5 = label(Frame2, QStringLiteral("Style Sheet (optional)"), 240, 300, 3255, 255);
    txtStyle = textBox(Frame2, QStringLiteral("txtStyle"), 240, 600, 4815, 315);
    cmdBrowseStyle = button(Frame2, QStringLiteral("cmdBrowseStyle"), QStringLiteral("Browse"), 5235, 570, 1095, 375);
    Label6 = label(Frame2, QStringLiteral("Script (optional)"), 240, 1080, 3255, 255);
    txtScript = textBox(Frame2, QStringLiteral("txtScript"), 240, 1380, 4815, 315);
    cmdBrowseScript = button(Frame2, QStringLiteral("cmdBrowseScript"), QStringLiteral("Browse"), 5235, 1350, 1095, 375);

    cmdOK = button(client, QStringLiteral("cmdOK"), QStringLiteral("OK"), 3840, 5160, 1215, 375);
    cmdCancel = button(client, QStringLiteral("cmdCancel"), QStringLiteral("Cancel"), 5595, 5160, 1215, 375);

    // Each box is read by its label; the two Browse buttons by what they look for.
    txtTitle->setAccessibleName(Label1->text());
    txtLang->setAccessibleName(Label2->text());
    txtDescription->setAccessibleName(QStringLiteral("Description"));
    txtStyle->setAccessibleName(QStringLiteral("Style Sheet"));
    txtScript->setAccessibleName(QStringLiteral("Script"));
    cmdBrowseStyle->setAccessibleName(QStringLiteral("Browse For A Style Sheet"));
    cmdBrowseScript->setAccessibleName(QStringLiteral("Browse For A Script"));

    fillCharsets();
    // A file opened while the window is up brings its own encoding. The connection goes
    // with the window, which an unload deletes only later: by then its controls are
    // already forgotten.
    connect(&m_document, &Document::stateChanged, cboCharset, [this] {
        if (cboCharset)
            fillCharsets();
    });
    txtLang->setText(defaultLanguage(QLocale()));

    connect(cmdBrowseStyle, &QPushButton::clicked, this, &Form4::cmdBrowseStyle_Click);
    connect(cmdBrowseScript, &QPushButton::clicked, this, &Form4::cmdBrowseScript_Click);
    connect(cmdOK, &QPushButton::clicked, this, &Form4::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &Form4::cmdCancel_Click);

    tabOrder({txtTitle, txtLang, cboCharset, chkViewport, txtDescription, txtStyle, cmdBrowseStyle, txtScript,
              cmdBrowseScript, cmdOK, cmdCancel});
    window->setClientSize(7050, 5700);
    txtTitle->setFocus();
}

void Form4::fillCharsets()
{
    // The document's own encoding first: the page declares what it is saved in. UTF-8 is
    // the other choice; choosing it saves the page in UTF-8 from then on.
    const QString utf8 = textencoding::name(textencoding::Encoding::Utf8);
    const QString own = textencoding::name(m_document.pageEncoding.encoding);
    const bool utf8Chosen = cboCharset->count() > 1 && cboCharset->currentText() == utf8;
    if (cboCharset->count() > 0 && cboCharset->itemText(0) == own)
        return;
    cboCharset->clear();
    cboCharset->addItem(own);
    if (own != utf8)
        cboCharset->addItem(utf8);
    if (utf8Chosen)
        cboCharset->setCurrentText(utf8);
}

void Form4::forgetControls()
{
    Frame1 = Frame2 = nullptr;
    Label1 = Label2 = Label3 = Label4 = Label5 = Label6 = nullptr;
    txtTitle = txtLang = txtDescription = txtStyle = txtScript = nullptr;
    cboCharset = nullptr;
    chkViewport = nullptr;
    cmdBrowseStyle = cmdBrowseScript = cmdOK = cmdCancel = nullptr;
}

QString Form4::htmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("&quot;");
        else
            out += c;
    }
    return out;
}

QString Form4::addressOf(const QString &typed)
{
    const QUrl url(typed, QUrl::TolerantMode);
    if (!url.isValid())
        return typed;
    return QString::fromUtf8(url.toEncoded());
}

QString Form4::fileAddress(const QString &picked, const QString &documentFile)
{
    if (!QDir::isAbsolutePath(picked))
        return addressOf(picked);
    if (documentFile.isEmpty())
        return QString::fromLatin1(QUrl::fromLocalFile(picked).toEncoded());
    QString relative = QFileInfo(documentFile).absoluteDir().relativeFilePath(picked);
    // A colon in the first segment would read as a scheme.
    if (relative.section(QLatin1Char('/'), 0, 0).contains(QLatin1Char(':')))
        relative.prepend(QStringLiteral("./"));
    QUrl url;
    url.setPath(relative, QUrl::DecodedMode);
    return QString::fromLatin1(url.toEncoded());
}

QString Form4::defaultLanguage(const QLocale &locale)
{
    const QString tag = locale.bcp47Name();
    if (locale.language() == QLocale::C || tag.isEmpty() || tag == QLatin1String("C"))
        return QStringLiteral("en");
    return tag;
}

QString Form4::pageKeys(const Page &page)
{
    const QString language = page.language.trimmed();
    const QString styleSheet = page.styleSheet.trimmed();
    const QString script = page.script.trimmed();
    QStringList lines;
    lines << QStringLiteral("<!DOCTYPE html>");
    // An empty language says the language is unknown, which a missing one does not.
    lines << QStringLiteral("<html lang=\"%1\">").arg(htmlEscaped(language));
    lines << QStringLiteral("<head>");
    lines << QStringLiteral("<meta charset=\"%1\">").arg(htmlEscaped(page.charset.toLower()));
    if (page.viewport)
        lines << QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    lines << QStringLiteral("<title>") + htmlEscaped(page.title) + QStringLiteral("</title>");
    if (!page.description.trimmed().isEmpty())
        lines << QStringLiteral("<meta name=\"description\" content=\"%1\">").arg(htmlEscaped(page.description));
    if (!styleSheet.isEmpty())
        lines << QStringLiteral("<link rel=\"stylesheet\" href=\"%1\">").arg(htmlEscaped(addressOf(styleSheet)));
    if (!script.isEmpty())
        lines << QStringLiteral("<script src=\"%1\" defer></script>").arg(htmlEscaped(addressOf(script)));
    lines << QStringLiteral("</head>") << QStringLiteral("<body>") << QStringLiteral("<main>");
    // After the empty line inside <main>: each line break is one step of the caret back.
    const QString after = QStringLiteral("\n</main>\n</body>\n</html>");
    return keys::escape(lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + after) +
           QStringLiteral("{LEFT %1}").arg(after.size());
}

void Form4::browse(QLineEdit *box, const QString &patterns)
{
    QPointer<QLineEdit> target = box;
    try {
        // The patterns restrict the listing, as Open's do; the shared dialog's other
        // settings are whatever the editor's commands left in it.
        m_dialog.FileName = patterns;
        if (!m_dialog.ShowOpen() || !target)
            return;
        target->setText(fileAddress(m_dialog.FileName, m_document.file()));
    } catch (const tk::TrappedError &) {
    }
}

void Form4::cmdBrowseStyle_Click() { browse(txtStyle, StyleSheetPatterns); }

void Form4::cmdBrowseScript_Click() { browse(txtScript, ScriptPatterns); }

void Form4::cmdOK_Click()
{
    // A page's title may not be empty, nor blanks alone.
    if (txtTitle->text().trimmed().isEmpty()) {
        tk::MsgBox(TitleNotice, tk::vbOKOnly, tk::vbInformation, Title);
        if (txtTitle)
            txtTitle->setFocus();
        return;
    }
    Page page;
    page.title = txtTitle->text();
    page.language = txtLang->text();
    page.charset = cboCharset->currentText();
    page.description = txtDescription->text();
    page.styleSheet = txtStyle->text();
    page.script = txtScript->text();
    page.viewport = chkViewport->isChecked();
    const QString keyString = pageKeys(page);
    // With the editor window closed, it opens afresh to take the page.
    if (!m_document.box())
        Q_EMIT editorWanted();
    // The wizard stays up with what was entered where the page cannot be typed.
    if (!keys::SendKeysOrSay(keyString, QStringLiteral("The page")))
        return;
    // The page is saved in the character set it declares.
    if (page.charset != textencoding::name(m_document.pageEncoding.encoding)) {
        m_document.pageEncoding = textencoding::PageEncoding();
        m_document.announceState();
    }
    Q_EMIT editorWanted();
    unload();
}

void Form4::cmdCancel_Click()
{
    Q_EMIT editorWanted();
    unload();
}
