#include "document/documentfile.h"

#include "document/cachefolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace documentfile {

namespace {

// Taken when the program starts: a temporary file older than this is left over from an
// earlier run that was killed while saving.
const timespec ProgramStart = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

FreeMemoryProbe g_probe = nullptr;
qint64 g_readStretch = 0;
// A stretch of the file at a time, while the stretch before it is still in the cache.
constexpr qint64 DefaultStretch = 1 << 20;

const QString TemporaryMarker = QStringLiteral(".saving-");
const QString CopyMarker = QStringLiteral(".save-copy");
constexpr int TemporaryRandomLength = 6;

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a file");
}

QString notRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    return QStringLiteral("it is not a regular file: it is %1").arg(kindOf(mode));
}

QString megabytes(qint64 bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); }

qint64 memAvailable()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray all = meminfo.readAll();
    for (const QByteArray &line : all.split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        bool ok = false;
        const qint64 kb = parts.value(1).toLongLong(&ok);
        return ok ? kb * 1024 : -1;
    }
    return -1;
}

// The longest line in bytes of a text fed to it in pieces; CR, LF and CR LF all end a
// line.
struct LineMeter
{
    qint64 current = 0; // the line the last piece ended in, so far
    qint64 longest = 0;

    void feed(const char *data, qint64 size)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(data);
        // Where the line being measured starts in this piece (before it: negative). Every
        // CR and every LF ends one, so the LF of a CR LF ends one of no bytes.
        qint64 start = -current;
        qint64 i = 0;
#if defined(__SSE2__)
        // Sixteen bytes at a time, four at once: most of them end no line. Once a line of
        // 64 bytes has been seen, only the first and the last line end of the 64 can end
        // a longer one; those between end lines shorter than that.
        const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
        const auto endsIn = [&](qint64 at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
            return quint64(unsigned(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)))));
        };
        for (; i + 64 <= size; i += 64) {
            quint64 ends = endsIn(i) | endsIn(i + 16) << 16 | endsIn(i + 32) << 32 | endsIn(i + 48) << 48;
            if (longest < 64) {
                while (ends != 0) {
                    const qint64 at = i + __builtin_ctzll(ends);
                    longest = std::max(longest, at - start);
                    start = at + 1;
                    ends &= ends - 1;
                }
                continue;
            }
            // The first line end, or the end of the 64 where there is none: the line so far
            // counts then, as it is at least that long.
            const qint64 first = ends != 0 ? i + __builtin_ctzll(ends) : i + 64;
            longest = std::max(longest, first - start);
            if (ends != 0)
                start = i + 64 - __builtin_clzll(ends);
        }
#endif
        for (; i < size; ++i) {
            if (p[i] == '\r' || p[i] == '\n') {
                longest = std::max(longest, i - start);
                start = i + 1;
            }
        }
        current = size - start;
        longest = std::max(longest, current);
    }
};

qint64 spareMemory(qint64 free) { return free - free / 4; }

bool tooLargeForMemory(qint64 size, qint64 longest, QString *error)
{
    const qint64 free = freeMemory();
    const qint64 need = memoryNeeded(size, longest);
    // A quarter of what is free stays for the rest of the machine.
    if (free < 0 || need <= spareMemory(free))
        return false;
    *error = QStringLiteral("holding it would take about %1 MB of memory, more than the machine can spare: "
                            "only %2 MB are free")
                 .arg(megabytes(need), megabytes(free));
    return true;
}

