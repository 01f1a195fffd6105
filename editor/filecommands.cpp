// The File menu's document commands, the save-changes prompt, the window's close
// handling and the toolbar dispatch.
#include "editor/form1.h"

#include "toolkit/msgbox.h"
#include "toolkit/toolbar.h"
#include "document/documentfile.h"
#include "box/notepadbox.h"
#include "document/pageload.h"
#include "preview/forming.h"
#include "preview/previewfile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <optional>

namespace {

// A busy cursor while a whole document is read or written.
struct BusyCursor
{
    // Qt keeps override cursors on a stack, so each one set needs one restore. Tying the pair to a
    // scope covers early returns as well.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

// A save that rewrote the file in place and was cut off leaves a whole copy of the text
// it was saving. Open says so and offers that text instead of the file's; false where the
// user cancels the Open.
bool takeInterruptedSave(const QString &path, QByteArray *data)
{
    const QString copy = documentfile::interruptedSaveCopy(path);
    if (copy.isEmpty())
        return true;
    const QString file = QDir::toNativeSeparators(path);
    QByteArray saved;
    QString error;
    bool read = false;
    {
        BusyCursor busy;
        read = documentfile::read(copy, NotepadBox::MaxBytes, &saved, &error);
    }
    if (!read) {
        tk::ErrorBox(QStringLiteral("A save of %1 was cut off before it finished. The text it was saving is kept "
                                    "in %2, which cannot be read:\n%3\n\nThe file opens as it is.")
                         .arg(file, QDir::toNativeSeparators(copy), error),
                     Form1::DefaultTitle);
        return true;
    }
    // Cut off after the file was wholly written: nothing is lost.
    if (saved == *data) {
        QFile::remove(copy);
        return true;
    }
    const int answer = tk::MsgBox(
        QStringLiteral("A save of %1 was cut off before it finished: the file may hold part of the new text and "
                       "part of the old.\n\nThe whole text that was being saved is kept in %2.\n\nOpen that text "
                       "instead of the file's? It opens as an unsaved document; saving it writes it to %1. No opens "
                       "the file as it is and keeps that text in a file of its own beside it.")
            .arg(file, QDir::toNativeSeparators(copy)),
        tk::vbYesNoCancel, tk::vbQuestion, Form1::DefaultTitle);
    if (answer == tk::vbCancel)
        return false;
    if (answer == tk::vbYes) {
        *data = std::move(saved);
        return true;
    }
    // The file opens as it is, and a save of it would take the hidden copy away: the
    // text goes under a name of its own first.
    QString kept;
    {
        BusyCursor busy;
        kept = documentfile::keepInterruptedSaveCopy(path, copy, saved, &error);
    }
    if (kept.isEmpty()) {
        tk::ErrorBox(QStringLiteral("The whole text that was being saved cannot be kept under a name of its own "
                                    "beside %1 or in the cache folder:\n%2\n\nIt stays in %3, and %1 does not "
                                    "open, so that no save of it takes that text away. Open it again and answer "
                                    "Yes to take that text.")
                         .arg(file, error, QDir::toNativeSeparators(copy)),
                     Form1::DefaultTitle);
        return false;
    }
    tk::InfoBox(QStringLiteral("The whole text that was being saved is kept in %1.\n\n%2 opens as it is.")
                    .arg(QDir::toNativeSeparators(kept), file),
                Form1::DefaultTitle);
    return true;
}

// The Open dialog's first choice: the page's own rule.
const QString AutomaticEncoding = QStringLiteral("Automatic");

QStringList encodingNames()
{
    QStringList names;
    for (const textencoding::Encoding e : textencoding::allEncodings())
        names << textencoding::name(e);
    return names;
}

bool isUtf(textencoding::Encoding e)
{
    using textencoding::Encoding;
    return e == Encoding::Utf8 || e == Encoding::Utf16LE || e == Encoding::Utf16BE;
}

} // namespace

void Form1::emptyText()
{
    txtNotepad->setBytes(QByteArray());
    // A new document: Enter goes back to CR LF, whatever the last opened file used, and
    // it is UTF-8, whatever the last opened file was in.
    txtNotepad->adoptLineEndOf(nullptr, 0);
    pageEncoding = {};
    // strFilePath, if set, belongs to the document that was just thrown away.
    m_filePathIsDocument = false;
    rememberOnDisk(QString(), {});
    document.announceState();
}

bool Form1::askToSave(bool withCancel, bool setsAsked)
{
    const int answer = tk::MsgBox(SavePromptText, withCancel ? tk::vbYesNoCancel : tk::vbYesNo,
                                  tk::vbQuestion, caption());
    if (answer == tk::vbNo) {
        if (setsAsked)
            intAsked = 1;
        document.setTitle(DefaultTitle);
        emptyText();
        return true;
    }
    if (answer == tk::vbYes) {
        if (setsAsked)
            intAsked = 1;
        intAfterSave = 23;
        return intOpened == 1 ? save() : saveAs();
    }
    return false;
}

void Form1::mnuFileNew_Click()
{
    mnuFileClose->setEnabled(false);
    mnuFileSave->setEnabled(false);
    Toolbar1->Buttons(3)->setEnabled(false);
    mnuFileSaveAs->setEnabled(false);
    // Saved text is dropped without a question, and unsaved text is asked about.
    if (intSaved == 1)
        emptyText();
    else if (!txtNotepad->isEmpty())
        askToSave(true, false);
    else {
        // An empty editor is a new document too: a file opened earlier is not its own.
        m_filePathIsDocument = false;
        // Left as it was, the earlier file's encoding would be used to write the new text.
        pageEncoding = {};
        rememberOnDisk(QString(), {});
    }
}

void Form1::mnuFileClose_Click() { mnuFileNew_Click(); }

// An empty path makes openDocument() show the dialog; a dropped file brings its own path and skips
// it.
void Form1::mnuFileOpen_Click() { openDocument(QString()); }

void Form1::txtNotepad_FileDropped(const QString &path) { openDocument(path); }

void Form1::openDocument(const QString &droppedPath)
{
    if (!txtNotepad->isEmpty() && intSaved == 0 && !askToSave(true, true))
        return;
    intSaved = 0;
    intOpened = 1;
    mnuFileClose->setEnabled(true);
    QString path = droppedPath;
    // A page is read by its own rule, unless the Open dialog names an encoding.
    std::optional<textencoding::Encoding> chosen;
    if (path.isEmpty()) {
        cdbOpenSave.CancelError = true;
        // Only these two dialogs offer the choice: no other use of the dialog keeps it.
        cdbOpenSave.Encodings = QStringList{AutomaticEncoding} + encodingNames();
        cdbOpenSave.Encoding = AutomaticEncoding;
        try {
            cdbOpenSave.DialogTitle = QStringLiteral("File Open");
            cdbOpenSave.FileName = QStringLiteral("*.htm;*.html");
            cdbOpenSave.ShowOpen();
        } catch (const tk::TrappedError &) {
            cdbOpenSave.Encodings.clear();
            return;
        }
        cdbOpenSave.Encodings.clear();
        path = cdbOpenSave.FileName;
        chosen = textencoding::encodingNamed(cdbOpenSave.Encoding);
    }
    QString error;
    const auto cannotOpen = [&] {
        tk::ErrorBox(QStringLiteral("Cannot open %1:\n%2").arg(QDir::toNativeSeparators(path), error), DefaultTitle);
    };
    // Taken before the read: a change while it reads counts as a change since.
    const documentfile::FileStamp onDisk = documentfile::stampOf(path);
    // The file's bytes, or the interrupted save's, become the box's UTF-8 as they are read.
    PageLoad page(*txtNotepad, chosen);
    if (documentfile::interruptedSaveCopy(path).isEmpty()) {
        BusyCursor busy;
        if (!page.readFile(path, &error)) {
            cannotOpen();
            return;
        }
    } else {
        // The text of a cut-off save is offered instead where it differs from the file's.
        QByteArray data;
        {
            BusyCursor busy;
            if (!documentfile::read(path, NotepadBox::MaxBytes, &data, &error)) {
                cannotOpen();
                return;
            }
        }
        if (!takeInterruptedSave(path, &data))
            return;
        BusyCursor busy;
        if (!page.takeWhole(data, &error)) {
            cannotOpen();
            return;
        }
    }
    const textencoding::Opened opened = page.opened();
    {
        BusyCursor busy;
        strFilePath = path;
        intHasFile = 1;
        mnuFileSave->setEnabled(true);
        Toolbar1->Buttons(3)->setEnabled(true);
        std::unique_ptr<NotepadBox::Loading> text = page.takeText();
        txtNotepad->adoptLineEndOf(text->firstLineEnd());
        // Before the text, so that whatever its Change sets off sees the new page.
        pageEncoding = opened.page;
        txtNotepad->setText(std::move(text));
    }
    m_filePathIsDocument = true;
    rememberOnDisk(path, onDisk);
    document.setTitle(path);
    document.announceState();
    m_previewFile.prepare();
    if (opened.rawBytes > 0)
        noteRawBytes(path, opened);
}

void Form1::noteRawBytes(const QString &path, const textencoding::Opened &opened)
{
    const QString encoding = textencoding::name(opened.page.encoding);
    const QString text =
        QStringLiteral("%1 is read as %2, %3.\n\n%4 no character in %2. %5 kept as %6: each shows in the box "
                       "as x and its value (x93), and saving writes the byte back unchanged. To read the page in "
                       "another encoding, open it again and choose the encoding in the Open dialog.")
            .arg(QDir::toNativeSeparators(path), encoding, opened.why,
                 opened.rawBytes == 1 ? QStringLiteral("1 of its bytes is")
                                      : QStringLiteral("%1 of its bytes are").arg(opened.rawBytes),
                 opened.rawBytes == 1 ? QStringLiteral("It is") : QStringLiteral("They are"),
                 opened.rawBytes == 1 ? QStringLiteral("it is") : QStringLiteral("they are"));
    // One note at a time, beside the editor: the page is open and can be edited.
    QMessageBox *note = m_encodingNote;
    if (!note) {
        note = new QMessageBox(QMessageBox::Information, DefaultTitle, text, QMessageBox::Ok, window());
        note->setObjectName(QStringLiteral("EncodingNote"));
        note->setAttribute(Qt::WA_DeleteOnClose);
        note->setAttribute(Qt::WA_ShowWithoutActivating);
        note->setWindowModality(Qt::NonModal);
        m_encodingNote = note;
    }
    note->setText(text);
    note->show();
}

void Form1::rememberOnDisk(const QString &path, const documentfile::FileStamp &stamp)
{
    document.setFile(path);
    m_onDisk = stamp;
}

bool Form1::mayOverwrite(const QString &path)
{
    if (document.file().isEmpty() || QFileInfo(path).absoluteFilePath() != document.file())
        return true;
    const documentfile::FileStamp now = documentfile::stampOf(path);
    if (now == m_onDisk)
        return true;
    const QString file = QDir::toNativeSeparators(path);
    const QString text =
        now.exists ? QStringLiteral("%1 has been changed by another program since this document was opened or "
                                    "last saved there.\n\nOverwrite it with this document? No leaves the file as "
                                    "the other program made it and this document unsaved.")
                         .arg(file)
                   : QStringLiteral("%1 has been deleted or moved by another program since this document was "
                                    "opened or last saved there.\n\nSave this document there all the same? No "
                                    "leaves it unsaved.")
                         .arg(file);
    return tk::MsgBox(text, tk::vbYesNo, tk::vbQuestion, DefaultTitle) == tk::vbYes;
}

bool Form1::writeDocument(const QString &path, std::optional<textencoding::Encoding> encoding)
{
    using textencoding::Encoding;
    // The page as it is to be written: in its own encoding, or in the one Save As chose,
    // which then carries its byte-order mark where it has one, so that the page reads
    // back in it whatever it declares.
    textencoding::PageEncoding page = pageEncoding;
    if (encoding && *encoding != page.encoding)
        page = {*encoding, isUtf(*encoding)};
    const auto textNow = [this] {
        const NotepadBox::Pieces pieces = txtNotepad->pieces();
        return textencoding::Text{pieces.first, pieces.firstLength, pieces.second, pieces.secondLength};
    };
    QString error;
    std::optional<BusyCursor> busy(std::in_place);
    textencoding::Encoded bytes;
    if (!page.isBoxBytes()) {
        bytes = textencoding::encode(page, textNow());
        if (bytes.unencodable) {
            // Never a "?" in the character's place: the whole page goes as UTF-8, or nothing.
            bytes.bytes.clear();
            busy.reset();
            if (!askToSaveAsUtf8(path, page.encoding, *bytes.unencodable))
                return false;
            busy.emplace();
            page = {Encoding::Utf8, true};
            bytes = textencoding::encode(page, textNow());
        }
    }
    // Into an encoding without a byte-order mark the page's declaration says which.
    if (page.encoding != pageEncoding.encoding && !isUtf(page.encoding)) {
        declareEncoding(page.encoding);
        bytes = textencoding::encode(page, textNow());
    }
    const bool written =
        page.isBoxBytes()
            ? documentfile::write(path, txtNotepad->characterPointer(), txtNotepad->byteLength(), &error)
            : documentfile::write(path, bytes.bytes.constData(), bytes.bytes.size(), &error,
                                  textencoding::lineEnd(page));
    if (written) {
        // From now on the page is in it: the preview file too.
        pageEncoding = page;
        return true;
    }
    busy.reset();
    tk::ErrorBox(QStringLiteral("Cannot save %1:\n%2").arg(QDir::toNativeSeparators(path), error), DefaultTitle);
    return false;
}

void Form1::declareEncoding(textencoding::Encoding encoding)
{
    // The declaration is read from the first 1,024 bytes of the page; the box's UTF-8
    // may hold them in more.
    const qint64 window = std::min<qint64>(txtNotepad->byteLength(), 4096);
    QByteArray head;
    NotepadBox::append(txtNotepad->pieces(), head, 0, window);
    const textencoding::Label declared = textencoding::declaredEncoding(head.constData(), head.size());
    const QByteArray name = textencoding::name(encoding).toLatin1();
    qint64 at = 0, length = 0;
    QByteArray replacement = name;
    if (declared.at >= 0) {
        at = declared.at;
        length = declared.length;
    } else {
        // A new declaration, just inside <head> where there is one, else after the
        // document type, else at the start.
        replacement = "<meta charset=\"" + name + "\">";
        const QByteArray lower = head.left(1024).toLower();
        qsizetype headTag = lower.indexOf("<head");
        while (headTag >= 0 && headTag + 5 < lower.size() && lower[headTag + 5] != '>' &&
               lower[headTag + 5] != ' ' && lower[headTag + 5] != '\t' && lower[headTag + 5] != '\n' &&
               lower[headTag + 5] != '\r')
            headTag = lower.indexOf("<head", headTag + 5);
        const qsizetype headEnd = headTag >= 0 ? lower.indexOf('>', headTag) : -1;
        if (headEnd >= 0) {
            at = headEnd + 1;
        } else if (lower.startsWith("<!doctype") && lower.indexOf('>') >= 0) {
            at = lower.indexOf('>') + 1;
        }
    }
    // One step for Undo.
    txtNotepad->SendScintilla(QsciScintillaBase::SCI_BEGINUNDOACTION);
    txtNotepad->SendScintilla(QsciScintillaBase::SCI_SETTARGETRANGE, at, at + length);
    txtNotepad->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, replacement.size(), replacement.constData());
    txtNotepad->SendScintilla(QsciScintillaBase::SCI_ENDUNDOACTION);
}

