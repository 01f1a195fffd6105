#include "preview/previewfile.h"

#include "app/cachefolder.h"
#include "editor/form1.h"
#include "editor/notepadbox.h"

#include <QDir>
#include <QMessageBox>
#include <QPointer>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace previewfile {

namespace {

bool g_failing = false;
QPointer<QMessageBox> g_report;

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool writeAll(int fd, iovec *parts, int count)
{
    int first = 0;
    while (first < count && parts[first].iov_len == 0)
        ++first;
    while (first < count) {
        const ssize_t n = ::writev(fd, parts + first, count - first);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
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

// The file that held the preview before the last write. The swap that puts a new preview
// in place leaves the old one under this hidden name beside it, and the next write
// overwrites it in place: its pages are already cached, so a write costs about a copy of
// the text instead of freeing the old file's pages and allocating new ones. The file is
// removed when the program ends.
//
// The spare is kept open from the swap that made it to the write that reuses it, with a
// shared lock on it: that lock tells another instance starting up that the spare is in
// use, while the spare of a run that died holds none and is removed (removeLeftovers).
struct Spare
{
    QByteArray folder;
    QByteArray path;
    int fd = -1;
    ~Spare() { discard(); }
    void discard()
    {
        if (!path.isEmpty())
            ::unlink(path.constData());
        path.clear();
        release();
    }
    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Opens and locks the spare just made at path; without it, the next write opens it then.
    void hold()
    {
        fd = ::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0)
            release();
    }
};
Spare g_spare;

// Opens the spare file for an overwrite, when that cannot be seen by anyone: it is a
// plain file of ours with no other name, and no other process has it open. A process
// that opened the preview file before it was swapped out may still be reading it; that
// reader keeps what it opened, as with a file replaced by rename, because such a spare
// is dropped and a fresh file made. The open-file test is a write lease, which the
// system grants only when no other descriptor has the file open, so it is made on the
// descriptor that holds the spare. Returns -1 when the spare cannot be used.
int openSpare(const QByteArray &folder)
{
    if (g_spare.path.isEmpty())
        return -1;
    if (g_spare.folder != folder) {
        g_spare.discard();
        return -1;
    }
    int fd = g_spare.fd;
    g_spare.fd = -1;
    // No blocking open: a FIFO or a file under someone else's lease fails at once.
    if (fd < 0)
        fd = ::open(g_spare.path.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    bool usable = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                  st.st_uid == ::geteuid();
    // Made by an earlier write of this run, or the preview file of an earlier one.
    if (usable && (st.st_mode & 077) != 0)
        usable = ::fchmod(fd, 0600) == 0;
    if (usable) {
        // A lease that another process breaks signals its holder; the signal chosen is
        // one whose default is to be ignored, and the lease is held only for the test.
        usable = ::fcntl(fd, F_SETSIG, SIGURG) == 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
        if (usable)
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    if (!usable) {
        if (fd >= 0)
            ::close(fd);
        g_spare.discard();
        return -1;
    }
    return fd;
}

// Puts the written file at the preview file's name. When a plain file of ours is there,
// the two are swapped and the old one becomes the spare; anything else there (a planted
// link, nothing at all) is replaced by a rename, as is everything on a file system that
// cannot swap.
bool putInPlace(const QByteArray &written, const QByteArray &folder, const QByteArray &target)
{
    struct stat st;
    if (::lstat(target.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        st.st_uid == ::geteuid()) {
        if (::renameat2(AT_FDCWD, written.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
            g_spare.folder = folder;
            g_spare.path = written;
            g_spare.hold();
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOENT)
            return false;
    }
    return ::rename(written.constData(), target.constData()) == 0;
}

// A spare's name: the preview file's, hidden, and mkstemp's six letters or digits.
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

void reportFailure(const QString &error)
{
    if (g_failing)
        return;
    g_failing = true;
    const QString text = QStringLiteral("The preview file %1 cannot be written: %2\n"
                                        "Your document is unaffected; the preview may be out of date.")
                             .arg(QDir::toNativeSeparators(path()), error);
    // One report at a time: a failure after a success while the report is still up
    // updates it instead of stacking another one.
    if (g_report && g_report->isVisible()) {
        g_report->setText(text);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, Form1::DefaultTitle, text);
    box->setObjectName(QStringLiteral("PreviewWriteFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal and not activated: keystrokes keep going to the editor.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setModal(false);
    box->show();
    g_report = box;
}

} // namespace

QString path() { return cachefolder::path() + QStringLiteral("/tolvekBrowser.html"); }

bool writeContent(const char *data, qint64 length, QString *error)
{
    return writeContent(data, length, nullptr, 0, error);
}

bool writeContent(const char *first, qint64 firstLength, const char *second, qint64 secondLength,
                  QString *error)
{
    const QString folder = cachefolder::path();
    const QByteArray folderName = QFile::encodeName(folder);
    const QByteArray target = QFile::encodeName(path());
    QByteArray tmpl = g_spare.path;
    int fd = openSpare(folderName);
    if (fd < 0) {
        const QByteArray pattern = folderName + "/.tolvekBrowser.html.XXXXXX";
        tmpl = pattern;
        // mkstemp creates the file for the owner only. The folder is made on the first
        // write that finds it missing, not checked on every keystroke.
        fd = ::mkstemp(tmpl.data());
        if (fd < 0 && errno == ENOENT) {
            if (!cachefolder::makePrivate(folder, error))
                return false;
            tmpl = pattern;
            fd = ::mkstemp(tmpl.data());
        }
        if (fd < 0) {
            *error = systemError(errno);
            return false;
        }
    }
    // Whatever happens below, the file being written is no spare until it is swapped out.
    g_spare.path.clear();
    static const char crlf[2] = {'\r', '\n'};
    iovec parts[3] = {{const_cast<char *>(first), size_t(firstLength)},
                      {const_cast<char *>(second), size_t(secondLength)},
                      {const_cast<char *>(crlf), 2}};
    const off_t total = off_t(firstLength + secondLength + 2);
    // A reused spare may be longer than the new text; its tail is cut off.
    bool written = writeAll(fd, parts, 3) && ::ftruncate(fd, total) == 0;
    const int writeErr = errno;
    if (::close(fd) != 0 || !written) {
        *error = systemError(written ? errno : writeErr);
        ::unlink(tmpl.constData());
        return false;
    }
    if (!putInPlace(tmpl, folderName, target)) {
        *error = systemError(errno);
        ::unlink(tmpl.constData());
        return false;
    }
    return true;
}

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

void write(Form1 &editor)
{
    editor.setCaption(Form1::DefaultTitle);
    QString error;
    const NotepadBox::Pieces text = editor.txtNotepad->pieces();
    if (writeContent(text.first, text.firstLength, text.second, text.secondLength, &error))
        g_failing = false;
    else
        reportFailure(error);
}

} // namespace previewfile