bool readAll(int fd, char *to, qint64 want, qint64 *got, int *err)
{
    *got = 0;
    while (*got < want) {
        const ssize_t n = ::read(fd, to + *got, size_t(std::min<qint64>(want - *got, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *err = errno;
            return false;
        }
        if (n == 0)
            break;
        *got += n;
    }
    return true;
}

bool writeAll(int fd, const char *data, qint64 length, qint64 offset, bool positioned, int *err)
{
    qint64 done = 0;
    while (done < length) {
        const size_t chunk = size_t(std::min<qint64>(length - done, 1 << 30));
        const ssize_t n = positioned ? ::pwrite(fd, data + done, chunk, off_t(offset + done))
                                     : ::write(fd, data + done, chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *err = errno;
            return false;
        }
        if (n == 0) {
            *err = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

bool writeDocument(int fd, const char *data, qint64 length, QByteArrayView lineEnd, bool positioned, int *err)
{
    return writeAll(fd, data, length, 0, positioned, err) &&
           writeAll(fd, lineEnd.data(), lineEnd.size(), length, positioned, err);
}

// The permission bits a new file gets, as open() would give them.
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return 0666 & ~mode_t(mask);
            }
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

// The longest file name the folder takes, in bytes.
qsizetype nameLimit(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? qsizetype(limit) : 255;
}

// A mark of the whole name that a name cut short keeps: eight hex digits of its hash.
QByteArray nameMark(const QByteArray &fileName)
{
    return QCryptographicHash::hash(fileName, QCryptographicHash::Sha1).toHex().left(8);
}

// The part of a hidden name beside a file that stands for the file: its name where
// "." + name + suffix fits the folder's limit, else the name cut short at a character's
// start, then "~" and the mark of the whole name, so two long names never share it.
QByteArray hiddenStem(const QByteArray &fileName, qsizetype suffixLength, qsizetype limit)
{
    if (1 + fileName.size() + suffixLength <= limit)
        return fileName;
    qsizetype keep = std::max<qsizetype>(0, limit - 1 - suffixLength - 9);
    while (keep > 0 && (uchar(fileName.at(keep)) & 0xC0) == 0x80)
        --keep;
    return fileName.left(keep) + '~' + nameMark(fileName);
}

QString temporaryName(const QString &folder, const QString &fileName)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const QByteArray marker = TemporaryMarker.toLatin1();
    QByteArray name = '.' + hiddenStem(QFile::encodeName(fileName), marker.size() + TemporaryRandomLength,
                                       nameLimit(folder)) +
                      marker;
    for (int i = 0; i < TemporaryRandomLength; ++i)
        name += alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))];
    return folder + QLatin1Char('/') + QFile::decodeName(name);
}

bool olderThanProgram(const struct stat &st)
{
    if (st.st_mtim.tv_sec != ProgramStart.tv_sec)
        return st.st_mtim.tv_sec < ProgramStart.tv_sec;
    return st.st_mtim.tv_nsec < ProgramStart.tv_nsec;
}

// Removes what an earlier run that was killed while saving this file left beside it.
// A temporary file that is newer than this program may belong to another one still
// saving, and stays.
void removeStaleTemporaries(const QString &folder, const QString &fileName)
{
    const QByteArray folderName = QFile::encodeName(folder);
    DIR *dir = ::opendir(folderName.constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!isTemporaryNameOf(name, fileName))
            continue;
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && olderThanProgram(st))
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Opens without waiting (a pipe would wait for its other end) and makes sure that what
// was opened is a regular file. Returns the descriptor, or -1 with error set.
int openRegular(const QByteArray &name, int flags, struct stat *st, QString *error)
{
    const int fd = ::open(name.constData(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = systemError(errno);
        return -1;
    }
    if (::fstat(fd, st) != 0)
        *error = systemError(errno);
    else if (!S_ISREG(st->st_mode))
        *error = notRegular(st->st_mode);
    else
        return fd;
    ::close(fd);
    return -1;
}

// The file a save of path writes: the target of a symbolic link, else path itself.
QString linkTarget(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString resolved = info.canonicalFilePath();
    return resolved.isEmpty() ? info.symLinkTarget() : resolved;
}

// Where an in-place save keeps a whole copy of the new text while it overwrites the file:
// beside it, or, where the folder takes no new file, in the cache folder under the file's
// device and inode, which the in-place write keeps.
QStringList copyPlaces(const QString &target, const struct stat &st)
{
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    const QByteArray stem = hiddenStem(QFile::encodeName(info.fileName()), CopyMarker.size(), nameLimit(folder));
    return {folder + QLatin1String("/.") + QFile::decodeName(stem) + CopyMarker,
            cachefolder::path() + QStringLiteral("/save-copy-%1-%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino))};
}

// Opens a new file in folder for the user alone to write: unnamed where the file system
// has O_TMPFILE, so that a kill before it is linked in leaves nothing behind; where it
// has none, under a new hidden temporary name of fileName's (set in named), which a later
// Open or save of that file clears away. -1 with err set where the folder takes no file.
int openTemporary(const QString &folder, const QString &fileName, QString *named, int *err)
{
    named->clear();
    int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    *err = errno;
    // These say the folder takes no new file at all, unnamed or not.
    if (fd >= 0 || *err == EACCES || *err == EPERM || *err == EROFS || *err == ENOENT || *err == ENOTDIR ||
        *err == ENOSPC || *err == EDQUOT)
        return fd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *named = temporaryName(folder, fileName);
        fd = ::open(QFile::encodeName(*named).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        *err = errno;
        if (fd >= 0 || *err != EEXIST)
            break;
    }
    if (fd < 0)
        named->clear();
    return fd;
}

// Gives the whole, unnamed file fd the name given, where nothing has it yet; false with
// err set (EEXIST where something has) where it cannot.
bool linkUnnamed(int fd, const QByteArray &name, int *err)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    *err = errno;
    return false;
}

// Links the whole, unnamed file fd in under a new hidden temporary name of fileName's,
// for the rename that puts it in place. Sets named; false with err set where it cannot.
bool nameTemporary(int fd, const QString &folder, const QString &fileName, QString *named, int *err)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *named = temporaryName(folder, fileName);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, QFile::encodeName(*named).constData(), AT_SYMLINK_FOLLOW) ==
            0)
            return true;
        *err = errno;
        named->clear();
        if (*err != EEXIST)
            return false;
    }
    return false;
}