bool Form1::askToSaveAsUtf8(const QString &path, textencoding::Encoding encoding,
                            const textencoding::Unencodable &character)
{
    const char32_t c = character.character;
    const QString text =
        QStringLiteral("%1 is to be saved as %2, and %2 cannot hold the character \u201C%3\u201D (U+%4).\n\n"
                       "Save the page as UTF-8 instead? Every character is kept. The file will start with "
                       "UTF-8's byte-order mark (the bytes EF BB BF), which browsers and this editor read "
                       "before any declaration of the encoding in the page, so that the page reads back as "
                       "UTF-8; the page's own declaration, if it has one, is left as it is.")
            .arg(QDir::toNativeSeparators(path), textencoding::name(encoding), QString::fromUcs4(&c, 1),
                 QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper());
    QMessageBox box(QMessageBox::Question, DefaultTitle, text, QMessageBox::Save | QMessageBox::Cancel,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("SaveAsUtf8"));
    box.button(QMessageBox::Save)->setText(QStringLiteral("Save as &UTF-8"));
    // Enter keeps the page as it is; changing its encoding is a choice of its own.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Save;
}

void Form1::mnuFileSave_Click() { save(); }

bool Form1::save()
{
    // Save writes only to the file this document was opened from; otherwise it asks.
    if (strFilePath.isEmpty() || !m_filePathIsDocument)
        return saveAs();
    if (!mayOverwrite(strFilePath) || !writeDocument(strFilePath))
        return false;
    rememberOnDisk(strFilePath, documentfile::stampOf(strFilePath));
    intHasFile = 1;
    intSaved = 1;
    strFilePath.clear();
    m_filePathIsDocument = false;
    document.announceState();
    return true;
}

