// The writer of the preview's bytes: the box's text as it stands or in the page's own
// encoding, whole or from where it changed, and in stretches into the spare while idle.
#include "preview/previewwriter.h"

#include "document/cachefolder.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace previewfile {

namespace {
SpareCloser g_closeSpare = &::close;
} // namespace

void setSpareCloser(SpareCloser closer) { g_closeSpare = closer ? closer : &::close; }

Segments segmentsOf(const NotepadBox::Pieces &text)
{
    Segments s;
    s.add(text.first, text.firstLength);
    s.add(text.second, text.secondLength);
    return s;
}

// Writes text, of which the first agreeing bytes are the box's.
bool writeText(Store &store, const Segments &text, qint64 agreeing, QString *error)
{
    const QString folder = cachefolder::path();
    const QByteArray folderName = QFile::encodeName(folder);
    const QByteArray target = QFile::encodeName(path());
    QByteArray tmpl;
    qint64 matching = 0;
    off_t sizeBefore = 0;
    bool prepared = false;
    const int fd = store.openTarget(folder, folderName, &tmpl, &matching, error, &sizeBefore, &prepared);
    if (fd < 0)
        return false;
    // Bytes converted for another page are not the box's.
    if (matching > 0 && !store.spare.known.page.isBoxBytes())
        matching = 0;
    // Whatever happens below, the file being written is no spare until it is swapped out.
    store.spare.path.clear();
    const qint64 length = text.length;
    // The bytes in front of the first one that differs are left as they are; the rest is
    // written, and a reused spare's longer tail cut off.
    const qint64 from = std::min(matching, length);
    static const char crlf[2] = {'\r', '\n'};
    iovec parts[5];
    const int count = text.range(from, length, parts);
    parts[count] = {const_cast<char *>(crlf), 2};
    // A file no longer than the text ends where the write ends: only a longer one (after a
    // deletion, say) needs cutting, a call that costs about as much as the write itself.
    const off_t end = off_t(length + 2);
    const bool cut = sizeBefore > end;
    struct stat st;
    const bool written = writeAllAt(fd, parts, count + 1, off_t(from)) && (!cut || ::ftruncate(fd, end) == 0) &&
                         ::fstat(fd, &st) == 0;
    const int writeErr = errno;
    if (!written || !flushWrites(fd)) {
        *error = systemError(written ? errno : writeErr);
        ::close(fd);
        ::unlink(tmpl.constData());
        return false;
    }
    if (!store.putInPlace(tmpl, fd, prepared, Known::of(st, std::min(agreeing, length)), folderName, target)) {
        *error = systemError(errno);
        ::close(fd);
        ::unlink(tmpl.constData());
        return false;
    }
    return true;
}

namespace {

// The stretch a conversion fills before it is written: small enough that the write reads
// it back from the processor's cache.
constexpr qint64 StretchBytes = 1 << 17;

// Writes the page's bytes into fd from the last stretch that began before matching, as
// known says where the stretches of what fd holds began, to the end of the text or the
// first stretch that begins at limit or later. Sets written to what fd then holds: the
// box's bytes up to where it stopped, and where its stretches began. False with errno
// set when a write fails.
bool writeStretches(Store &store, int fd, textencoding::PageEncoding page, const textencoding::Text &text,
                    qint64 matching, const Known &known, qint64 limit, Known *written, off_t *end)
{
    std::vector<Known::ResumePoint> points;
    if (matching > 0 && known.page == page) {
        for (const auto &point : known.resumePoints) {
            if (point.box > matching)
                break;
            points.push_back(point);
        }
    }
    // Written again from there, and the point made anew.
    const Known::ResumePoint resume = points.empty() ? Known::ResumePoint() : points.back();
    if (!points.empty())
        points.pop_back();
    if (!store.stretchBuffer)
        store.stretchBuffer = std::make_unique<char[]>(StretchBytes);
    textencoding::Encoder encoder(page, text, resume.box, resume.state);
    off_t total = off_t(resume.file);
    if (::lseek(fd, total, SEEK_SET) != total)
        return false;
    while (encoder.position() < limit) {
        // A byte-order mark is written at the start only: no point after it at offset 0.
        if (points.empty() || encoder.position() > points.back().box)
            points.push_back({encoder.position(), qint64(total), encoder.state()});
        const QByteArrayView stretch = encoder.next(store.stretchBuffer.get(), StretchBytes);
        if (stretch.isEmpty())
            break;
        iovec part{const_cast<char *>(stretch.data()), size_t(stretch.size())};
        if (!writeAll(fd, &part, 1))
            return false;
        total += off_t(stretch.size());
    }
    // Where it stopped is a point too: what fd holds up to there is the text's.
    if (points.empty() || encoder.position() > points.back().box)
        points.push_back({encoder.position(), qint64(total), encoder.state()});
    written->matching = encoder.position();
    written->page = page;
    written->resumePoints = std::move(points);
    *end = total;
    return true;
}

} // namespace

