// The editor window: its box, menus, toolbar and commands over the program's document.
#pragma once

#include "toolkit/commondialog.h"
#include "toolkit/toolkit.h"
#include "document/document.h"
#include "document/documentfile.h"
#include "document/textencoding.h"

#include <QPointer>
#include <QString>

class Form3;
class Form4;
class Form5;
class Forming;
class HtmlCheck;
class HtmlColours;
class NotepadBox;
class QAction;
class QMessageBox;
class QMenu;
class PreviewFile;
class QPushButton;
class Search;
namespace tk {
class Toolbar;
class ToolbarButton;
}

class Form1 : public tk::Form
{
    Q_OBJECT
public:
    static inline const QString DefaultTitle = Document::DefaultTitle;
    static inline const QString SavePromptText = QStringLiteral("Do you Want To Save Changes?");

    // The window edits the document, keeps its preview file in step, and opens the other
    // windows; the shared file and font dialog is the program's.
    Form1(Document &document, tk::CommonDialog &dialog, PreviewFile &previewFile, Search &search, Forming &forming,
          Form3 &form3, Form4 &form4, Form5 &form5);
    ~Form1() override;

    // The document the window edits, and its state under the names the window's handlers
    // use; the document owns it, across the window's unloads.
    Document &document;
    QString &strFilePath;
    qint16 &intOpened;
    qint16 &intAsked;
    qint16 &intAfterSave;
    qint16 &intSaved;
    qint16 &intHasFile;
    qint16 &intCanPaste;
    textencoding::PageEncoding &pageEncoding;

    // The file the document in the editor was last opened from or written to, whatever
    // the title says; empty for a document that has no file of its own.
    QString documentFile() const { return document.file(); }

    // The shared file and font dialog; keeps its settings for the whole run.
    tk::CommonDialog &cdbOpenSave;

    // Controls, present while the window is loaded.
    tk::Toolbar *Toolbar1 = nullptr;
    NotepadBox *txtNotepad = nullptr;
    // The box's syntax colouring and its problem marks, both on from the start; display
    // only, the bytes stay as they are. The box owns them.
    HtmlColours *txtNotepadColours = nullptr;
    HtmlCheck *txtNotepadCheck = nullptr;
    QPushButton *cmd1 = nullptr;

    QMenu *mnuFile = nullptr;
    QAction *mnuFileNew = nullptr, *mnuFileOpen = nullptr, *mnuFileClose = nullptr, *Bar1 = nullptr,
            *mnuFileSave = nullptr, *mnuFileSaveAs = nullptr, *Bar2 = nullptr, *mnuFileWiz = nullptr,
            *mnuFileExit = nullptr;
    QMenu *mnuEdit = nullptr;
    QAction *mnuEditCut = nullptr, *mnuEditCopy = nullptr, *mnuEditPaste = nullptr, *Bar3 = nullptr,
            *mnuEditSelect = nullptr;
    QMenu *mnuFormat = nullptr;
    QAction *mnuFormatFont = nullptr, *mnuFormatBody = nullptr, *Bar4 = nullptr;
    QMenu *mnuFormatHeading = nullptr;
    QAction *mnuHeading1 = nullptr, *mnuHeading2 = nullptr, *mnuHeading3 = nullptr, *mnuHeading4 = nullptr,
            *mnuHeading5 = nullptr, *mnuHeading6 = nullptr;
    QMenu *mnuFormatScript = nullptr;
    QAction *mnuFormatJava = nullptr;
    QMenu *mnuInsert = nullptr;
    QAction *mnuInsertLink = nullptr, *mnuInsertHTML = nullptr;

    // The load reset.
    void Form_Load() override;
    // Closing the window.
    void Form_Unload(bool &cancel) override;

    // File menu and toolbar.
    void mnuFileNew_Click();
    void mnuFileOpen_Click();
    void mnuFileClose_Click();
    void mnuFileSave_Click();
    void mnuFileSaveAs_Click();
    void mnuFileWiz_Click();
    void mnuFileExit_Click();
    void Toolbar1_ButtonClick(tk::ToolbarButton *button);

    // Edit menu.
    void mnuEdit_Click();
    void mnuEditCut_Click();
    void mnuEditCopy_Click();
    void mnuEditPaste_Click();
    void mnuEditSelect_Click();

    // Format and Insert menus.
    void mnuFormatFont_Click();
    void mnuFormatBody_Click();
    void mnuHeading1_Click();
    void mnuHeading2_Click();
    void mnuHeading3_Click();
    void mnuHeading4_Click();
    void mnuHeading5_Click();
    void mnuHeading6_Click();
    void mnuInsertLink_Click();
    void mnuInsertHTML_Click();

    void cmd1_Click();

    // The editor box's events.
    void txtNotepad_KeyPress(int &keyAscii);
    void txtNotepad_Change();
    // A file dropped on the box opens as a file chosen in Open does.
    void txtNotepad_FileDropped(const QString &path);

    // The preview file could not be written, the first time since it last was: told
    // without taking the focus from the editor.
    void previewWriteFailed(const QString &error);

protected:
    void createControls(tk::FormWindow *window) override;
    void forgetControls() override;

private:
    void buildMenus(tk::FormWindow *window);
    // Save and Save As as operations; true when the document was written.
    bool save();
    bool saveAs();
    // The save-changes prompt's Yes and No branches. Returns false when the command that
    // asked must stop: Cancel, or a Yes whose save wrote nothing.
    bool askToSave(bool withCancel, bool setsAsked);
    // Open: the prompt, then the file chosen in the open dialog, or the one given.
    void openDocument(const QString &droppedPath);
    // Writes the page, in its own encoding or in the one given.
    bool writeDocument(const QString &path, std::optional<textencoding::Encoding> encoding = std::nullopt);
    // Makes the page's declaration name the encoding, or puts one in, as one step for Undo.
    void declareEncoding(textencoding::Encoding encoding);
    // Says, beside the editor, that the page just opened has bytes its encoding does not
    // read, how they are kept, and why the page was read in that encoding.
    void noteRawBytes(const QString &path, const textencoding::Opened &opened);
    // Asked when the page's encoding cannot hold a character of the text: true to save
    // the page as UTF-8 instead.
    bool askToSaveAsUtf8(const QString &path, textencoding::Encoding encoding,
                         const textencoding::Unencodable &character);
    // Before a save over the file this document was read from or last written to: true
    // where the file is as it was then, or where the user agrees to overwrite what
    // another program made of it.
    bool mayOverwrite(const QString &path);
    void rememberOnDisk(const QString &path, const documentfile::FileStamp &stamp);
    void emptyText();

    PreviewFile &m_previewFile;
    Search &m_search;
    Forming &m_forming;
    Form3 &m_form3;
    Form4 &m_form4;
    Form5 &m_form5;
    // Whether strFilePath names the file of the document now in the editor, so Save may
    // write there without asking.
    bool m_filePathIsDocument = false;
    // How the document's file was on disk when it was last read or written.
    documentfile::FileStamp m_onDisk;
    // Set while Exit closes the window after it has asked.
    bool m_exitHasAsked = false;
    // The report of a failed preview write while it is up.
    QPointer<QMessageBox> m_previewReport;
    QPointer<QMessageBox> m_encodingNote;
};
