#include "preview/previewfile.h"

#include "document/cachefolder.h"
#include "editor/form1.h"
#include "box/notepadbox.h"

#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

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
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <limits>
#include <vector>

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

// What this run knows of a file it wrote: which file it is, as it was left, and how many
// of its first bytes still equal the editor's text. A file found otherwise than it was
// left (another program or instance wrote it or put another one in its place) is taken
// to match nothing.
struct Known
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    qint64 matching = 0;
    // The encoding it holds the text in: the box's own bytes, unless the page has another.
    // Then matching counts the box's bytes whose conversion the file begins with, and
    // resumePoints says where the file's stretches began, as a box offset and a file
    // offset each, so that a write can start from the last one before a change.
    textencoding::PageEncoding page;
    std::vector<std::pair<qint64, qint64>> resumePoints;

    static Known of(const struct stat &st, qint64 matching)
    {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, matching, {}, {}};
    }
    bool is(const struct stat &st) const
    {
        return st.st_dev == device && st.st_ino == inode && st.st_size == size &&
               st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec;
    }
};

// The file that held the preview before the last write. The swap that puts a new preview
// in place leaves the old one under this hidden name beside it, and the next write
// overwrites it in place: its pages are already cached, and only the bytes from the first
// one that differs from the text need writing, so a key at the end of a large page writes
// a few bytes. The file is removed when the program ends.
//
// The spare is kept open from the swap that made it to the write that reuses it, with a
// shared lock on it: that lock tells another instance starting up that the spare is in
// use, while the spare of a run that died holds none and is removed (removeLeftovers).
struct Spare
{
    QByteArray folder;
    QByteArray path;
    Known known;
    int fd = -1;
    ~Spare() { discard(); }
    void discard()
    {
        if (!path.isEmpty())
            ::unlink(path.constData());
        path.clear();
        known = Known();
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
// The file at the preview file's name, as this run's last write put it there.
Known g_visible;
// The editor box whose text the two files above hold; another box holds other text.
QPointer<NotepadBox> g_box;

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
    if (!g_spare.known.is(st))
        g_spare.known = Known::of(st, 0);
    return fd;
}

// Opens the file to write into: the spare where it can be used, else a fresh hidden file
// beside the preview file. Sets path to the file's name and matching to how many of its
// first bytes already equal the text; -1 with error set when there is none.
int openTarget(const QString &folder, const QByteArray &folderName, QByteArray *path, qint64 *matching, QString *error)
{
    int fd = openSpare(folderName);
    if (fd >= 0) {
        *path = g_spare.path;
        *matching = g_spare.known.matching;
        return fd;
    }
    const QByteArray pattern = folderName + "/.tolvekBrowser.html.XXXXXX";
    *path = pattern;
    *matching = 0;
    // mkstemp creates the file for the owner only. The folder is made on the first write
    // that finds it missing, not checked on every keystroke.
    fd = ::mkstemp(path->data());
    if (fd < 0 && errno == ENOENT) {
        if (!cachefolder::makePrivate(folder, error))
            return -1;
        *path = pattern;
        fd = ::mkstemp(path->data());
    }
    if (fd < 0)
        *error = systemError(errno);
    return fd;
}

// A text held in up to four pieces, in order, without a copy.
struct Segments
{
    iovec piece[4]{};
    int count = 0;
    qint64 length = 0;

