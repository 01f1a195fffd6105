// The document the editor edits.
#include "document/document.h"

#include "box/notepadbox.h"

#include <QFileInfo>

Document::Document() = default;

Document::~Document() = default;

void Document::announceState() { Q_EMIT stateChanged(); }

NotepadBox *Document::box() const { return m_box; }

void Document::setBox(NotepadBox *box)
{
    if (box == m_box)
        return;
    // Cuts the old box off first, so its later changes no longer raise textChanged.
    disconnect(m_boxChange);
    m_box = box;
    if (box)
        m_boxChange = connect(box, &NotepadBox::Change, this, &Document::textChanged);
    Q_EMIT boxChanged();
}

void Document::setFile(const QString &path)
{
    // Made absolute before comparing, so a relative and an absolute spelling of one path count as
    // no change.
    const QString file = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    if (file == m_file)
        return;
    m_file = file;
    Q_EMIT fileChanged();
}

void Document::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    // Set before the signal, so a slot that calls title() gets the new one.
    m_title = title;
    Q_EMIT titleChanged();
}
