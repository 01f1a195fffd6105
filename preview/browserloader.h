// Creates the preview window's browser view from its module, loaded on first use, and
// passes the program's settings on to it.
#pragma once

#include <QString>

class QWidget;

namespace browserloader {

// The web view, or nullptr with error set when the module cannot be loaded.
QWidget *create(QWidget *parent, QString *error);

// Sets the encoding in which a view that create() made reads a page that does not
// declare its own ("windows-1252", "UTF-8").
void setDefaultTextEncoding(QWidget *view, const QString &name);

// While view shows previewFile, a relative request that the preview file's folder cannot
// answer is answered from documentFolder, as if the page had been opened from there; an
// empty documentFolder leaves such requests to the preview file's folder alone.
void setDocumentFolder(QWidget *view, const QString &previewFile, const QString &documentFolder);

// The preview file and the document's file, shown from their pageUrl(), are read by
// the view in the encoding named, whatever it would guess of a page that declares none.
void setPages(QWidget *view, const QString &previewFile, const QString &documentFile, const QString &documentFolder,
              const QString &encoding);

} // namespace browserloader
