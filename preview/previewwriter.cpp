// The writer of the preview's bytes: the box's text as it stands or in the page's own
// encoding, whole or from where it changed, and in stretches into the spare while idle.
#include "preview/previewwriter.h"

#include "document/cachefolder.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <thread>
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
// The bytes a write takes over from the preview file pass through buffers this large in
// all, in this many pieces: each small enough to stay in the processor's cache.
constexpr off_t CopyBufferBytes = 1 << 20;
constexpr int CopyBuffers = 4;

// The file that holds the page's bytes of the text as it stood at the last write, open to
// read, with what this run knows of it and where its text's bytes end (before the CR LF).
struct Earlier
{
    int fd = -1;
    const Known *known = nullptr;
    off_t textEnd = 0;
};

enum class Copy { Done, SourceFailed, WriteFailed };

// Copies the bytes of source from offset from up to offset to into fd at its offset. A
// thread reads them ahead into the buffers while this one writes, so that the copy costs
// about what writing the bytes from memory does. For 50 MB in the page cache here: the
// system's own file-to-file copy (copy_file_range, through a pipe) 10 ms, reading and
// writing in turn 6.5 ms, with the reads ahead 5 ms, the write alone from memory 4 ms.
Copy copyBytes(int source, off_t from, off_t to, int fd, char *buffers)
{
    constexpr off_t Chunk = CopyBufferBytes / CopyBuffers;
    const auto read = [&](long i) {
        const off_t at = from + off_t(i) * Chunk;
        const size_t wanted = size_t(std::min<off_t>(Chunk, to - at));
        ssize_t n;
        do
            n = ::pread(source, buffers + (i % CopyBuffers) * Chunk, wanted, at);
        while (n < 0 && errno == EINTR);
        return n == ssize_t(wanted);
    };
    const auto write = [&](long i) {
        const off_t at = from + off_t(i) * Chunk;
        iovec part{buffers + (i % CopyBuffers) * Chunk, size_t(std::min<off_t>(Chunk, to - at))};
        return writeAll(fd, &part, 1);
    };
    const long chunks = long((to - from + Chunk - 1) / Chunk);
    const auto inTurn = [&] {
        for (long i = 0; i < chunks; ++i) {
            if (!read(i))
                return Copy::SourceFailed;
            if (!write(i))
                return Copy::WriteFailed;
        }
        return Copy::Done;
    };
    if (chunks <= 2)
        return inTurn();
    // How many chunks have been read (each good or not) and written; the reader stays at
    // most CopyBuffers chunks ahead.
    std::atomic<long> readCount{0}, writtenCount{0};
    std::atomic<bool> stop{false};
    bool good[CopyBuffers]{};
    std::thread reader;
    // The process may be at its limit of threads: the copy is then made in turn, a little
    // slower, rather than the write (and with it the program) failing.
    try {
        reader = std::thread([&] {
            for (long i = 0; i < chunks; ++i) {
                for (long w = writtenCount.load(std::memory_order_acquire); i - w >= CopyBuffers;
                     w = writtenCount.load(std::memory_order_acquire)) {
                    if (stop.load())
                        return;
                    writtenCount.wait(w);
                }
                if (stop.load())
                    return;
                good[i % CopyBuffers] = read(i);
                readCount.store(i + 1, std::memory_order_release);
                readCount.notify_one();
                if (!good[i % CopyBuffers])
                    return;
            }
        });
    } catch (const std::system_error &) {
        return inTurn();
    }
    Copy result = Copy::Done;
    for (long i = 0; i < chunks; ++i) {
        for (long r = readCount.load(std::memory_order_acquire); r <= i; r = readCount.load(std::memory_order_acquire))
            readCount.wait(r);
        if (!good[i % CopyBuffers]) {
            result = Copy::SourceFailed;
            break;
        }
        if (!write(i)) {
            result = Copy::WriteFailed;
            break;
        }
        writtenCount.store(i + 1, std::memory_order_release);
        writtenCount.notify_one();
    }
    const int err = errno;
    stop.store(true);
    writtenCount.store(chunks + CopyBuffers, std::memory_order_release);
    writtenCount.notify_one();
    reader.join();
    errno = err;
    return result;
}

