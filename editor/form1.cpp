#include "editor/form1.h"

#include "toolkit/accessiblenames.h"
#include "toolkit/toolbar.h"
#include "box/notepadaccessible.h"
#include "box/notepadbox.h"
#include "colouring/htmlcolours.h"
#include "problems/htmlcheck.h"
#include "search/search.h"
#include "editor/toolbarpictures.h"
#include "preview/forming.h"
#include "preview/previewfile.h"
#include "wizards/form3.h"
#include "wizards/form4.h"
#include "wizards/form5.h"

#include <QDir>
#include <QEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

// Tells the colouring of Replace All's splices, so that it styles again only the lines
// they reach.
class SplicesColoured : public NotepadBox::EditObserver
{
public:
    explicit SplicesColoured(HtmlColours *colours) : m_colours(colours) {}
    void textAboutToChange(bool, qint64, qint64) override {}
    void textAboutToBeSpliced(const std::vector<NotepadBox::Splice> &splices) override
    {
        if (!m_colours)
            return;
        std::vector<HtmlColours::Splice> told;
        told.reserve(splices.size());
        for (const NotepadBox::Splice &s : splices)
            told.push_back({long(s.start), long(s.end), long(s.length)});
        m_colours->textAboutToBeSpliced(std::move(told));
    }
    void editComplete() override
    {
        if (m_colours)
            m_colours->editComplete();
    }

private:
    QPointer<HtmlColours> m_colours;
};

// Keeps the toolbar docked to the top edge at the client's full width.
class ClientArea : public QObject
{
public:
    // The client is the QObject parent, so the filter is deleted along with the widget it watches
    // and createControls() need not keep a pointer to it.
    ClientArea(QWidget *client, QWidget *docked) : QObject(client), m_docked(docked)
    {
        client->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The docked widget can be destroyed before the client; the QPointer then reads as null
        // and a late Resize does nothing here. The event is passed on, not consumed, so the client
        // still handles its own resize.
        if (event->type() == QEvent::Resize && m_docked)
            m_docked->setGeometry(0, 0, static_cast<QWidget *>(watched)->width(), tk::twips(585));
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_docked;
};

} // namespace

Form1::Form1(Document &document, tk::CommonDialog &dialog, PreviewFile &previewFile, Search &search,
             Forming &forming, Form3 &form3, Form4 &form4, Form5 &form5)
    : document(document)
    , strFilePath(document.strFilePath)
    , intOpened(document.intOpened)
    , intAsked(document.intAsked)
    , intAfterSave(document.intAfterSave)
    , intSaved(document.intSaved)
    , intHasFile(document.intHasFile)
    , intCanPaste(document.intCanPaste)
    , pageEncoding(document.pageEncoding)
    , cdbOpenSave(dialog)
    , m_previewFile(previewFile)
    , m_search(search)
    , m_forming(forming)
    , m_form3(form3)
    , m_form4(form4)
    , m_form5(form5)
{
    cdbOpenSave.Filter = QStringLiteral("*.htm; *.html");
    // The title shows the document's.
    connect(&document, &Document::titleChanged, this, [this] { setCaption(this->document.title()); });
}

Form1::~Form1() = default;

