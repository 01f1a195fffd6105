// The preview file: the document's text kept on disk at one fixed place for the preview
// window to show, following the edits of the document's box.
#pragma once

#include "document/textencoding.h"
#include "preview/previewstore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class Document;
class NotepadBox;

// What this run keeps of its preview file and the spare beside it, and the writes that
// keep them in step with the box. The program has one; its spare goes with it.
class PreviewFile : public QObject
{
    Q_OBJECT
public:
    explicit PreviewFile(Document &document);
    ~PreviewFile() override;

    // Writes data followed by CR LF to the preview file, through a file beside it that is
    // swapped in for it in one step, so a reader never sees half a page and a link planted
    // at that name is replaced rather than followed. On failure returns false and sets error.
    bool writeContent(const char *data, qint64 length, QString *error);
    // The same for text held in two pieces: first, then second, then CR LF.
    bool writeContent(const char *first, qint64 firstLength, const char *second, qint64 secondLength,
                      QString *error);
    // The same for the box's text as the page would be saved: in its encoding, its
    // byte-order mark in front.
    bool writeContent(textencoding::PageEncoding page, const textencoding::Text &text, QString *error);

    // Puts the document's text into the file the next preview write goes into, in stretches
    // while the program is idle, so that the first key after an Open writes only what it
    // changed. The preview file itself is not touched.
    void prepare();

    // The preview write of the editor's text handlers: rewrites the file with the
    // document's text. A failure is
    // raised once when failures start, and the next write tries again.
    void write();
    // The same with the text as it stands before the key being handled, for the handler
    // that runs before each character key of a document opened from a file.
    void writeBeforeKey();

Q_SIGNALS:
    // A write failed, the first since the last that succeeded; error is the system's reason.
    void writeFailed(const QString &error);

private:
    // Writes the box's text, or with hole.size the text less the bytes at hole.at.
    struct Hole
    {
        qint64 at = 0;
        qint64 size = 0;
    };
    void writeNow(Hole hole);
    qint64 followChanges(NotepadBox *box);
    void prepareNextStretch();

    Document &m_document;
    previewfile::Store m_store;
    // The editor box whose text the two files hold; another box holds other text.
    QPointer<NotepadBox> m_box;
    // The box whose text is being put into the spare while the program is idle, and the
    // encoding of its page.
    QPointer<NotepadBox> m_preparing;
    textencoding::PageEncoding m_preparingPage;
    // The next stretch of that preparation.
    QTimer m_stretchTimer;
    bool m_failing = false;
};
