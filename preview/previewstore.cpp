// The preview's two files and their swap.
#include "preview/previewstore.h"

#include "document/cachefolder.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace previewfile {

QString path() { return cachefolder::path() + QStringLiteral("/tolvekBrowser.html"); }

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

namespace {

// Writes every byte of the parts through write(parts, count, done), which writes what it
// can of them once done bytes are written, and goes on after a short write or a signal.
template <typename Write> bool writeParts(iovec *parts, int count, Write &&write)
{
    int first = 0;
    off_t done = 0;
    while (first < count && parts[first].iov_len == 0)
        ++first;
    while (first < count) {
        const ssize_t n = write(parts + first, count - first, done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += off_t(n);
        size_t left = size_t(n);
        while (first < count && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (first < count) {
            parts[first].iov_base = static_cast<char *>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

} // namespace

bool writeAll(int fd, iovec *parts, int count)
{
    return writeParts(parts, count, [fd](const iovec *p, int n, off_t) { return ::writev(fd, p, n); });
}

bool writeAllAt(int fd, iovec *parts, int count, off_t at)
{
    return writeParts(parts, count, [fd, at](const iovec *p, int n, off_t done) { return ::pwritev(fd, p, n, at + done); });
}

bool flushWrites(int fd)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 && ::close(copy) == 0;
}

bool prepareDescriptor(int fd)
{
    // A lease that another process breaks signals its holder; the signal chosen is one
    // whose default is to be ignored.
    return ::fcntl(fd, F_SETSIG, SIGURG) == 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
}

Store::~Store()
{
    if (visibleFd >= 0)
        ::close(visibleFd);
}

void Spare::discard()
{
    if (!path.isEmpty())
        ::unlink(path.constData());
    path.clear();
    known = Known();
    release();
}

void Spare::release()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void Spare::hold()
{
    fd = ::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && !prepareDescriptor(fd))
        release();
}

void Store::followChanges(qint64 changedFrom, qint64 unchangedTail)
{
    for (Known *known : {&visible, &spare.known}) {
        known->matching = std::min(known->matching, changedFrom);
        known->matchingTail = std::min(known->matchingTail, unchangedTail);
    }
}

// Opens the spare file for an overwrite, when that cannot be seen by anyone: it is a
// plain file of ours with no other name, and no other process has it open. A process
// that opened the preview file before it was swapped out may still be reading it; that
// reader keeps what it opened, as with a file replaced by rename, because such a spare
// is dropped and a fresh file made. The open-file test is a write lease, which the
// system grants only when no other descriptor has the file open, so it is made on the
// descriptor that holds the spare. Returns -1 when the spare cannot be used.
int Store::openSpare(const QByteArray &folder, bool *prepared)
{
    if (spare.path.isEmpty())
        return -1;
    if (spare.folder != folder) {
        spare.discard();
        return -1;
    }
    int fd = spare.fd;
    spare.fd = -1;
    // A held descriptor was set up when it was taken.
    *prepared = fd >= 0;
    // No blocking open: a FIFO or a file under someone else's lease fails at once.
    if (fd < 0)
        fd = ::open(spare.path.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    bool usable = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                  st.st_uid == ::geteuid();
    // Made by an earlier write of this run, or the preview file of an earlier one.
    if (usable && (st.st_mode & 077) != 0)
        usable = ::fchmod(fd, 0600) == 0;
    if (usable && !*prepared) {
        // Without its lock it is still written, but not kept.
        *prepared = prepareDescriptor(fd);
        usable = *prepared || ::fcntl(fd, F_GETSIG) == SIGURG;
    }
    if (usable) {
        // The lease is held only for the test.
        usable = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
        if (usable)
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    if (!usable) {
        if (fd >= 0)
            ::close(fd);
        spare.discard();
        return -1;
    }
    if (!spare.known.is(st))
        spare.known = Known::of(st, 0);
    return fd;
}

int Store::openTarget(const QString &folder, const QByteArray &folderName, QByteArray *path, qint64 *matching,
                       QString *error, off_t *size, bool *prepared)
{
    bool spareReady = false;
    int fd = openSpare(folderName, &spareReady);
    if (prepared)
        *prepared = spareReady;
    if (fd >= 0) {
        *path = spare.path;
        *matching = spare.known.matching;
        // openSpare has just compared the file with what is known of it, its size too.
        if (size)
            *size = spare.known.size;
        return fd;
    }
    if (size)
        *size = 0;
    const QByteArray pattern = folderName + "/.tolvekBrowser.html.XXXXXX";
    *path = pattern;
    *matching = 0;
    // mkostemp creates the file for the owner only; its descriptor may be kept from write to
    // write, so it is not handed to programs started meanwhile. The folder is made on the
    // first write that finds it missing, not checked on every keystroke.
    fd = ::mkostemp(path->data(), O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (!cachefolder::makePrivate(folder, error))
            return -1;
        *path = pattern;
        fd = ::mkostemp(path->data(), O_CLOEXEC);
    }
    if (fd < 0)
        *error = systemError(errno);
    else if (prepared)
        *prepared = prepareDescriptor(fd);
    return fd;
}

// Puts the written file at the preview file's name. When a plain file of ours is there,
// the two are swapped and the old one becomes the spare; anything else there (a planted
// link, nothing at all) is replaced by a rename, as is everything on a file system that
// cannot swap.
bool Store::putInPlace(const QByteArray &written, int fd, bool prepared, const Known &writtenKnown,
                       const QByteArray &folder, const QByteArray &target)
{
    // The descriptor kept for the file at the name, where at is still that file (the same
    // file, whatever was written into it since); any other is let go.
    const auto takeVisibleFd = [this](const struct stat *at) {
        int kept = std::exchange(visibleFd, -1);
        if (kept >= 0 && !(at && at->st_dev == visible.device && at->st_ino == visible.inode)) {
            ::close(kept);
            kept = -1;
        }
        return kept;
    };
    const auto keepWritten = [&] {
        visible = writtenKnown;
        if (prepared)
            visibleFd = fd;
        else
            ::close(fd);
    };
    struct stat st;
    if (::lstat(target.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        st.st_uid == ::geteuid()) {
        if (::renameat2(AT_FDCWD, written.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
            spare.release();
            spare.folder = folder;
            spare.path = written;
            // The file swapped out is the one this run put there, unless something else
            // has been put there or written into it since.
            spare.known = visible.is(st) ? visible : Known::of(st, 0);
            spare.fd = takeVisibleFd(&st);
            keepWritten();
            if (spare.fd < 0)
                spare.hold();
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOENT)
            return false;
    }
    if (::rename(written.constData(), target.constData()) != 0)
        return false;
    // Whatever was at the name is gone from it.
    takeVisibleFd(nullptr);
    keepWritten();
    return true;
}

namespace {

// A spare's name: the preview file's, hidden, and mkostemp's six letters or digits.
bool isSpareName(const char *name)
{
    static constexpr char Stem[] = ".tolvekBrowser.html.";
    constexpr size_t stemLength = sizeof Stem - 1;
    if (std::strncmp(name, Stem, stemLength) != 0 || std::strlen(name) != stemLength + 6)
        return false;
    for (const char *c = name + stemLength; *c; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c)))
            return false;
    }
    return true;
}

} // namespace

void removeLeftovers()
{
    timespec scanStart{};
    ::clock_gettime(CLOCK_REALTIME, &scanStart);
    const QByteArray folder = QFile::encodeName(cachefolder::path());
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        if (!isSpareName(entry->d_name))
            continue;
        // A spare that another instance has just swapped out is not locked yet; it was
        // renamed after this scan began, which changed its status time.
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || st.st_nlink != 1 || st.st_ctim.tv_sec > scanStart.tv_sec ||
            (st.st_ctim.tv_sec == scanStart.tv_sec && st.st_ctim.tv_nsec >= scanStart.tv_nsec))
            continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened;
        // The lock taken here fails while a running instance holds the spare.
        if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

} // namespace previewfile