void Form1::createControls(tk::FormWindow *window)
{
    window->setWindowTitle(QStringLiteral("Form1"));
    QWidget *client = window->client();

    txtNotepad = new NotepadBox(client);
    // The screen reader's interface first: Qt keeps the first interface made for a widget,
    // and setting the accessible name below makes one. Scintilla's own would count the
    // characters up to the caret after every key.
    NotepadAccessible::attach(txtNotepad);
    txtNotepad->setObjectName(QStringLiteral("txtNotepad"));
    txtNotepad->setAccessibleName(QStringLiteral("HTML source"));
    tk::place(txtNotepad, 0, 600, 9135, 4095);
    // A byte that the page's encoding reads as no character shows as the box shows a byte
    // that is no UTF-8: "x93" in a blob, rather than as a private-use character that the
    // font has no picture for.
    for (int b = 0; b < 256; ++b) {
        const char32_t c = textencoding::rawByteCharacter(uchar(b));
        const QByteArray character = QString::fromUcs4(&c, 1).toUtf8();
        const QByteArray shown = "x" + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
        txtNotepad->SendScintilla(QsciScintillaBase::SCI_SETREPRESENTATION, character.constData(), shown.constData());
    }
    // What follows the box's edits attaches before anything else does, so that it has
    // followed each one before the window's own handlers run.
    txtNotepadColours = new HtmlColours(txtNotepad);
    connect(txtNotepad, &NotepadBox::paletteChanged, txtNotepadColours, &HtmlColours::applyPalette);
    connect(txtNotepad, &NotepadBox::documentReplaced, txtNotepadColours, &HtmlColours::textReplaced);
    txtNotepadColours->setEnabled(true);
    txtNotepad->addEditObserver(std::make_unique<SplicesColoured>(txtNotepadColours));
    txtNotepadCheck = new HtmlCheck(txtNotepad);
    txtNotepadCheck->setEnabled(true);
    document.setBox(txtNotepad);
    connect(txtNotepad, &NotepadBox::KeyPress, this, &Form1::txtNotepad_KeyPress);
    connect(txtNotepad, &NotepadBox::Change, this, &Form1::txtNotepad_Change);
    txtNotepad->setWindowKeys(Search::editorKeys());
    connect(txtNotepad, &NotepadBox::windowKey, &m_search, &Search::editorKey);
    connect(txtNotepad, &NotepadBox::fileDropped, this, &Form1::txtNotepad_FileDropped);

    cmd1 = new QPushButton(QStringLiteral("Preview "), client);
    cmd1->setObjectName(QStringLiteral("cmd1"));
    tk::place(cmd1, 3720, 4800, 1455, 495);
    tk::fitCaption(cmd1);
    // Enter on the focused button presses it, as Space does; outside a dialog Qt's buttons
    // answer Space only.
    cmd1->setAutoDefault(true);
    connect(cmd1, &QPushButton::clicked, this, &Form1::cmd1_Click);

    Toolbar1 = new tk::Toolbar(client);
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1->setGeometry(0, 0, client->width(), tk::twips(585));
    Toolbar1->addButton(QStringLiteral("New"), QStringLiteral("New HTML File"), toolbarpictures::blankPage());
    Toolbar1->addButton(QStringLiteral("Open"), QStringLiteral("Open HTML File "), toolbarpictures::openFolder());
    Toolbar1->addButton(QStringLiteral("Save"), QStringLiteral("Save Changes"), toolbarpictures::diskette());
    connect(Toolbar1, &tk::Toolbar::ButtonClick, this, &Form1::Toolbar1_ButtonClick);
    new ClientArea(client, Toolbar1);

    // Tab order: the editor box, the Preview button, then the toolbar.
    QWidget::setTabOrder(txtNotepad, cmd1);
    QWidget::setTabOrder(cmd1, Toolbar1);

    buildMenus(window);
    window->setClientSize(9390, 5370);
    txtNotepad->setFocus();
}

void Form1::buildMenus(tk::FormWindow *window)
{
    QMenuBar *bar = window->menuBar();
    auto item = [this](QMenu *menu, const QString &caption, void (Form1::*handler)()) {
        QAction *a = menu->addAction(caption);
        if (handler)
            connect(a, &QAction::triggered, this, handler);
        return a;
    };

    mnuFile = bar->addMenu(QStringLiteral("&File"));
    mnuFileNew = item(mnuFile, QStringLiteral("&New"), &Form1::mnuFileNew_Click);
    mnuFileOpen = item(mnuFile, QStringLiteral("&Open"), &Form1::mnuFileOpen_Click);
    mnuFileClose = item(mnuFile, QStringLiteral("&Close"), &Form1::mnuFileClose_Click);
    Bar1 = mnuFile->addSeparator();
    mnuFileSave = item(mnuFile, QStringLiteral("&Save"), &Form1::mnuFileSave_Click);
    mnuFileSaveAs = item(mnuFile, QStringLiteral("Save &As"), &Form1::mnuFileSaveAs_Click);
    Bar2 = mnuFile->addSeparator();
    mnuFileWiz = item(mnuFile, QStringLiteral("HTML &Wizard"), &Form1::mnuFileWiz_Click);
    mnuFileExit = item(mnuFile, QStringLiteral("&Exit"), &Form1::mnuFileExit_Click);

    mnuEdit = bar->addMenu(QStringLiteral("&Edit"));
    // The Edit menu sets its items' enabled states just before it opens.
    connect(mnuEdit, &QMenu::aboutToShow, this, &Form1::mnuEdit_Click);
    mnuEditCut = item(mnuEdit, QStringLiteral("&Cut"), &Form1::mnuEditCut_Click);
    mnuEditCopy = item(mnuEdit, QStringLiteral("C&opy"), &Form1::mnuEditCopy_Click);
    mnuEditPaste = item(mnuEdit, QStringLiteral("&Paste"), &Form1::mnuEditPaste_Click);
    Bar3 = mnuEdit->addSeparator();
    mnuEditSelect = item(mnuEdit, QStringLiteral("S&elect All "), &Form1::mnuEditSelect_Click);

    mnuFormat = bar->addMenu(QStringLiteral("&Format"));
    mnuFormatFont = item(mnuFormat, QStringLiteral("&Font"), &Form1::mnuFormatFont_Click);
    mnuFormatBody = item(mnuFormat, QStringLiteral("Body And Title"), &Form1::mnuFormatBody_Click);
    Bar4 = mnuFormat->addSeparator();
    mnuFormatHeading = mnuFormat->addMenu(QStringLiteral("&Heading"));
    mnuHeading1 = item(mnuFormatHeading, QStringLiteral("&1"), &Form1::mnuHeading1_Click);
    mnuHeading2 = item(mnuFormatHeading, QStringLiteral("&2"), &Form1::mnuHeading2_Click);
    mnuHeading3 = item(mnuFormatHeading, QStringLiteral("&3"), &Form1::mnuHeading3_Click);
    mnuHeading4 = item(mnuFormatHeading, QStringLiteral("&4"), &Form1::mnuHeading4_Click);
    mnuHeading5 = item(mnuFormatHeading, QStringLiteral("&5"), &Form1::mnuHeading5_Click);
    mnuHeading6 = item(mnuFormatHeading, QStringLiteral("&6"), &Form1::mnuHeading6_Click);
    // A screen reader would read the bare digits.
    int level = 1;
    for (QAction *heading : {mnuHeading1, mnuHeading2, mnuHeading3, mnuHeading4, mnuHeading5, mnuHeading6})
        tk::setAccessibleName(heading, QStringLiteral("Heading %1").arg(level++));
    mnuFormatScript = mnuFormat->addMenu(QStringLiteral("Sc&ript"));
    // No handler: the item is there and does nothing.
    mnuFormatJava = item(mnuFormatScript, QStringLiteral("&Insert JavaScript"), nullptr);

    mnuInsert = bar->addMenu(QStringLiteral("Inse&rt"));
    mnuInsertLink = item(mnuInsert, QStringLiteral("Link"), &Form1::mnuInsertLink_Click);
    mnuInsertHTML = item(mnuInsert, QStringLiteral("&HTML Essentials"), &Form1::mnuInsertHTML_Click);
}

