// Document files: read whole, written whole as the text followed by CR LF.
#pragma once

#include <QByteArray>
#include <QString>

namespace documentfile {

// Reads the whole file. On failure returns false and sets error to the system's reason.
bool read(const QString &path, qint64 maxBytes, QByteArray *data, QString *error);

// Writes data and CR LF so that the file holds either its old content or the new one,
// never a mix: a temporary file beside it is committed with one rename. The file keeps
// its permissions, a symbolic link stays a link and its target is written, and a folder
// that allows no temporary file gets the file written in place. The write counts only
// once it is committed; otherwise returns false and sets error.
bool write(const QString &path, const char *data, qint64 length, QString *error);

} // namespace documentfile
