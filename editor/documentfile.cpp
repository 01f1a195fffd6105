#include "editor/documentfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace documentfile {

bool read(const QString &path, qint64 maxBytes, QByteArray *data, QString *error)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        *error = QStringLiteral("it is a folder");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const qint64 size = file.size();
    if (size > maxBytes) {
        *error = QStringLiteral("the file is %1 bytes long; the editor holds at most %2 bytes")
                     .arg(size)
                     .arg(maxBytes);
        return false;
    }
    QByteArray buffer(size, Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(buffer.data() + got, size - got);
        if (n < 0) {
            *error = file.errorString();
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    // A file that grew while being read is read to its end; one that shrank, to what is there.
    if (got == size && !file.atEnd()) {
        const QByteArray rest = file.readAll();
        if (buffer.size() + rest.size() > maxBytes) {
            *error = QStringLiteral("the file is larger than the editor can hold");
            return false;
        }
        buffer.append(rest);
    } else {
        buffer.truncate(got);
    }
    *data = std::move(buffer);
    return true;
}

bool write(const QString &path, const char *data, qint64 length, QString *error)
{
    QString target = path;
    // Write through a link to its target, so the link itself stays in place.
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString resolved = info.canonicalFilePath();
        target = resolved.isEmpty() ? info.symLinkTarget() : resolved;
    }
    if (QFileInfo(target).isDir()) {
        *error = QStringLiteral("it is a folder");
        return false;
    }
    const bool existed = QFileInfo::exists(target);
    // A file the user may not write stays as it is, even where its folder would let a
    // rename replace it.
    if (existed && ::faccessat(AT_FDCWD, QFile::encodeName(target).constData(), W_OK, AT_EACCESS) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QFileDevice::Permissions permissions = existed ? QFile(target).permissions() : QFileDevice::Permissions();

    QSaveFile file(target);
    file.setDirectWriteFallback(true);
    // Unbuffered: the document goes to the file in one write, not through a copy.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    static const char crlf[2] = {'\r', '\n'};
    if (file.write(data, length) != length || file.write(crlf, 2) != 2) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    if (existed && QFile(target).permissions() != permissions)
        QFile::setPermissions(target, permissions);
    return true;
}

} // namespace documentfile