void Form1::mnuFileSaveAs_Click() { saveAs(); }

bool Form1::saveAs()
{
    cdbOpenSave.CancelError = true;
    try {
        cdbOpenSave.DialogTitle = QStringLiteral("Save As");
        cdbOpenSave.FileName = QStringLiteral("*.html;*.htm");
        cdbOpenSave.DefaultExt = QStringLiteral("htm");
        cdbOpenSave.Filter = QStringLiteral("*.html;*.htm");
        cdbOpenSave.Encodings = encodingNames();
        cdbOpenSave.Encoding = textencoding::name(pageEncoding.encoding);
        cdbOpenSave.ShowSave();
    } catch (const tk::TrappedError &) {
        cdbOpenSave.Encodings.clear();
        return false;
    }
    cdbOpenSave.Encodings.clear();
    const QString path = cdbOpenSave.FileName;
    if (!mayOverwrite(path) || !writeDocument(path, textencoding::encodingNamed(cdbOpenSave.Encoding)))
        return false;
    rememberOnDisk(path, documentfile::stampOf(path));
    document.setTitle(path);
    intHasFile = 1;
    intSaved = 1;
    strFilePath.clear();
    m_filePathIsDocument = false;
    document.announceState();
    if (intAfterSave == 23) {
        document.setTitle(DefaultTitle);
        emptyText();
        Form_Load();
    }
    return true;
}

void Form1::mnuFileExit_Click()
{
    bool asked = false;
    if (!txtNotepad->isEmpty() && intSaved == 0) {
        if (!askToSave(true, true))
            return;
        asked = true;
    }
    m_exitHasAsked = asked;
    const bool closed = unload();
    m_exitHasAsked = false;
    if (closed)
        m_forming.unload();
}

void Form1::Form_Unload(bool &cancel)
{
    const bool askedByExit = m_exitHasAsked && intAsked == 1;
    if (!txtNotepad->isEmpty() && intSaved == 0 && !askedByExit) {
        if (!askToSave(false, false)) {
            cancel = true;
            return;
        }
    }
    m_forming.unload();
}

void Form1::Toolbar1_ButtonClick(tk::ToolbarButton *button)
{
    // The buttons call the menu's own handlers, so both ways behave alike. A button with another
    // key does nothing here.
    const QString &key = button->Key;
    if (key == QLatin1String("New"))
        mnuFileNew_Click();
    else if (key == QLatin1String("Open"))
        mnuFileOpen_Click();
    else if (key == QLatin1String("Save"))
        mnuFileSave_Click();
}
