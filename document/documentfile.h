// Document files: read whole, written whole as the text followed by CR LF.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace documentfile {

// Reads the whole file. Only a regular file is read: a pipe, a device, a socket or a
// folder is refused before anything waits on it. A file that holding in the editor would
// take more memory than the machine has free is refused too, and so is one with a line
// longer than MaxLineBytes. On failure returns false and
// sets error to the reason. A quarter of the free memory is left to the rest of the machine.
bool read(const QString &path, qint64 maxBytes, QByteArray *data, QString *error);

// What takes a file's bytes as read() reads them, a stretch at a time, instead of one
// buffer of the whole file.
class Receiver
{
public:
    virtual ~Receiver() = default;
    enum class Next {
        More,
        // The file is to be read again from its first byte.
        FromTheStart,
        // read() gives up, with the reason given.
        Refused,
    };
    // The file's size as it is about to be read (it may grow or shrink on the way).
    virtual void starts(qint64 /*size*/) {}
    // Room for the next n bytes; took() follows once they are in it.
    virtual char *room(qint64 n) = 0;
    virtual Next took(qint64 n, QString *why) = 0;
    // The end of the file, before the last checks of read().
    virtual Next ends(QString * /*why*/) { return Next::More; }
};
// The same checks and reasons; the bytes go to the receiver. False where it refuses them.
bool read(const QString &path, qint64 maxBytes, Receiver *to, QString *error);

// The stretch read() reads at a time: a megabyte, or the bytes set here (tests set
// a handful, so that characters are cut anywhere); 0 restores the default.
void setReadStretch(qint64 bytes);

// Writes data and CR LF so that the file holds either its old content or the new one,
// never a mix: a hidden temporary file beside it is written, flushed to disk and
// committed with one rename. The file keeps its mode (set bits included), owner, group,
// access control list and every other extended attribute; a symbolic link stays a link
// and its target is written. Where the new file
// could not keep owner, group, mode or an attribute, where the file has other hard links, or where the
// folder allows no temporary file, the file is written in place: its new size is reserved
// on disk first, so a full disk refuses the save with the file untouched, the new text
// is put whole into a copy (saveCopyPath) before the first byte is overwritten, and the
// old file is never cut short before the new text is wholly in it. Only a regular file is
// written. The write counts only once it is on disk; otherwise returns false and sets
// error to the system's reason.
// The line end is CR LF in the page's encoding: two bytes but in UTF-16.
bool write(const QString &path, const char *data, qint64 length, QString *error,
           QByteArrayView lineEnd = QByteArrayView("\r\n", 2));

// Where a save that rewrites the file in place keeps a whole copy of the new text
// until the file holds it: a hidden file beside it (".name.save-copy"). A save cut off
// halfway leaves it there, or, where the folder takes no new file, in the cache folder.
QString saveCopyPath(const QString &path);
// The copy that a cut-off save of the file at path left, or empty where there is none.
QString interruptedSaveCopy(const QString &path);
// Puts that copy, which holds data, where no later save of the file takes it away: under
// a visible name beside the file, "name.recovered.ext" ("name.recovered-2.ext" and on
// where that is taken: an existing file is never replaced), or where the folder takes
// no new file, under that name in the cache folder. Returns where it is now, or empty
// with error set, the copy then left where it was.
QString keepInterruptedSaveCopy(const QString &path, const QString &copy, const QByteArray &data, QString *error);

// What tells one state of a file on disk from another: which file the name leads to
// (through a link, its target), its size, its modification time, which a program can put
// back, and the inode's change time, which none can. Where the file system keeps no change
// time, a digest of the content stands in for it.
struct FileStamp
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;
    QByteArray contentDigest;
    bool operator==(const FileStamp &) const = default;
};
FileStamp stampOf(const QString &path);

// The longest line the editor takes, in bytes. The box lays out and colours a whole
// line at once, which for a line of markup takes about 0.6 s of processor time a
// megabyte: Open of a line of this length shows it after about 10 s on a busy machine
// (a minified page of 10 MB still opens), and a longer line would keep the window from
// answering for longer still.
constexpr qint64 MaxLineBytes = 12ll << 20;

// Memory the editor needs to hold a file of this size whose longest line has this many
// bytes: the text itself with the editor's own structures, and the layout of a line,
// which costs several bytes per character.
qint64 memoryNeeded(qint64 size, qint64 longestLine);

// Free memory in bytes, or -1 when unknown. By default MemAvailable of /proc/meminfo;
// a probe set here replaces it (nullptr restores the default).
using FreeMemoryProbe = qint64 (*)();
void setFreeMemoryProbe(FreeMemoryProbe probe);
qint64 freeMemory();

// The hidden name pattern of the temporary files that write() makes beside a file:
// ".name.saving-" and six letters or digits; where that would be longer than the folder
// takes, the name is cut short and ends in "~" and a mark of the whole name.
bool isTemporaryNameOf(const QString &entry, const QString &fileName);
// A new name of that pattern beside the file at path.
QString temporaryPathFor(const QString &path);

} // namespace documentfile
