// The document the editor edits: the box that holds its text, the file it came from, its
// encoding, its state and the title they give the editor, with signals for their changes.
#pragma once

#include "document/textencoding.h"

#include <QObject>
#include <QPointer>
#include <QString>

class NotepadBox;

// The program has one. It outlives the editor window's loads and unloads: the box comes
// and goes with the window, the rest stays.
class Document : public QObject
{
    Q_OBJECT
public:
    static inline const QString DefaultTitle = QStringLiteral("Corvanth-Quillary");

    Document();
    ~Document() override;

    // The state the editor's commands keep; they say when it changed (announceState).
    QString strFilePath;
    qint16 intOpened = 0;
    qint16 intAsked = 0;
    qint16 intAfterSave = 0;
    qint16 intSaved = 0;
    qint16 intHasFile = 0;
    qint16 intCanPaste = 0;
    // The encoding the document is read and written in: found by Open, UTF-8 for a new
    // document. The box holds UTF-8 whatever it is; Save and the preview file convert.
    textencoding::PageEncoding pageEncoding;
    // Raises stateChanged: the editor's commands call it once they have changed the state.
    void announceState();

    // The box that holds the text while the editor window is loaded, else none.
    NotepadBox *box() const;
    void setBox(NotepadBox *box);

    // The file the document was last opened from or written to, whatever the title says,
    // as an absolute path; empty for a document that has no file of its own.
    QString file() const { return m_file; }
    void setFile(const QString &path);

    // The editor window's title: DefaultTitle, or the file the document was opened from
    // or last saved as until it is edited.
    QString title() const { return m_title; }
    void setTitle(const QString &title);

Q_SIGNALS:
    // The box's text changed (its Change), or the box came or went.
    void textChanged();
    void boxChanged();
    void fileChanged();
    void stateChanged();
    void titleChanged();

private:
    QPointer<NotepadBox> m_box;
    QMetaObject::Connection m_boxChange;
    QString m_file;
    QString m_title = DefaultTitle;
};
