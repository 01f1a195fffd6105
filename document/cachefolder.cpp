/*
 * Finds the user's cache folder from the environment and creates folders with mkdir, one level at
 * a time from the top, stopping at the first that fails.
 */
#include "document/cachefolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace cachefolder {

QString path()
{
    const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(xdg)))
        return QString::fromLocal8Bit(xdg);
    return QDir::homePath() + QStringLiteral("/.cache");
}

bool makePrivate(const QString &folder, QString *error)
{
    // cleanPath drops doubled and trailing slashes, so each cut below ends in a name.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    // Starting at 1 skips the root's slash: /a/b makes /a, then /a/b.
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            *error = QStringLiteral("cannot create the folder %1: %2")
                         .arg(QDir::toNativeSeparators(QFile::decodeName(part)),
                              QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (slash < 0)
            return true;
    }
}

} // namespace cachefolder
