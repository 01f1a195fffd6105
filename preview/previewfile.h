// The preview file: the editor's text kept on disk at one fixed place for the preview
// window to show.
#pragma once

#include "document/textencoding.h"

#include <QString>

class Form1;

namespace previewfile {

// tolvekBrowser.html in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
QString path();

// Writes data followed by CR LF to the preview file, through a file beside it that is
// swapped in for it in one step, so a reader never sees half a page and a link planted at
// that name is replaced rather than followed. On failure returns false and sets error.
bool writeContent(const char *data, qint64 length, QString *error);
// The same for text held in two pieces: first, then second, then CR LF.
bool writeContent(const char *first, qint64 firstLength, const char *second, qint64 secondLength,
                  QString *error);

// The same for the box's text as the page would be saved: in its encoding, its
// byte-order mark in front.
bool writeContent(textencoding::PageEncoding page, const textencoding::Text &text, QString *error);

// Removes the spares that runs which ended without their clean-up (killed, crashed, the
// power gone) left in the cache folder: files of the spare's name pattern, owned by the
// user, that no running instance holds. For the start of the program.
void removeLeftovers();

// Puts the editor's text into the file the next preview write goes into, in stretches
// while the program is idle, so that the first key after an Open writes only what it
// changed. The preview file itself is not touched.
void prepare(Form1 &editor);

// The preview write of the editor's text handlers: resets the editor's title to the
// default title, then rewrites the file. A failure is reported once when failures start,
// without taking the focus from the editor, and the next write tries again.
void write(Form1 &editor);
// The same with the text as it stands before the key being handled, for the handler that
// runs before each character key of a document opened from a file.
void writeBeforeKey(Form1 &editor);

} // namespace previewfile