// Writes data and CR LF to a file of the user's alone that is whole and on disk before it
// takes the name copy, so a copy an earlier save left there stays whole until then. It is
// written unnamed where it can be; a temporary name it needs is one of the file
// temporaryFor's, cleaned up as they are when this is cut off.
bool writeCopy(const QString &copy, const QString &temporaryFor, const char *data, qint64 length,
               QByteArrayView lineEnd, int *err)
{
    const QString folder = QFileInfo(copy).absolutePath();
    QString named;
    const int fd = openTemporary(folder, temporaryFor, &named, err);
    if (fd < 0)
        return false;
    bool ok = writeDocument(fd, data, length, lineEnd, false, err);
    if (ok && ::fsync(fd) != 0) {
        *err = errno;
        ok = false;
    }
    // Where no copy is there yet, the unnamed file takes the copy's name at once: no
    // temporary name is ever seen. Where one is, it is replaced in one rename.
    bool linked = false;
    if (ok && named.isEmpty()) {
        linked = linkUnnamed(fd, QFile::encodeName(copy), err);
        if (!linked && *err != EEXIST)
            ok = false;
        if (ok && !linked)
            ok = nameTemporary(fd, folder, temporaryFor, &named, err);
    }
    if (::close(fd) != 0 && ok) {
        *err = errno;
        ok = false;
    }
    if (ok && !linked && ::rename(QFile::encodeName(named).constData(), QFile::encodeName(copy).constData()) != 0) {
        *err = errno;
        ok = false;
    }
    if (!ok && linked)
        ::unlink(QFile::encodeName(copy).constData());
    if (!ok) {
        if (!named.isEmpty())
            ::unlink(QFile::encodeName(named).constData());
        return false;
    }
    syncFolder(folder);
    return true;
}

void removeCopies(const QString &target, const struct stat &st)
{
    for (const QString &place : copyPlaces(target, st))
        ::unlink(QFile::encodeName(place).constData());
}