// The box's text in the page's own encoding. The file is written from the last stretch
// that began before the first byte that differs from the text, in the box's offsets.
bool writeEncoded(Store &store, textencoding::PageEncoding page, const textencoding::Text &text, QString *error)
{
    const QString folder = cachefolder::path();
    const QByteArray folderName = QFile::encodeName(folder);
    const QByteArray target = QFile::encodeName(path());
    QByteArray tmpl;
    qint64 matching = 0;
    bool prepared = false;
    const int fd = store.openTarget(folder, folderName, &tmpl, &matching, error, nullptr, &prepared);
    if (fd < 0)
        return false;
    const Known reused = matching > 0 ? store.spare.known : Known();
    store.spare.path.clear();
    // CR LF in the page's encoding, as Save adds it.
    const QByteArrayView crlf = textencoding::lineEnd(page);
    Known known;
    off_t total = 0;
    iovec lineEnd{const_cast<char *>(crlf.data()), size_t(crlf.size())};
    struct stat st;
    bool written = writeStretches(store, fd, page, text, matching, reused, std::numeric_limits<qint64>::max(),
                                  &known, &total) &&
                   writeAll(fd, &lineEnd, 1) && ::ftruncate(fd, total + off_t(crlf.size())) == 0 &&
                   ::fstat(fd, &st) == 0;
    const int writeErr = errno;
    if (!written || !flushWrites(fd)) {
        *error = systemError(written ? errno : writeErr);
        ::close(fd);
        ::unlink(tmpl.constData());
        return false;
    }
    Known visible = Known::of(st, text.length());
    visible.page = page;
    visible.resumePoints = std::move(known.resumePoints);
    if (!store.putInPlace(tmpl, fd, prepared, visible, folderName, target)) {
        *error = systemError(errno);
        ::close(fd);
        ::unlink(tmpl.constData());
        return false;
    }
    return true;
}

qint64 writeSpareStretch(Store &store, textencoding::PageEncoding page, const NotepadBox::Pieces &text,
                         qint64 stretchBytes)
{
    const qint64 length = text.firstLength + text.secondLength;
    const QString folder = cachefolder::path();
    const QByteArray folderName = QFile::encodeName(folder);
    QByteArray name;
    qint64 from = 0;
    QString error;
    const int fd = store.openTarget(folder, folderName, &name, &from, &error);
    if (fd < 0)
        return -1;
    qint64 to = std::min(length, from + stretchBytes);
    struct stat st;
    bool written = false;
    Known encoded;
    if (page.isBoxBytes()) {
        if (from > 0 && !store.spare.known.page.isBoxBytes())
            from = 0;
        to = std::min(length, from + stretchBytes);
        iovec parts[4];
        const int count = segmentsOf(text).range(from, to, parts);
        written = ::lseek(fd, off_t(from), SEEK_SET) == off_t(from) && writeAll(fd, parts, count) &&
                  ::fstat(fd, &st) == 0;
    } else {
        off_t end = 0;
        const Known reused = from > 0 ? store.spare.known : Known();
        written = writeStretches(store, fd, page, {text.first, text.firstLength, text.second, text.secondLength},
                                 from, reused, from + stretchBytes, &encoded, &end) &&
                  ::fstat(fd, &st) == 0;
        to = encoded.matching;
    }
    // On a network file system a write the server refused shows only here; the spare
    // then holds less than was written into it.
    const bool closed = g_closeSpare(fd) == 0;
    if (!written || !closed) {
        // The key's own write reports what is wrong, if anything still is by then.
        ::unlink(name.constData());
        store.spare.path.clear();
        return -1;
    }
    store.spare.folder = folderName;
    store.spare.path = name;
    store.spare.known = Known::of(st, to);
    store.spare.known.page = page;
    store.spare.known.resumePoints = std::move(encoded.resumePoints);
    store.spare.hold();
    return to;
}

} // namespace previewfile