    void add(const char *data, qint64 size)
    {
        if (size <= 0)
            return;
        piece[count++] = {const_cast<char *>(data), size_t(size)};
        length += size;
    }
    // The text's bytes from offset from up to offset to, as parts; returns how many.
    int range(qint64 from, qint64 to, iovec *parts) const
    {
        int n = 0;
        qint64 start = 0;
        for (int i = 0; i < count && start < to; ++i) {
            const qint64 size = qint64(piece[i].iov_len);
            const qint64 a = std::max(from, start), b = std::min(to, start + size);
            if (a < b)
                parts[n++] = {static_cast<char *>(piece[i].iov_base) + (a - start), size_t(b - a)};
            start += size;
        }
        return n;
    }
    // The text less the bytes from offset at up to offset at + size.
    Segments without(qint64 at, qint64 size) const
    {
        Segments rest;
        iovec parts[4];
        for (const auto &[from, to] : {std::pair{qint64(0), at}, std::pair{at + size, length}}) {
            const int n = range(from, to, parts);
            for (int i = 0; i < n; ++i)
                rest.add(static_cast<const char *>(parts[i].iov_base), qint64(parts[i].iov_len));
        }
        return rest;
    }
};

Segments segmentsOf(const NotepadBox::Pieces &text)
{
    Segments s;
    s.add(text.first, text.firstLength);
    s.add(text.second, text.secondLength);
    return s;
}

// Puts the written file at the preview file's name. When a plain file of ours is there,
// the two are swapped and the old one becomes the spare; anything else there (a planted
// link, nothing at all) is replaced by a rename, as is everything on a file system that
// cannot swap.
bool putInPlace(const QByteArray &written, const Known &writtenKnown, const QByteArray &folder,
                const QByteArray &target)
{
    struct stat st;
    if (::lstat(target.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        st.st_uid == ::geteuid()) {
        if (::renameat2(AT_FDCWD, written.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
            g_spare.folder = folder;
            g_spare.path = written;
            // The file swapped out is the one this run put there, unless something else
            // has been put there or written into it since.
            g_spare.known = g_visible.is(st) ? g_visible : Known::of(st, 0);
            g_visible = writtenKnown;
            g_spare.hold();
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOENT)
            return false;
    }
    if (::rename(written.constData(), target.constData()) != 0)
        return false;
    g_visible = writtenKnown;
    return true;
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

bool writeText(const Segments &text, qint64 agreeing, QString *error);
bool writeEncoded(textencoding::PageEncoding page, const textencoding::Text &text, QString *error);

} // namespace

QString path() { return cachefolder::path() + QStringLiteral("/tolvekBrowser.html"); }

bool writeContent(const char *data, qint64 length, QString *error)
{
    return writeContent(data, length, nullptr, 0, error);
}

bool writeContent(const char *first, qint64 firstLength, const char *second, qint64 secondLength,
                  QString *error)
{
    // Text that is not the box's: neither file matches it, nor matches the box after it.
    g_box = nullptr;
    g_spare.known.matching = 0;
    Segments text;
    text.add(first, firstLength);
    text.add(second, secondLength);
    return writeText(text, text.length, error);
}

bool writeContent(textencoding::PageEncoding page, const textencoding::Text &text, QString *error)
{
    if (page.isBoxBytes())
        return writeContent(text.first, text.firstLength, text.second, text.secondLength, error);
    g_box = nullptr;
    g_spare.known.matching = 0;
    return writeEncoded(page, text, error);
}

namespace {

// Writes text, of which the first agreeing bytes are the box's.
bool writeText(const Segments &text, qint64 agreeing, QString *error)
{
    const QString folder = cachefolder::path();
    const QByteArray folderName = QFile::encodeName(folder);
    const QByteArray target = QFile::encodeName(path());
    QByteArray tmpl;
    qint64 matching = 0;
    const int fd = openTarget(folder, folderName, &tmpl, &matching, error);
    if (fd < 0)
        return false;
    // Bytes converted for another page are not the box's.
    if (matching > 0 && !g_spare.known.page.isBoxBytes())
        matching = 0;
    // Whatever happens below, the file being written is no spare until it is swapped out.
    g_spare.path.clear();
    const qint64 length = text.length;
    // The bytes in front of the first one that differs are left as they are; the rest is
    // written, and a reused spare's longer tail cut off.
    const qint64 from = std::min(matching, length);
    static const char crlf[2] = {'\r', '\n'};
    iovec parts[5];
    const int count = text.range(from, length, parts);
    parts[count] = {const_cast<char *>(crlf), 2};
    struct stat st;
    const bool written = ::lseek(fd, off_t(from), SEEK_SET) == off_t(from) && writeAll(fd, parts, count + 1) &&
                         ::ftruncate(fd, off_t(length + 2)) == 0 && ::fstat(fd, &st) == 0;
    const int writeErr = errno;
    if (::close(fd) != 0 || !written) {
        *error = systemError(written ? errno : writeErr);
        ::unlink(tmpl.constData());
        return false;
    }
    if (!putInPlace(tmpl, Known::of(st, std::min(agreeing, length)), folderName, target)) {
        *error = systemError(errno);
        ::unlink(tmpl.constData());
        return false;
    }
    return true;
}

// The stretch a conversion fills before it is written: small enough that the write reads
// it back from the processor's cache.
constexpr qint64 StretchBytes = 1 << 17;

// The box's text in the page's own encoding. The file is written from the last stretch
// that began before the first byte that differs from the text, in the box's offsets.
// Writes the page's bytes into fd from the last stretch that began before matching, as
// known says where the stretches of what fd holds began, to the end of the text or the
// first stretch that begins at limit or later. Sets written to what fd then holds: the
// box's bytes up to where it stopped, and where its stretches began. False with errno
// set when a write fails.
bool writeStretches(int fd, textencoding::PageEncoding page, const textencoding::Text &text, qint64 matching,
                    const Known &known, qint64 limit, Known *written, off_t *end)
{
    std::vector<std::pair<qint64, qint64>> points;
    if (matching > 0 && known.page == page) {
        for (const auto &point : known.resumePoints) {
            if (point.first > matching)
                break;
            points.push_back(point);
        }
    }
    // Written again from there, and the point made anew.
    const std::pair<qint64, qint64> resume = points.empty() ? std::pair<qint64, qint64>() : points.back();
    if (!points.empty())
        points.pop_back();
    static char *const stretchBuffer = new char[StretchBytes];
    textencoding::Encoder encoder(page, text, resume.first);
    off_t total = off_t(resume.second);
    if (::lseek(fd, total, SEEK_SET) != total)
        return false;
    while (encoder.position() < limit) {
        // A byte-order mark is written at the start only: no point after it at offset 0.
        if (points.empty() || encoder.position() > points.back().first)
            points.emplace_back(encoder.position(), qint64(total));
        const QByteArrayView stretch = encoder.next(stretchBuffer, StretchBytes);
        if (stretch.isEmpty())
            break;
        iovec part{const_cast<char *>(stretch.data()), size_t(stretch.size())};
        if (!writeAll(fd, &part, 1))
            return false;
        total += off_t(stretch.size());
    }
    // Where it stopped is a point too: what fd holds up to there is the text's.
    if (points.empty() || encoder.position() > points.back().first)
        points.emplace_back(encoder.position(), qint64(total));
    written->matching = encoder.position();
    written->page = page;
    written->resumePoints = std::move(points);
    *end = total;
    return true;
}

// The box's text in the page's own encoding. The file is written from the last stretch
// that began before the first byte that differs from the text, in the box's offsets.
bool writeEncoded(textencoding::PageEncoding page, const textencoding::Text &text, QString *error)
{
    const QString folder = cachefolder::path();
    const QByteArray folderName = QFile::encodeName(folder);
    const QByteArray target = QFile::encodeName(path());
    QByteArray tmpl;
    qint64 matching = 0;
    const int fd = openTarget(folder, folderName, &tmpl, &matching, error);
    if (fd < 0)
        return false;
    const Known reused = matching > 0 ? g_spare.known : Known();
    g_spare.path.clear();
    static const char crlf[2] = {'\r', '\n'};
    Known known;
    off_t total = 0;
    iovec lineEnd{const_cast<char *>(crlf), 2};
    struct stat st;
    bool written = writeStretches(fd, page, text, matching, reused, std::numeric_limits<qint64>::max(), &known,
                                  &total) &&
                   writeAll(fd, &lineEnd, 1) && ::ftruncate(fd, total + 2) == 0 && ::fstat(fd, &st) == 0;
    const int writeErr = errno;
    if (::close(fd) != 0 || !written) {
        *error = systemError(written ? errno : writeErr);
        ::unlink(tmpl.constData());
        return false;
    }
    Known visible = Known::of(st, text.length());
    visible.page = page;
    visible.resumePoints = std::move(known.resumePoints);
    if (!putInPlace(tmpl, visible, folderName, target)) {
        *error = systemError(errno);
        ::unlink(tmpl.constData());
        return false;
    }
    return true;
}

// Brings what this run knows of its two files up to the box's changes since the last
// write; text of another box matches neither. Returns where the text changed, 0 for
// another box, NoChange when it did not.
qint64 followChanges(NotepadBox *box)
{
    const qint64 changedFrom = box->takeLowestChange();
    if (g_box != box) {
        g_box = box;
        g_visible.matching = g_spare.known.matching = 0;
        return 0;
    }
    g_visible.matching = std::min(g_visible.matching, changedFrom);
    g_spare.known.matching = std::min(g_spare.known.matching, changedFrom);
    return changedFrom;
}

// The box whose text is being put into the spare while the program is idle, and the
// encoding of its page.
QPointer<NotepadBox> g_preparing;
textencoding::PageEncoding g_preparingPage;

// Puts the next stretch of the box's text into the spare, one stretch per turn of the
// event loop, so that a key pressed meanwhile waits for one stretch at most.
void prepareNextStretch()
{
    NotepadBox *box = g_preparing;
    if (!box || g_box != box)
        return;
    followChanges(box);
    const qint64 length = box->byteLength();
    if (!g_spare.path.isEmpty() && g_spare.known.matching >= length)
        return;
    const QString folder = cachefolder::path();
    const QByteArray folderName = QFile::encodeName(folder);
    QByteArray name;
    qint64 from = 0;
    QString error;
    const int fd = openTarget(folder, folderName, &name, &from, &error);
    if (fd < 0)
        return;
    // A few milliseconds of writing into the page cache.
    constexpr qint64 Stretch = 4 << 20;
    qint64 to = std::min(length, from + Stretch);
    struct stat st;
    bool written = false;
    Known encoded;
    if (g_preparingPage.isBoxBytes()) {
        if (from > 0 && !g_spare.known.page.isBoxBytes())
            from = 0;
        to = std::min(length, from + Stretch);
        iovec parts[4];
        const int count = segmentsOf(box->pieces()).range(from, to, parts);
        written = ::lseek(fd, off_t(from), SEEK_SET) == off_t(from) && writeAll(fd, parts, count) &&
                  ::fstat(fd, &st) == 0;
    } else {
        const NotepadBox::Pieces text = box->pieces();
        off_t end = 0;
        const Known reused = from > 0 ? g_spare.known : Known();
        written = writeStretches(fd, g_preparingPage, {text.first, text.firstLength, text.second, text.secondLength},
                                 from, reused, from + Stretch, &encoded, &end) &&
                  ::fstat(fd, &st) == 0;
        to = encoded.matching;
    }
    ::close(fd);
    if (!written) {
        // The key's own write reports what is wrong, if anything still is by then.
        ::unlink(name.constData());
        g_spare.path.clear();
        return;
    }
    g_spare.folder = folderName;
    g_spare.path = name;
    g_spare.known = Known::of(st, to);
    g_spare.known.page = g_preparingPage;
    g_spare.known.resumePoints = std::move(encoded.resumePoints);
    g_spare.hold();
    if (to < length)
        QTimer::singleShot(0, box, &prepareNextStretch);
}

} // namespace

void prepare(Form1 &editor)
{
    followChanges(editor.txtNotepad);
    g_preparing = editor.txtNotepad;
    g_preparingPage = editor.pageEncoding;
    QTimer::singleShot(0, editor.txtNotepad, &prepareNextStretch);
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

namespace {

// Writes the box's text, or with hole.size the text less the bytes at hole.at.
struct Hole
{
    qint64 at = 0;
    qint64 size = 0;
};

// How far behind the place being edited the spare may hold the text before it is
// brought up while idle, rather than by the next write with the user waiting.
constexpr qint64 SpareLagBytes = 1 << 20;

void writeNow(Form1 &editor, Hole hole)
{
    QString error;
    // The text less a hole is the text as it stood before the change that made the hole,
    // whose files were brought up to date then; that change is left for the next write.
    const qint64 changedFrom = hole.size ? hole.at : followChanges(editor.txtNotepad);
    const NotepadBox::Pieces text = editor.txtNotepad->pieces();
    const bool written =
        editor.pageEncoding.isBoxBytes()
            ? writeText(segmentsOf(text).without(hole.at, hole.size), hole.size ? hole.at : NotepadBox::NoChange,
                        &error)
            : writeEncoded(editor.pageEncoding, {text.first, text.firstLength, text.second, text.secondLength}, &error);
    if (!written) {
        reportFailure(error);
        return;
    }
    g_failing = false;
    // The swap left as the spare the file that held the text before the last write, or
    // none: after a first key far into a large page (the first after an Open above all) it
    // holds next to nothing of it, and the next key would rewrite nearly all of it.
    const qint64 spareHolds = g_spare.path.isEmpty() ? 0 : g_spare.known.matching;
    if (changedFrom != NotepadBox::NoChange && changedFrom - spareHolds > SpareLagBytes)
        prepare(editor);
}

} // namespace

void write(Form1 &editor)
{
    editor.setCaption(Form1::DefaultTitle);
    // After a key from the keyboard has been drawn, so that the user sees it at the box's
    // own speed; still before the next event, so the writes come in the same order.
    QPointer<NotepadBox> box = editor.txtNotepad;
    if (box->afterKeyDrawn([&editor, box] {
            if (box && editor.txtNotepad == box)
                writeNow(editor, {});
        }))
        return;
    writeNow(editor, {});
}

void writeBeforeKey(Form1 &editor)
{
    editor.setCaption(Form1::DefaultTitle);
    QPointer<NotepadBox> box = editor.txtNotepad;
    // The text as it stands now is wanted. A key that types at the caret leaves it to be
    // found afterwards (the text less what went in at the caret), so the write can wait
    // until the key has been drawn; for any other key it is written now.
    if (box->keyTypesAtCaret() && editor.pageEncoding.isBoxBytes()) {
        // What the files hold against the text before the key: the key's own change must
        // not count, or the first key after an Open would rewrite a spare that already
        // holds that text from the caret on.
        followChanges(box);
        const qint64 caret = box->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
        const qint64 lengthBefore = box->byteLength();
        if (box->afterKeyDrawn([&editor, box, caret, lengthBefore] {
                if (box && editor.txtNotepad == box)
                    writeNow(editor, {caret, box->byteLength() - lengthBefore});
            }))
            return;
    }
    writeNow(editor, {});
}

} // namespace previewfile