// Rewrites the file through its own inode, so owner, group, mode and every hard link stay.
// The new size is reserved before the first byte is overwritten, and a shorter text cuts
// the file only once the text is wholly in it. Before that first byte, the new text is
// put whole into a copy, so a write cut off halfway (a kill, a crash, power loss) leaves
// it on disk; Open offers it. The caller removes the copy once the save has succeeded.
bool writeInPlace(const QString &target, const char *data, qint64 length, QByteArrayView lineEnd, QString *error)
{
    const QByteArray targetName = QFile::encodeName(target);
    struct stat st;
    const int fd = openRegular(targetName, O_WRONLY, &st, error);
    if (fd < 0)
        return false;
    auto fail = [&](const QString &why) {
        *error = why;
        ::close(fd);
        return false;
    };
    // Gives up before anything was overwritten: the length back where the reservation
    // changed it, the old text untouched.
    // Room reserved past the end without a change of length; cutting the file to its own
    // length gives it back.
    bool reservedPastEnd = false;
    auto refuse = [&](const QString &why) {
        struct stat now;
        const bool longer = ::fstat(fd, &now) == 0 && now.st_size != st.st_size;
        if ((longer || reservedPastEnd) && ::ftruncate(fd, st.st_size) != 0 && longer) {
            const int cutErr = errno;
            return fail(QStringLiteral("%1; the old text was left whole, but the file could not be cut back "
                                       "to its old length of %2 bytes (%3): it now ends in empty bytes")
                            .arg(why)
                            .arg(qint64(st.st_size))
                            .arg(systemError(cutErr)));
        }
        return fail(QStringLiteral("%1; the file was left as it was").arg(why));
    };
    // The room is reserved without changing the file's length where the file system can,
    // so a save cut off before the overwrite leaves the old file exactly as it was.
    const qint64 newSize = length + lineEnd.size();
    bool reserved = newSize <= st.st_size;
    if (!reserved) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(newSize)) == 0)
            reserved = reservedPastEnd = true;
        else if (errno != EOPNOTSUPP && errno != ENOSYS)
            return refuse(systemError(errno));
    }
    QString copy;
    int copyErr = 0;
    const QStringList places = copyPlaces(target, st);
    for (const QString &place : places) {
        QString unused;
        if (place != places.first())
            cachefolder::makePrivate(QFileInfo(place).absolutePath(), &unused);
        const QString temporaryFor = place == places.first() ? QFileInfo(target).fileName() : QFileInfo(place).fileName();
        if (writeCopy(place, temporaryFor, data, length, lineEnd, &copyErr)) {
            copy = place;
            break;
        }
    }
    if (copy.isEmpty()) {
        return refuse(QStringLiteral("no room for a whole copy of the new text to keep it safe while the file is "
                                     "rewritten: %1")
                          .arg(systemError(copyErr)));
    }
    if (!reserved) {
        const int r = ::posix_fallocate(fd, 0, off_t(newSize));
        if (r != 0) {
            ::unlink(QFile::encodeName(copy).constData());
            return refuse(systemError(r));
        }
    }
    const QString kept = QStringLiteral("; the new text is kept whole in %1").arg(QDir::toNativeSeparators(copy));
    int err = 0;
    if (!writeDocument(fd, data, length, lineEnd, true, &err))
        return fail(systemError(err) + kept);
    if (newSize < st.st_size && ::ftruncate(fd, off_t(newSize)) != 0)
        return fail(systemError(errno) + kept);
    // Writing clears the set-user and set-group bits; the owner gives them back.
    struct stat now;
    if (::fstat(fd, &now) == 0 && (now.st_mode & 07777) != (st.st_mode & 07777))
        (void)::fchmod(fd, st.st_mode & 07777);
    if (::fsync(fd) != 0)
        return fail(systemError(errno) + kept);
    if (::close(fd) != 0) {
        *error = systemError(errno) + kept;
        return false;
    }
    return true;
}

