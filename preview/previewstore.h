// The preview's two files: the one at the preview file's name and the spare beside it that
// the last swap left, what this run knows of each, and the swap that exchanges them.
#pragma once

#include "document/textencoding.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/uio.h>

#include <memory>
#include <utility>
#include <vector>

namespace previewfile {

// tolvekBrowser.html in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
QString path();

// The system's message for an errno value.
QString systemError(int err);
// Writes every part, resuming after short writes; false with errno set on failure.
bool writeAll(int fd, iovec *parts, int count);
// The same at offset at of the file, leaving the file's own offset alone.
bool writeAllAt(int fd, iovec *parts, int count, off_t at);
// Whether what was written through fd has reached the file, fd staying open: on a network
// file system writes that the server refused show only at a close, and the close of a
// copy of the descriptor shows them as well. False with errno set when they did not.
bool flushWrites(int fd);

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
    // offset each, and the encoder's state there, so that a write can start from the
    // last one before a change.
    textencoding::PageEncoding page;
    struct ResumePoint
    {
        qint64 box = 0;
        qint64 file = 0;
        int state = 0;
    };
    std::vector<ResumePoint> resumePoints;
    // For a file that holds the page's bytes of the whole text: the text's length in the
    // box's bytes, and how many of its last bytes are still the box's last bytes. From a
    // resume point in that tail on, the file holds what the box's text gives from the
    // same bytes on, wherever a change before them moved them to.
    qint64 textLength = 0;
    qint64 matchingTail = 0;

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
// a few bytes. The file is removed when its store goes, at the end of the program.
//
// The spare is kept open from the swap that made it to the write that reuses it, with a
// shared lock on it: that lock tells another instance starting up that the spare is in
// use, while the spare of a run that died holds none and is removed (removeLeftovers).
// A descriptor of either file is kept only once it holds that lock and has the signal set
// that its write lease would be broken with.
struct Spare
{
    QByteArray folder;
    QByteArray path;
    Known known;
    int fd = -1;

    Spare() = default;
    Spare(const Spare &) = delete;
    Spare &operator=(const Spare &) = delete;
    ~Spare() { discard(); }
    void discard();
    void release();
    // Opens and locks the spare just made at path; without it, the next write opens it then.
    void hold();
};

// Sets up a descriptor of one of the two files as Spare describes; false when that fails
// (the descriptor can still be written through, but is not kept).
bool prepareDescriptor(int fd);

// The two files.
struct Store
{
    Store() = default;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    ~Store();

    Spare spare;
    // The file at the preview file's name, as this run's last write put it there.
    Known visible;
    // The descriptor that file was written through, kept open: when the next write swaps
    // the file out, it is the spare already open and locked, and a key's write opens
    // nothing. -1 when there is none.
    int visibleFd = -1;
    // Where a conversion to the page's encoding is put before it is written; made by the
    // first write that converts.
    std::unique_ptr<char[]> stretchBuffer;
    // Where the bytes a write takes over from the preview file pass through; made by the
    // first write that does.
    std::unique_ptr<char[]> copyBuffer;

    // Brings what is known of both files up to changes of the box's text: its bytes in
    // front of changedFrom and its last unchangedTail bytes are as they were.
    void followChanges(qint64 changedFrom, qint64 unchangedTail);

    // Opens the spare file for an overwrite, when that cannot be seen by anyone; -1 when
    // the spare cannot be used.
    // Sets prepared to whether the descriptor is set up to be kept (prepareDescriptor).
    int openSpare(const QByteArray &folder, bool *prepared);
    // Opens the file to write into: the spare where it can be used, else a fresh hidden
    // file beside the preview file. Sets path to the file's name, matching to how many of
    // its first bytes already equal the text, size to its size and prepared to whether the
    // descriptor is set up to be kept (prepareDescriptor); -1 with error set when there is
    // none.
    int openTarget(const QString &folder, const QByteArray &folderName, QByteArray *path, qint64 *matching,
                   QString *error, off_t *size = nullptr, bool *prepared = nullptr);
    // Puts the written file at the preview file's name, the old one becoming the spare
    // where the two can be swapped, and takes fd, the descriptor it was written through
    // (kept where prepared says it was set up for that). False with errno set on failure,
    // fd left to the caller.
    bool putInPlace(const QByteArray &written, int fd, bool prepared, const Known &writtenKnown,
                    const QByteArray &folder, const QByteArray &target);
};

// Removes the spares that runs which ended without their clean-up (killed, crashed, the
// power gone) left in the cache folder: files of the spare's name pattern, owned by the
// user, that no running instance holds. For the start of the program.
void removeLeftovers();

} // namespace previewfile