void Form1::forgetControls()
{
    // The unloaded window is deleted later; until then nothing the box raises (a Change
    // it still has pending) may reach handlers whose controls are gone.
    if (txtNotepad)
        txtNotepad->disconnect(this);
    document.setBox(nullptr);
    Toolbar1 = nullptr;
    txtNotepad = nullptr;
    txtNotepadColours = nullptr;
    txtNotepadCheck = nullptr;
    cmd1 = nullptr;
    mnuFile = mnuEdit = mnuFormat = mnuFormatHeading = mnuFormatScript = mnuInsert = nullptr;
    mnuFileNew = mnuFileOpen = mnuFileClose = Bar1 = mnuFileSave = mnuFileSaveAs = Bar2 = mnuFileWiz =
        mnuFileExit = nullptr;
    mnuEditCut = mnuEditCopy = mnuEditPaste = Bar3 = mnuEditSelect = nullptr;
    mnuFormatFont = mnuFormatBody = Bar4 = nullptr;
    mnuHeading1 = mnuHeading2 = mnuHeading3 = mnuHeading4 = mnuHeading5 = mnuHeading6 = nullptr;
    mnuFormatJava = mnuInsertLink = mnuInsertHTML = nullptr;
}

void Form1::Form_Load()
{
    document.setTitle(DefaultTitle);
    setCaption(document.title());
    intOpened = 0;
    intSaved = 0;
    intHasFile = 0;
    intCanPaste = 0;
    document.announceState();
    mnuFileSaveAs->setEnabled(false);
    Toolbar1->Buttons(3)->setEnabled(false);
    mnuFileSave->setEnabled(false);
    mnuFileClose->setEnabled(false);
    mnuEditCut->setEnabled(false);
    mnuEditCopy->setEnabled(false);
    mnuEditPaste->setEnabled(false);
}

void Form1::mnuFileWiz_Click() { m_form4.show(); }

void Form1::mnuFormatBody_Click() { m_form5.show(); }

void Form1::mnuInsertLink_Click() { m_form3.show(); }

void Form1::cmd1_Click() { m_forming.show(); }

void Form1::txtNotepad_KeyPress(int &keyAscii)
{
    Q_UNUSED(keyAscii);
    if (intHasFile == 1) {
        document.setTitle(DefaultTitle);
        m_previewFile.writeBeforeKey();
    }
    if (caption() == DefaultTitle)
        mnuFileSaveAs->setEnabled(true);
}

void Form1::txtNotepad_Change()
{
    // An edit after a save makes the document unsaved again; the program's own
    // replacement of the whole text is no edit.
    if (!txtNotepad->isSettingWholeText() && intSaved != 0) {
        intSaved = 0;
        document.announceState();
    }
    if (intHasFile != 0)
        return;
    document.setTitle(DefaultTitle);
    m_previewFile.write();
}

void Form1::previewWriteFailed(const QString &error)
{
    const QString text = QStringLiteral("The preview file %1 cannot be written: %2\n"
                                        "Your document is unaffected; the preview may be out of date.")
                             .arg(QDir::toNativeSeparators(previewfile::path()), error);
    // One report at a time: a failure after a success while the report is still up
    // updates it instead of stacking another one.
    if (m_previewReport && m_previewReport->isVisible()) {
        m_previewReport->setText(text);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, DefaultTitle, text);
    box->setObjectName(QStringLiteral("PreviewWriteFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal and not activated: keystrokes keep going to the editor.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setModal(false);
    box->show();
    m_previewReport = box;
}