// The names of a file's extended attributes, from its path or, where fd is not -1, its
// descriptor. A file system without them has none; false where they cannot be listed.
bool attributeNames(const QByteArray &path, int fd, QByteArrayList *names)
{
    for (;;) {
        ssize_t size = fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::listxattr(path.constData(), nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        QByteArray list(size, '\0');
        size = fd >= 0 ? ::flistxattr(fd, list.data(), list.size()) : ::listxattr(path.constData(), list.data(), list.size());
        if (size < 0) {
            if (errno == ERANGE) // grown since it was measured
                continue;
            return errno == ENOTSUP;
        }
        list.truncate(size);
        for (const QByteArray &name : list.split('\0'))
            if (!name.isEmpty())
                names->append(name);
        return true;
    }
}

bool attributeValue(const QByteArray &path, int fd, const QByteArray &name, QByteArray *value)
{
    for (;;) {
        ssize_t size = fd >= 0 ? ::fgetxattr(fd, name.constData(), nullptr, 0)
                               : ::getxattr(path.constData(), name.constData(), nullptr, 0);
        if (size < 0)
            return false;
        value->resize(size);
        size = fd >= 0 ? ::fgetxattr(fd, name.constData(), value->data(), value->size())
                       : ::getxattr(path.constData(), name.constData(), value->data(), value->size());
        if (size >= 0) {
            value->truncate(size);
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

// Gives the new file exactly the extended attributes of the old one, the access control
// list (system.posix_acl_access) among them; one the folder's default list gave the new
// file is taken away again. False where one cannot be given or taken.
bool copyAttributes(const QByteArray &from, int to)
{
    QByteArrayList names;
    QByteArrayList fresh;
    if (!attributeNames(from, -1, &names) || !attributeNames(QByteArray(), to, &fresh))
        return false;
    for (const QByteArray &name : names) {
        QByteArray value;
        if (!attributeValue(from, -1, name, &value)) {
            if (errno == ENODATA) // removed since it was listed
                continue;
            return false;
        }
        QByteArray current;
        if (fresh.contains(name) && attributeValue(QByteArray(), to, name, &current) && current == value)
            continue;
        if (::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            return false;
    }
    for (const QByteArray &name : fresh)
        if (!names.contains(name) && ::fremovexattr(to, name.constData()) != 0 && errno != ENODATA)
            return false;
    return true;
}

enum class Outcome { Done, Failed, InPlace };

// Writes a new file beside the target and renames it over the target.
Outcome writeReplacing(const QString &target, bool existed, const struct stat &old, const char *data,
                       qint64 length, QByteArrayView lineEnd, QString *error)
{
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    const QByteArray targetName = QFile::encodeName(target);

    // An unnamed file first: a kill before the rename leaves nothing behind. Where the file
    // system has none, a hidden named one.
    QString named;
    int openErr = 0;
    const int fd = openTemporary(folder, info.fileName(), &named, &openErr);
    if (fd < 0) {
        // A folder that allows no new file still lets a writable file be rewritten.
        if (existed && (openErr == EACCES || openErr == EPERM))
            return Outcome::InPlace;
        *error = systemError(openErr);
        return Outcome::Failed;
    }
    auto discard = [&] {
        ::close(fd);
        if (!named.isEmpty())
            ::unlink(QFile::encodeName(named).constData());
    };
    auto fail = [&](int err) {
        discard();
        *error = systemError(err);
        return Outcome::Failed;
    };

    const mode_t mode = existed ? (old.st_mode & 07777) : newFileMode();
    if (existed) {
        struct stat fresh;
        if (::fstat(fd, &fresh) != 0)
            return fail(errno);
        if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            discard();
            return Outcome::InPlace;
        }
    }
    int err = 0;
    if (!writeDocument(fd, data, length, lineEnd, false, &err))
        return fail(err);
    // Last: changing the owner and writing both clear the set-user and set-group bits.
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    // Where an attribute cannot be given (one the user may not set, a file the user may
    // not read), the file's own inode keeps them all.
    if (existed && !copyAttributes(targetName, fd)) {
        discard();
        return Outcome::InPlace;
    }
    if (existed) {
        struct stat fresh;
        if (::fstat(fd, &fresh) != 0)
            return fail(errno);
        // The system may quietly drop a set bit the saver may not give; the file's own
        // inode keeps it.
        if ((fresh.st_mode & 07777) != mode) {
            discard();
            return Outcome::InPlace;
        }
    }
    if (::fsync(fd) != 0)
        return fail(errno);

    if (named.isEmpty()) {
        // A new file takes its name at once, unless something has come to have it since.
        int linkErr = 0;
        if (!existed && linkUnnamed(fd, targetName, &linkErr)) {
            if (::close(fd) != 0) {
                linkErr = errno;
                ::unlink(targetName.constData());
                *error = systemError(linkErr);
                return Outcome::Failed;
            }
            syncFolder(folder);
            return Outcome::Done;
        }
        if (!existed && linkErr != EEXIST)
            return fail(linkErr);
        // Give the unnamed file a hidden name, then rename that over the target.
        if (!nameTemporary(fd, folder, info.fileName(), &named, &linkErr))
            return fail(linkErr);
    }
    if (::close(fd) != 0) {
        err = errno;
        ::unlink(QFile::encodeName(named).constData());
        *error = systemError(err);
        return Outcome::Failed;
    }
    if (::rename(QFile::encodeName(named).constData(), targetName.constData()) != 0) {
        err = errno;
        ::unlink(QFile::encodeName(named).constData());
        // A sticky folder lets only the file's owner replace it; its writer may still
        // rewrite it.
        if (existed && (err == EPERM || err == EACCES))
            return Outcome::InPlace;
        *error = systemError(err);
        return Outcome::Failed;
    }
    syncFolder(folder);
    return Outcome::Done;
}

} // namespace

qint64 memoryNeeded(qint64 size, qint64 longestLine)
{
    // Measured at the peak of an Open into an empty box: a large file of ordinary lines
    // takes about 2.3 bytes of memory per byte (the text and its styles, a byte each, and
    // the index of its lines); a file of one long line about 10.1 bytes per byte of plain
    // text and 11.2 of coloured markup, the box's layout of the line taking the difference.
    // The text the box held before stays until the new one is whole; what it takes is
    // taken already, and not free.
    return size * 4 + longestLine * 8;
}

void setFreeMemoryProbe(FreeMemoryProbe probe) { g_probe = probe; }

qint64 freeMemory() { return g_probe ? g_probe() : memAvailable(); }

QString temporaryPathFor(const QString &path)
{
    const QFileInfo info(path);
    return temporaryName(info.absolutePath(), info.fileName());
}

bool isTemporaryNameOf(const QString &entry, const QString &fileName)
{
    const QByteArray name = QFile::encodeName(entry);
    const QByteArray file = QFile::encodeName(fileName);
    const QByteArray marker = TemporaryMarker.toLatin1();
    const qsizetype stemLength = name.size() - 1 - marker.size() - TemporaryRandomLength;
    if (stemLength <= 0 || !name.startsWith('.') || name.mid(1 + stemLength, marker.size()) != marker)
        return false;
    for (qsizetype i = name.size() - TemporaryRandomLength; i < name.size(); ++i)
        if (!std::isalnum(uchar(name.at(i))))
            return false;
    const QByteArray stem = name.mid(1, stemLength);
    if (stem == file)
        return true;
    // A name cut short to fit: a start of the file's name, "~" and the whole name's mark.
    const QByteArray mark = '~' + nameMark(file);
    return stem.endsWith(mark) && file.startsWith(stem.left(stem.size() - mark.size()));
}

void setReadStretch(qint64 bytes) { g_readStretch = bytes; }

namespace {

// The whole file in one buffer, sized for it ahead.
class WholeFile final : public Receiver
{
public:
    QByteArray bytes;

    void starts(qint64 size) override { bytes = QByteArray(size, Qt::Uninitialized); }
    char *room(qint64 n) override
    {
        if (m_got + n > bytes.size())
            bytes.resize(m_got + n);
        return bytes.data() + m_got;
    }
    Next took(qint64 n, QString *) override
    {
        m_got += n;
        return Next::More;
    }
    Next ends(QString *) override
    {
        // A file that shrank while being read, to what is there.
        bytes.truncate(m_got);
        return Next::More;
    }

private:
    qint64 m_got = 0;
};

} // namespace

bool read(const QString &path, qint64 maxBytes, QByteArray *data, QString *error)
{
    WholeFile whole;
    if (!read(path, maxBytes, &whole, error))
        return false;
    *data = std::move(whole.bytes);
    return true;
}

bool read(const QString &path, qint64 maxBytes, Receiver *to, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0) {
        *error = systemError(errno);
        return false;
    }
    // Checked before opening: opening a pipe waits for a writer, a socket cannot be opened.
    if (!S_ISREG(st.st_mode)) {
        *error = notRegular(st.st_mode);
        return false;
    }
    // The name may have come to name a pipe since.
    const int fd = openRegular(name, O_RDONLY, &st, error);
    if (fd < 0)
        return false;
    auto fail = [&](const QString &why) {
        *error = why;
        ::close(fd);
        return false;
    };
    const qint64 size = st.st_size;
    if (size > maxBytes) {
        return fail(QStringLiteral("the file is %1 bytes long; the editor holds at most %2 bytes")
                        .arg(size)
                        .arg(maxBytes));
    }
    // The size alone may already rule it out; the longest line is known once it is read.
    if (tooLargeForMemory(size, 0, error)) {
        ::close(fd);
        return false;
    }
    try {
        to->starts(size);
    } catch (const std::bad_alloc &) {
        return fail(systemError(ENOMEM));
    }
    // Read a stretch at a time, the lines measured as they come: a file with a line too
    // long to lay out is refused at that line, not after all of it was read.
    const qint64 stretch = g_readStretch > 0 ? g_readStretch : DefaultStretch;
    const QString tooLong = QStringLiteral("it has a line longer than %1 bytes (%2 MB); the editor takes lines of at "
                                           "most that length, since laying out a longer one would keep it from "
                                           "answering for many seconds")
                                .arg(MaxLineBytes)
                                .arg(MaxLineBytes >> 20);
    LineMeter lines;
    qint64 got = 0;
    int err = 0;
    QString why;
    for (;;) {
        qint64 more = 0;
        char *at = nullptr;
        if (got < size) {
            const qint64 want = std::min(stretch, size - got);
            at = to->room(want);
            if (!readAll(fd, at, want, &more, &err))
                return fail(systemError(err));
        } else {
            // A file that grew while being read is read to its end; the receiver is asked
            // for room only for bytes that are there.
            char chunk[65536];
            if (!readAll(fd, chunk, std::min<qint64>(stretch, sizeof(chunk)), &more, &err))
                return fail(systemError(err));
            if (more > 0) {
                if (got + more > maxBytes)
                    return fail(QStringLiteral("the file is larger than the editor can hold"));
                at = to->room(more);
                std::memcpy(at, chunk, size_t(more));
            }
        }
        Receiver::Next next;
        if (more > 0) {
            lines.feed(at, more);
            got += more;
            if (lines.longest > MaxLineBytes)
                return fail(tooLong);
            next = to->took(more, &why);
        } else {
            next = to->ends(&why);
            if (next == Receiver::Next::More)
                break;
        }
        if (next == Receiver::Next::Refused)
            return fail(why);
        if (next == Receiver::Next::FromTheStart) {
            if (::lseek(fd, 0, SEEK_SET) != 0)
                return fail(systemError(errno));
            lines = {};
            got = 0;
        }
    }
    ::close(fd);
    // A file of long lines may not fit where one of short lines would.
    if (tooLargeForMemory(got, lines.longest, error))
        return false;
    // What a killed save of this file left beside it goes at its Open too, not only at
    // the next save into its folder.
    const QFileInfo opened(QFileInfo(path).canonicalFilePath());
    removeStaleTemporaries(opened.absolutePath(), opened.fileName());
    return true;
}

bool write(const QString &path, const char *data, qint64 length, QString *error, QByteArrayView lineEnd)
{
    // Write through a link to its target, so the link itself stays in place.
    const QString target = linkTarget(path);
    const QByteArray targetName = QFile::encodeName(target);
    struct stat old {};
    const bool existed = ::stat(targetName.constData(), &old) == 0;
    if (!existed && errno != ENOENT) {
        *error = systemError(errno);
        return false;
    }
    if (existed && !S_ISREG(old.st_mode)) {
        *error = notRegular(old.st_mode);
        return false;
    }
    // A file the user may not write stays as it is, even where its folder would let a
    // rename replace it.
    if (existed && ::faccessat(AT_FDCWD, targetName.constData(), W_OK, AT_EACCESS) != 0) {
        *error = systemError(errno);
        return false;
    }
    removeStaleTemporaries(QFileInfo(target).absolutePath(), QFileInfo(target).fileName());
    // A new file would part from the file's other names.
    Outcome outcome = existed && old.st_nlink > 1 ? Outcome::InPlace
                                                   : writeReplacing(target, existed, old, data, length, lineEnd, error);
    if (outcome == Outcome::InPlace)
        outcome = writeInPlace(target, data, length, lineEnd, error) ? Outcome::Done : Outcome::Failed;
    if (outcome != Outcome::Done)
        return false;
    // The file holds the new text whole: a copy of an in-place save, this one's or one
    // cut off earlier, is no longer needed.
    if (existed)
        removeCopies(target, old);
    return true;
}

FileStamp stampOf(const QString &path)
{
    FileStamp stamp;
    const QByteArray name = QFile::encodeName(path);
    struct statx st {};
    if (::statx(AT_FDCWD, name.constData(), 0, STATX_BASIC_STATS, &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = quint64(makedev(st.stx_dev_major, st.stx_dev_minor));
    stamp.inode = quint64(st.stx_ino);
    stamp.size = qint64(st.stx_size);
    stamp.modifiedSeconds = qint64(st.stx_mtime.tv_sec);
    stamp.modifiedNanoseconds = qint64(st.stx_mtime.tv_nsec);
    if (st.stx_mask & STATX_CTIME) {
        stamp.changedSeconds = qint64(st.stx_ctime.tv_sec);
        stamp.changedNanoseconds = qint64(st.stx_ctime.tv_nsec);
        return stamp;
    }
    // A file system that keeps no change time: what the file holds tells instead. Read
    // without waiting, and only from a regular file.
    QString unused;
    struct stat opened;
    const int fd = openRegular(name, O_RDONLY, &opened, &unused);
    if (fd < 0)
        return stamp;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    char chunk[65536];
    for (;;) {
        qint64 got = 0;
        int err = 0;
        if (!readAll(fd, chunk, sizeof(chunk), &got, &err)) {
            digest.reset();
            break;
        }
        if (got == 0)
            break;
        digest.addData(QByteArrayView(chunk, got));
    }
    ::close(fd);
    stamp.contentDigest = digest.result();
    return stamp;
}

QString saveCopyPath(const QString &path)
{
    const QString target = linkTarget(path);
    struct stat st {};
    ::stat(QFile::encodeName(target).constData(), &st);
    return copyPlaces(target, st).first();
}

QString interruptedSaveCopy(const QString &path)
{
    const QString target = linkTarget(path);
    struct stat st;
    if (::stat(QFile::encodeName(target).constData(), &st) != 0)
        return QString();
    for (const QString &place : copyPlaces(target, st)) {
        struct stat copy;
        if (::lstat(QFile::encodeName(place).constData(), &copy) == 0 && S_ISREG(copy.st_mode))
            return place;
    }
    return QString();
}

} // namespace documentfile

namespace documentfile {

namespace {

// "name.recovered.ext" for the nth try, cut short where the folder takes no name that long.
QByteArray recoveredName(const QString &fileName, int n, qsizetype limit)
{
    const QFileInfo info(fileName);
    QString base = info.completeBaseName();
    QString suffix = info.suffix();
    if (base.isEmpty()) { // ".name": all of it is the name
        base = fileName;
        suffix.clear();
    }
    const QByteArray mark = (n == 1 ? QByteArray(".recovered") : ".recovered-" + QByteArray::number(n)) + '.' +
                            QFile::encodeName(suffix.isEmpty() ? QStringLiteral("html") : suffix);
    QByteArray stem = QFile::encodeName(base);
    if (stem.size() + mark.size() > limit) {
        qsizetype keep = std::max<qsizetype>(1, limit - mark.size());
        while (keep > 1 && (uchar(stem.at(keep)) & 0xC0) == 0x80)
            --keep;
        stem.truncate(keep);
    }
    return stem + mark;
}

// Gives the copy a name of that pattern in folder: a second link where the file system
// has them, else a new file holding data. Empty with err set where the folder takes none.
QString placeRecovered(const QString &folder, const QString &fileName, const QString &copy, const QByteArray &data,
                       int *err)
{
    const QByteArray from = QFile::encodeName(copy);
    const qsizetype limit = nameLimit(folder);
    for (int n = 1; n < 1000; ++n) {
        const QByteArray name = QFile::encodeName(folder) + '/' + recoveredName(fileName, n, limit);
        // link() never replaces what is there.
        if (::link(from.constData(), name.constData()) == 0) {
            syncFolder(folder);
            return QFile::decodeName(name);
        }
        if (errno == EEXIST)
            continue;
        const int fd = ::open(name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *err = errno;
            return QString();
        }
        bool ok = writeAll(fd, data.constData(), data.size(), 0, false, err);
        if (ok && ::fsync(fd) != 0) {
            *err = errno;
            ok = false;
        }
        if (::close(fd) != 0 && ok) {
            *err = errno;
            ok = false;
        }
        if (!ok) {
            ::unlink(name.constData());
            return QString();
        }
        syncFolder(folder);
        return QFile::decodeName(name);
    }
    *err = EEXIST;
    return QString();
}

} // namespace

QString keepInterruptedSaveCopy(const QString &path, const QString &copy, const QByteArray &data, QString *error)
{
    const QFileInfo target(linkTarget(path));
    int err = 0;
    QString kept = placeRecovered(target.absolutePath(), target.fileName(), copy, data, &err);
    if (kept.isEmpty()) {
        const int besideErr = err;
        QString unused;
        if (cachefolder::makePrivate(cachefolder::path(), &unused))
            kept = placeRecovered(cachefolder::path(), target.fileName(), copy, data, &err);
        if (kept.isEmpty()) {
            *error = systemError(besideErr);
            return QString();
        }
    }
    // The copy goes only now that the text is whole under the new name.
    ::unlink(QFile::encodeName(copy).constData());
    return kept;
}

} // namespace documentfile