// Writes the page's bytes into fd from the last stretch that began before matching, as
// known says where the stretches of what fd holds began, to the end of the text or the
// first stretch that begins at limit or later. Where earlier holds the text as it stood
// at the last write, its bytes past the change are copied rather than converted again:
// from the first of its stretches in the tail the text still shares with it where the
// conversion of the text arrives in the state that stretch began in, since from there
// on the conversion gives the same bytes. Sets written to what fd then holds: the box's
// bytes up to where it stopped, and where its stretches began. False with errno set
// when a write fails.
bool writeStretches(Store &store, int fd, textencoding::PageEncoding page, const textencoding::Text &text,
                    qint64 matching, const Known &known, qint64 limit, Known *written, off_t *end,
                    const Earlier &earlier = {})
{
    std::vector<Known::ResumePoint> points;
    if (matching > 0 && known.page == page) {
        for (const auto &point : known.resumePoints) {
            if (point.box > matching)
                break;
            // Bytes in front of a point that made no character may make one with a
            // continuation byte put in there: the Encoder would start back at them, and
            // the file holds them already as they were converted then.
            if (text.isCharacterStart(point.box))
                points.push_back(point);
        }
    }
    // Written again from there, and the point made anew.
    const Known::ResumePoint resume = points.empty() ? Known::ResumePoint() : points.back();
    if (!points.empty())
        points.pop_back();
    if (!store.stretchBuffer)
        store.stretchBuffer = std::make_unique<char[]>(StretchBytes);
    qint64 position = resume.box;
    int state = resume.state;
    off_t total = off_t(resume.file);
    if (::lseek(fd, total, SEEK_SET) != total)
        return false;
    // Converts from position and state up to stop, or the end of part of the text.
    const auto convert = [&](const textencoding::Text &part, qint64 stop) {
        textencoding::Encoder encoder(page, part, position, state);
        while (encoder.position() < stop) {
            // A byte-order mark is written at the start only: no point after it at offset 0.
            if (points.empty() || encoder.position() > points.back().box)
                points.push_back({encoder.position(), qint64(total), encoder.state()});
            const QByteArrayView stretch = encoder.next(store.stretchBuffer.get(), StretchBytes);
            if (stretch.isEmpty())
                break;
            iovec piece{const_cast<char *>(stretch.data()), size_t(stretch.size())};
            if (!writeAll(fd, &piece, 1))
                return false;
            total += off_t(stretch.size());
        }
        position = encoder.position();
        state = encoder.state();
        return true;
    };
    if (earlier.known) {
        const Known &old = *earlier.known;
        const qint64 shift = text.length() - old.textLength;
        const qint64 tailFrom = old.textLength - old.matchingTail;
        const auto &theirs = old.resumePoints;
        for (size_t i = 0; i < theirs.size(); ++i) {
            const Known::ResumePoint &point = theirs[i];
            const qint64 at = point.box + shift;
            // Offset 0 is in front of a byte-order mark.
            if (point.box < tailFrom || point.box <= 0 || at <= 0 || at < position || at > limit ||
                !text.isCharacterStart(at))
                continue;
            if (!convert(text.upTo(at), at))
                return false;
            if (position != at || state != point.state)
                continue;
            if (!store.copyBuffer)
                store.copyBuffer = std::make_unique<char[]>(CopyBufferBytes);
            const Copy copied = copyBytes(earlier.fd, off_t(point.file), earlier.textEnd, fd, store.copyBuffer.get());
            if (copied == Copy::WriteFailed)
                return false;
            // Bytes read from a file that has changed since (another program wrote into
            // it) are converted after all.
            struct stat st;
            if (copied != Copy::Done || ::fstat(earlier.fd, &st) != 0 || !old.is(st)) {
                if (::lseek(fd, total, SEEK_SET) != total)
                    return false;
                break;
            }
            const qint64 moved = qint64(total) - point.file;
            if (points.empty() || at > points.back().box)
                points.push_back({at, qint64(total), state});
            for (size_t j = i + 1; j < theirs.size(); ++j)
                points.push_back({theirs[j].box + shift, theirs[j].file + moved, theirs[j].state});
            total = earlier.textEnd + off_t(moved);
            written->matching = text.length();
            written->page = page;
            written->resumePoints = std::move(points);
            *end = total;
            return true;
        }
    }
    if (!convert(text, limit))
        return false;
    // Where it stopped is a point too: what fd holds up to there is the text's.
    if (points.empty() || position > points.back().box)
        points.push_back({position, qint64(total), state});
    written->matching = position;
    written->page = page;
    written->resumePoints = std::move(points);
    *end = total;
    return true;
}

} // namespace

// The box's text in the page's own encoding. The file is written from the last stretch
// that began before the first byte that differs from the text, in the box's offsets, up
// to where the preview file's bytes of the text as it stood before can be taken over.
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
    // The preview file as this run's last write left it, when it still is.
    Earlier earlier;
    const Known &shown = store.visible;
    struct stat st;
    if (shown.page == page && shown.matchingTail > 0 && !shown.resumePoints.empty() &&
        shown.size >= off_t(crlf.size()) && ::fstat(fd, &st) == 0) {
        const ino_t written = st.st_ino;
        earlier.fd = ::open(target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (earlier.fd >= 0 && ::fstat(earlier.fd, &st) == 0 && S_ISREG(st.st_mode) && shown.is(st) &&
            st.st_ino != written) {
            earlier.known = &shown;
            earlier.textEnd = st.st_size - off_t(crlf.size());
        }
    }
    Known known;
    off_t total = 0;
    iovec lineEnd{const_cast<char *>(crlf.data()), size_t(crlf.size())};
    bool written = writeStretches(store, fd, page, text, matching, reused, std::numeric_limits<qint64>::max(),
                                  &known, &total, earlier) &&
                   writeAll(fd, &lineEnd, 1) && ::ftruncate(fd, total + off_t(crlf.size())) == 0 &&
                   ::fstat(fd, &st) == 0;
    const int writeErr = errno;
    if (earlier.fd >= 0)
        ::close(earlier.fd);
    if (!written || !flushWrites(fd)) {
        *error = systemError(written ? errno : writeErr);
        ::close(fd);
        ::unlink(tmpl.constData());
        return false;
    }
    Known visible = Known::of(st, text.length());
    visible.page = page;
    visible.resumePoints = std::move(known.resumePoints);
    visible.textLength = visible.matchingTail = text.length();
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
