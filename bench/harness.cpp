// The benchmark's shared mechanisms: documents, keys and repaints, the bare box, raw
// writes and child processes.
#include "bench/harness.h"

#include "editor/form1.h"

#include "app/program.h"
#include "box/notepadbox.h"
#include "box/scintillaloader.h"
#include "colouring/htmlcolours.h"
#include "problems/htmlcheck.h"
#include "document/textencoding.h"
#include "preview/previewfile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <Qsci/qsciscintilla.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <fcntl.h>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace bench {

namespace {

// Counts the program's writes of the preview file and the renames onto it, so a baseline
// can make the same count of writes. A write is a file beside the preview file (or the
// file itself) written and then closed, or written through a descriptor the program keeps
// and then renamed onto the preview file, or the preview file written in place through a
// kept descriptor: each run of its modifications that another event ends counts once.
// The spare written while the program is idle, and renamed by no write in the time
// counted, counts nothing. Opens are watched too: they keep consecutive events from being
// merged into one.
class PreviewWrites
{
public:
    PreviewWrites()
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const QFileInfo preview(previewfile::path());
        m_name = QFile::encodeName(preview.fileName());
        const uint32_t mask = IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO;
        if (m_fd < 0 || inotify_add_watch(m_fd, QFile::encodeName(preview.absolutePath()).constData(), mask) < 0)
            throw Failure{QStringLiteral("cannot watch the preview folder")};
    }
    ~PreviewWrites() { ::close(m_fd); }
    int writes = 0;
    int renames = 0;
    void take()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t n = 0;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                if (e->mask & IN_Q_OVERFLOW)
                    throw Failure{QStringLiteral("too many writes to count")};
                const QByteArray name = e->len ? QByteArray(e->name) : QByteArray();
                p += sizeof(inotify_event) + e->len;
                if (!name.contains(m_name))
                    continue;
                const bool previewModified = (e->mask & IN_MODIFY) && name == m_name;
                if (m_previewModified && !previewModified) {
                    ++writes;
                    m_previewModified = false;
                }
                if (previewModified)
                    m_previewModified = true;
                else if (e->mask & IN_MODIFY)
                    m_modified.insert(name);
                if (e->mask & IN_CLOSE_WRITE) {
                    ++writes;
                    m_modified.erase(name);
                }
                if ((e->mask & IN_MOVED_FROM) && m_modified.erase(name))
                    ++writes;
                if ((e->mask & IN_MOVED_TO) && name == m_name)
                    ++renames;
            }
        }
        if (m_previewModified) {
            ++writes;
            m_previewModified = false;
        }
    }

private:
    int m_fd = -1;
    QByteArray m_name;
    std::set<QByteArray> m_modified; // written beside the preview file, not yet closed or renamed
    bool m_previewModified = false;
};

bool g_countingWrites = false;
WriteCount g_lastWrites;

} // namespace

double rawTail(const QByteArray &page, qint64 from, const QByteArray &inserted, const QString &spare,
               const QString &target)
{
    QElapsedTimer t;
    t.start();
    const QByteArray spareName = QFile::encodeName(spare), targetName = QFile::encodeName(target);
    const int fd = ::open(spareName.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure{QStringLiteral("cannot open %1").arg(spare)};
    static const char crlf[2] = {'\r', '\n'};
    iovec parts[3] = {{const_cast<char *>(inserted.constData()), size_t(inserted.size())},
                      {const_cast<char *>(page.constData() + from), size_t(page.size() - from)},
                      {const_cast<char *>(crlf), 2}};
    const size_t want = parts[0].iov_len + parts[1].iov_len + 2;
    const bool ok = ::pwritev(fd, parts, 3, off_t(from)) == ssize_t(want);
    ::close(fd);
    if (!ok || ::renameat2(AT_FDCWD, spareName.constData(), AT_FDCWD, targetName.constData(), RENAME_EXCHANGE) != 0)
        throw Failure{QStringLiteral("cannot write %1").arg(spare)};
    return ms(t);
}

QString g_work;
QString g_display;

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

QString binary(const QString &name) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name; }


// --- documents -------------------------------------------------------------------------

Doc lines(qint64 size) { return {size, false}; }
Doc oneLine(qint64 size) { return {size, true}; }
// The same lines in Windows-1252, declaring nothing: an accented letter every line.
Doc latinLines(qint64 size) { return {size, false, DocEncoding::Windows1252}; }
Doc shiftJisLines(qint64 size) { return {size, false, DocEncoding::ShiftJis}; }
Doc utf16Lines(qint64 size) { return {size, false, DocEncoding::Utf16LE}; }

QString sizeText(qint64 size)
{
    return size >= MB ? QStringLiteral("%1 MB").arg(size / MB) : QStringLiteral("%1 KB").arg(size / KB);
}

// A generated HTML document of the given size: ordinary lines of a hand-written page, or
// the same text without a single line break, as in a minified page.
QString makeDocument(Doc d)
{
    static const char *const Suffix[] = {"", "-1252", "-sjis", "-utf16le"};
    const QString path = QDir(g_work).filePath(QStringLiteral("doc-%1%2%3.htm")
                                                   .arg(d.size)
                                                   .arg(d.oneLine ? "-line" : "")
                                                   .arg(Suffix[int(d.encoding)]));
    if (QFile::exists(path))
        return path;
    const QByteArray lineEnd = d.oneLine ? "" : "\r\n";
    // UTF-16 takes two bytes for each character of markup: half as many make the size.
    const qint64 size = d.encoding == DocEncoding::Utf16LE ? d.size / 2 - 1 : d.size;
    QByteArray content;
    content.reserve(size + 200);
    content += "<HTML>" + lineEnd;
    if (d.encoding == DocEncoding::ShiftJis)
        content += "<META CHARSET='Shift_JIS'>" + lineEnd;
    content += "<BODY>" + lineEnd;
    QByteArray word;
    switch (d.encoding) {
    case DocEncoding::Utf8:
        word = "caf\xc3\xa9";
        break;
    case DocEncoding::Windows1252:
        word = "caf\xe9";
        break;
    case DocEncoding::ShiftJis:
        word = "\x93\xfa\x96\x7b\x8c\xea"; // 日本語
        break;
    case DocEncoding::Utf16LE:
        word = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"; // 日本語, in UTF-8 until converted
        break;
    }
    for (int i = 0; content.size() < size; ++i)
        content += "<P CLASS='row'>Line " + QByteArray::number(i) + " of a hand-written page, " + word + ".</P>" +
                   lineEnd;
    content.truncate(size);
    // End on a whole character.
    if (d.encoding == DocEncoding::ShiftJis) {
        // A byte of the last line may be a lead byte whose trail was cut off.
        const qsizetype end = content.lastIndexOf("\r\n");
        if (end > 0 && !d.oneLine)
            content.truncate(end + 2);
    } else if (d.encoding != DocEncoding::Windows1252) {
        while (!content.isEmpty() && (uchar(content.back()) & 0x80))
            content.chop(1);
    }
    if (d.encoding == DocEncoding::Utf16LE) {
        const QString text = QString::fromUtf8(content);
        content = QByteArray("\xff\xfe") +
                  QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size() || !f.flush())
        qFatal("cannot write %s: %s", qPrintable(path), qPrintable(f.errorString()));
    return path;
}

// A page of the given size with a problem on every line, an entity that is none.
QString makeProblemPage(qint64 size)
{
    const QString path = QDir(g_work).filePath(QStringLiteral("problems-%1.htm").arg(size));
    if (QFile::exists(path))
        return path;
    QByteArray content = "<!DOCTYPE html>\r\n<html><head><title>Problems</title></head><body>\r\n";
    content.reserve(size + 200);
    for (int i = 0; content.size() < size; ++i)
        content += "<p class='row'>Line " + QByteArray::number(i) + " of a page, fish &amp chips.</p>\r\n";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size() || !f.flush())
        qFatal("cannot write %s: %s", qPrintable(path), qPrintable(f.errorString()));
    return path;
}

QByteArray slurp(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Failure{QStringLiteral("cannot read %1: %2").arg(path, f.errorString())};
    return f.readAll();
}

// --- raw writes: the floor of the program's file writes ---------------------------------

// A file write without the program around it: one writev of the bytes and CR LF into a
// new file beside the target, close (fsync when saving), rename over the target; or,
// where the program writes without a rename, the cheapest overwrite in place (the old
// pages are written over, then the file is cut to length).
double rawRewrite(const QByteArray &data, const QString &target, bool sync, bool renamed)
{
    QElapsedTimer t;
    t.start();
    const QByteArray tmp = QFile::encodeName(renamed ? target + QStringLiteral(".tmp") : target);
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (renamed ? O_TRUNC : 0), 0600);
    if (fd < 0)
        throw Failure{QStringLiteral("cannot create %1").arg(QString::fromLocal8Bit(tmp))};
    static const char crlf[2] = {'\r', '\n'};
    iovec parts[2] = {{const_cast<char *>(data.constData()), size_t(data.size())}, {const_cast<char *>(crlf), 2}};
    const ssize_t n = ::writev(fd, parts, 2);
    bool ok = n == data.size() + 2;
    for (qint64 done = std::max<ssize_t>(n, 0); !ok && done < data.size() + 2;) {
        const ssize_t more = done < data.size() ? ::write(fd, data.constData() + done, size_t(data.size() - done))
                                                 : ::write(fd, crlf + (done - data.size()), size_t(data.size() + 2 - done));
        if (more <= 0)
            break;
        done += more;
        ok = done == data.size() + 2;
    }
    if (ok && !renamed)
        ok = ::ftruncate(fd, data.size() + 2) == 0;
    if (sync)
        ::fsync(fd);
    ::close(fd);
    if (!ok || (renamed && ::rename(tmp.constData(), QFile::encodeName(target).constData()) != 0))
        throw Failure{QStringLiteral("cannot write %1").arg(target)};
    return ms(t);
}


// --- windows, keys and repaints -----------------------------------------------------------

void activate(QWidget *window)
{
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window, 5000))
        throw Failure{QStringLiteral("the window \"%1\" did not become active").arg(window->windowTitle())};
}

// Puts the editor back as the program starts it, before each of the program's sides; a
// case that changes one of the editor's settings changes it back here.
void asStarted(Form1 &f)
{
    f.intHasFile = 0;
    f.txtNotepadColours->setEnabled(true);
    f.txtNotepadCheck->setEnabled(true);
    f.txtNotepadCheck->setPause(500);
}

Form1 &editor()
{
    Form1 &f = form1();
    if (!f.isLoaded())
        f.show();
    activate(f.window());
    f.txtNotepad->setFocus(Qt::OtherFocusReason);
    return f;
}

// Something to set on the editor before a side runs (asStarted undoes it for the next).


PaintSeen::PaintSeen(QWidget *widget) : m_widget(widget) { widget->installEventFilter(this); }

PaintSeen::~PaintSeen()
{
    if (m_widget)
        m_widget->removeEventFilter(this);
}

bool PaintSeen::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Paint)
        seen = true;
    return false;
}

// Runs the event loop until the paint event has been handled: the event loop pass that
// delivered it returns only after the paint and the flush to the screen.
void waitPainted(const PaintSeen &paint, const QElapsedTimer &since)
{
    while (!paint.seen) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (since.elapsed() > 300000)
            throw Failure{QStringLiteral("no repaint within 300 s")};
    }
}

// Lets pending events and paints finish before a measurement.
void settle(QWidget *window)
{
    QCoreApplication::processEvents();
    window->repaint();
    QCoreApplication::processEvents();
}

// Settles a window and waits until the box's lexer has styled the text down to its view,
// which after a jump into a large document it does in slices while idle: a key measured
// meanwhile would wait for a slice. The catching up after a jump is measured apart. A box
// without a lexer of Scintilla's own styles nothing, and after an edit Scintilla restyles
// below the edited line only when that is painted again, so the wait ends once styling
// stops moving on.
void settleStyled(QsciScintilla &box)
{
    using B = QsciScintillaBase;
    settle(box.window());
    const auto viewEnd = [&box] {
        const long lastLine = box.SendScintilla(B::SCI_GETFIRSTVISIBLELINE) + box.SendScintilla(B::SCI_LINESONSCREEN) + 1;
        const long end = box.SendScintilla(B::SCI_POSITIONFROMLINE, lastLine);
        return end < 0 ? long(box.SendScintilla(B::SCI_GETLENGTH)) : end;
    };
    QElapsedTimer still;
    still.start();
    long styled = box.SendScintilla(B::SCI_GETENDSTYLED);
    while (styled < viewEnd() && still.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const long now = box.SendScintilla(B::SCI_GETENDSTYLED);
        if (now != styled)
            still.restart();
        styled = now;
    }
    // A wait as long as that outlasts the pause after the last change, after which the
    // program's check of the page starts: a key measured then would share the window's
    // thread with the check's start (a copy of the text) or with its marks being shown.
    // What the check costs a key is the HTML check rows' to measure.
    const Form1 &f = form1();
    if (still.elapsed() >= 500 && &box == f.txtNotepad && f.txtNotepadCheck) {
        QElapsedTimer since;
        since.start();
        while (f.txtNotepadCheck->isPending() || f.txtNotepadCheck->isQueued()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (since.elapsed() > 120000)
                throw Failure{QStringLiteral("the check of the page ran for 120 s")};
        }
        settle(box.window());
    }
}


const char *posText(Pos p) { return p == Pos::Start ? "start" : p == Pos::Middle ? "middle" : "end"; }

long positionIn(const QsciScintilla &box, Pos pos)
{
    const long length = box.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
    if (pos == Pos::Start)
        return 0;
    if (pos == Pos::End)
        return length;
    // The start of the line that holds the middle byte.
    const long line = box.SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, length / 2);
    return box.SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
}

// From the key pressed on the window to the box repainted. The letter is "a"; the arrow
// is Right, or Left at the end of the document.
double keyToRepaint(QsciScintilla &box, Pos pos, Key key, bool styledFirst)
{
    box.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, positionIn(box, pos));
    QWidget *window = box.window();
    if (styledFirst)
        settleStyled(box);
    else
        settle(window);
    const auto state = [&] {
        return box.SendScintilla(key == Key::Letter ? QsciScintillaBase::SCI_GETLENGTH : QsciScintillaBase::SCI_GETCURRENTPOS);
    };
    const long before = state();
    PaintSeen paint(box.viewport());
    QElapsedTimer t;
    t.start();
    if (key == Key::Letter)
        QTest::keyClick(window->windowHandle(), 'a');
    else
        QTest::keyClick(window->windowHandle(), pos == Pos::End ? Qt::Key_Left : Qt::Key_Right);
    waitPainted(paint, t);
    const double elapsed = ms(t);
    if (state() == before)
        throw Failure{QStringLiteral("the key did not reach the editor box")};
    return elapsed;
}

// Answers the next file dialog with a path as soon as it shows; before and after are
// called around its acceptance.
void answerFileDialog(const QString &path, std::function<void()> before, std::function<void()> after)
{
    auto *poll = new QTimer;
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, [poll, path, before, after] {
        if (auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
            if (before)
                before();
            QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
            if (after)
                after();
        }
    });
    poll->start();
}

// --- the bare box: a QsciScintilla with the program box's settings -----------------------

// Copies the editor box's settings that decide its speed and memory to a bare
// QsciScintilla and says which they are.
QString copySettings(const QsciScintilla &from, QsciScintilla &to)
{
    using B = QsciScintillaBase;
    QStringList said;
    const long options = from.SendScintilla(B::SCI_GETDOCUMENTOPTIONS);
    if (options != to.SendScintilla(B::SCI_GETDOCUMENTOPTIONS)) {
        const long doc = to.SendScintilla(B::SCI_CREATEDOCUMENT, 0UL, options);
        to.SendScintilla(B::SCI_SETDOCPOINTER, 0UL, reinterpret_cast<void *>(doc));
        to.SendScintilla(B::SCI_RELEASEDOCUMENT, 0UL, reinterpret_cast<void *>(doc));
    }
    said << QStringLiteral("document options %1").arg(options);
    const auto copy = [&](unsigned get, unsigned set, const char *name) {
        const long value = from.SendScintilla(get);
        to.SendScintilla(set, static_cast<unsigned long>(value));
        if (name)
            said << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(value);
    };
    copy(B::SCI_GETCODEPAGE, B::SCI_SETCODEPAGE, "code page");
    copy(B::SCI_GETMODEVENTMASK, B::SCI_SETMODEVENTMASK, "modification events");
    copy(B::SCI_GETUNDOCOLLECTION, B::SCI_SETUNDOCOLLECTION, "undo");
    copy(B::SCI_GETWRAPMODE, B::SCI_SETWRAPMODE, "wrap");
    copy(B::SCI_GETLAYOUTCACHE, B::SCI_SETLAYOUTCACHE, "layout cache");
    copy(B::SCI_GETPOSITIONCACHE, B::SCI_SETPOSITIONCACHE, "position cache");
    copy(B::SCI_GETIDLESTYLING, B::SCI_SETIDLESTYLING, "idle styling");
    copy(B::SCI_GETLEXER, B::SCI_SETLEXER, "lexer");
    copy(B::SCI_GETSCROLLWIDTHTRACKING, B::SCI_SETSCROLLWIDTHTRACKING, "scroll width tracking");
    copy(B::SCI_GETSCROLLWIDTH, B::SCI_SETSCROLLWIDTH, nullptr);
    copy(B::SCI_GETBUFFEREDDRAW, B::SCI_SETBUFFEREDDRAW, nullptr);
    copy(B::SCI_GETEOLMODE, B::SCI_SETEOLMODE, nullptr);
    copy(B::SCI_GETHSCROLLBAR, B::SCI_SETHSCROLLBAR, nullptr);
    copy(B::SCI_GETVSCROLLBAR, B::SCI_SETVSCROLLBAR, nullptr);
    copy(B::SCI_GETMARGINLEFT, B::SCI_SETMARGINLEFT, nullptr);
    copy(B::SCI_GETCARETPERIOD, B::SCI_SETCARETPERIOD, nullptr);
    for (unsigned long m = 0; m < 5; ++m)
        to.SendScintilla(B::SCI_SETMARGINWIDTHN, m, from.SendScintilla(B::SCI_GETMARGINWIDTHN, m));
    char face[256] = {};
    from.SendScintilla(B::SCI_STYLEGETFONT, static_cast<unsigned long>(B::STYLE_DEFAULT), face);
    const long size = from.SendScintilla(B::SCI_STYLEGETSIZE, static_cast<unsigned long>(B::STYLE_DEFAULT));
    to.setFont(from.font());
    to.SendScintilla(B::SCI_STYLESETFONT, static_cast<unsigned long>(B::STYLE_DEFAULT), face);
    to.SendScintilla(B::SCI_STYLESETSIZE, static_cast<unsigned long>(B::STYLE_DEFAULT), size);
    to.SendScintilla(B::SCI_STYLECLEARALL);
    said << QStringLiteral("%1 %2 pt").arg(QString::fromUtf8(face)).arg(size);
    to.setHorizontalScrollBarPolicy(from.horizontalScrollBarPolicy());
    to.setVerticalScrollBarPolicy(from.verticalScrollBarPolicy());
    to.resize(from.size());
    return said.join(QStringLiteral(", "));
}

// Fills a bare box as the program fills its box: undo off while the text goes in.
void fillBare(QsciScintilla &box, const char *data, qint64 length)
{
    using B = QsciScintillaBase;
    box.SendScintilla(B::SCI_SETUNDOCOLLECTION, 0L);
    box.SendScintilla(B::SCI_CLEARALL);
    if (length > 0)
        box.SendScintilla(B::SCI_APPENDTEXT, static_cast<uintptr_t>(length), data);
    box.SendScintilla(B::SCI_SETUNDOCOLLECTION, 1L);
    box.SendScintilla(B::SCI_EMPTYUNDOBUFFER);
    box.SendScintilla(B::SCI_GOTOPOS, 0L);
}

// What Scintilla keeps with a document rather than with the box, put back on the one
// that takes its place.
struct BareDocumentSettings
{
    long codePage, eol, undo;
    explicit BareDocumentSettings(const QsciScintilla &box)
        : codePage(box.SendScintilla(QsciScintillaBase::SCI_GETCODEPAGE)),
          eol(box.SendScintilla(QsciScintillaBase::SCI_GETEOLMODE)),
          undo(box.SendScintilla(QsciScintillaBase::SCI_GETUNDOCOLLECTION))
    {
    }
    void putOn(QsciScintilla &box) const
    {
        box.SendScintilla(QsciScintillaBase::SCI_SETCODEPAGE, static_cast<unsigned long>(codePage));
        box.SendScintilla(QsciScintillaBase::SCI_SETEOLMODE, static_cast<unsigned long>(eol));
        box.SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, static_cast<unsigned long>(undo));
    }
};

void emptyBare(QsciScintilla &box)
{
    using B = QsciScintillaBase;
    const BareDocumentSettings settings(box);
    const long doc = box.SendScintilla(B::SCI_CREATEDOCUMENT, 0UL, box.SendScintilla(B::SCI_GETDOCUMENTOPTIONS));
    box.SendScintilla(B::SCI_SETDOCPOINTER, 0UL, reinterpret_cast<void *>(doc));
    box.SendScintilla(B::SCI_RELEASEDOCUMENT, 0UL, reinterpret_cast<void *>(doc));
    settings.putOn(box);
}

void loadBare(QsciScintilla &box, const QString &path)
{
    using B = QsciScintillaBase;
    const BareDocumentSettings settings(box);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        throw Failure{QStringLiteral("cannot read %1").arg(path)};
    // A byte more than the file: sized to its last byte, the document grows for the last
    // piece, a copy of all it holds.
    auto *loader = reinterpret_cast<ILoader *>(box.SendScintilla(
        B::SCI_CREATELOADER, static_cast<unsigned long>(st.st_size + 1), box.SendScintilla(B::SCI_GETDOCUMENTOPTIONS)));
    constexpr size_t Stretch = 1 << 20;
    std::unique_ptr<char[]> stretch(new char[Stretch]);
    for (;;) {
        const ssize_t n = ::read(fd, stretch.get(), Stretch);
        if (n <= 0)
            break;
        loader->AddData(stretch.get(), n);
    }
    ::close(fd);
    void *document = loader->ConvertToDocument();
    box.SendScintilla(B::SCI_SETDOCPOINTER, 0UL, document);
    box.SendScintilla(B::SCI_RELEASEDOCUMENT, 0UL, document);
    settings.putOn(box);
}

QString g_bareSettings;

// The bare box, with the settings the program's box has now, shown and active.
QsciScintilla &bareBox()
{
    static QsciScintilla *box = nullptr;
    Form1 &f = editor();
    if (!box) {
        box = new QsciScintilla;
        box->setWindowTitle(QStringLiteral("bare box"));
    }
    g_bareSettings = copySettings(*f.txtNotepad, *box);
    activate(box);
    box->setFocus(Qt::OtherFocusReason);
    return *box;
}

QsciScintilla &smallBareBox()
{
    QsciScintilla &box = bareBox();
    const QByteArray small = slurp(makeDocument(lines(10 * KB)));
    fillBare(box, small.constData(), small.size());
    return box;
}

QString g_loaded;

// Puts a document into the editor as Open does: in the box as UTF-8, the page's encoding
// remembered.
void loadIntoEditor(Form1 &f, const QString &path)
{
    if (g_loaded == path)
        return;
    QByteArray data = slurp(path);
    QString error;
    if (!textencoding::toBoxText(&data, NotepadBox::MaxBytes, &f.pageEncoding, &error))
        throw Failure{QStringLiteral("cannot open %1: %2").arg(path, error)};
    f.txtNotepad->setBytes(data);
    g_loaded = path;
}

// --- sides ------------------------------------------------------------------------------

// The editor as a program side wants it: as the program starts it, then configured. A
// document the benchmark loaded under another configuration is loaded again.
Form1 &editorFor(const Configure &configure)
{
    static bool configuredBefore = false;
    Form1 &f = editor();
    asStarted(f);
    // A side that puts its own text into the box gets a UTF-8 page, as a new document is.
    if (!f.pageEncoding.isBoxBytes()) {
        f.pageEncoding = {};
        g_loaded.clear();
    }
    if (configure)
        configure(f);
    if (configure || configuredBefore)
        g_loaded.clear();
    configuredBefore = bool(configure);
    return f;
}


QString *g_note = nullptr;



double countingWrites(const std::function<double()> &timed)
{
    if (!g_countingWrites)
        return timed();
    PreviewWrites seen;
    const double value = timed();
    seen.take();
    g_lastWrites = {seen.writes, std::min(seen.renames, seen.writes)};
    return value;
}


// The program's writes of the preview file during one run of a sampler.
WriteCount countWrites(const Sample &sample)
{
    g_countingWrites = true;
    g_lastWrites = {};
    try {
        sample();
    } catch (...) {
        g_countingWrites = false;
        throw;
    }
    g_countingWrites = false;
    return g_lastWrites;
}

// What the process has written so far: every write call's bytes, whatever the file.
double writtenBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (io.open(QIODevice::ReadOnly))
        for (const QByteArray &line : io.readAll().split('\n'))
            if (line.startsWith("wchar:"))
                return line.mid(6).trimmed().toDouble();
    throw Failure{QStringLiteral("cannot read /proc/self/io")};
}

// Runs the event loop until the program has written next to nothing for a second: a
// user's pause, long enough for what the program writes while idle. The event loop's own
// wake-ups write a few bytes each (an eventfd), so less than a page a second counts as
// nothing.
void waitWritesDone()
{
    QElapsedTimer since, still;
    since.start();
    still.start();
    double mark = writtenBytes();
    while (still.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double now = writtenBytes();
        if (now - mark >= 4096) {
            still.restart();
            mark = now;
        }
        if (since.elapsed() > 120000)
            throw Failure{QStringLiteral("the program kept writing for 120 s")};
    }
}

QString writesText(const WriteCount &c, const QString &what)
{
    if (c.writes == 0)
        return QStringLiteral("no write (the program made none)");
    return QStringLiteral("%1 x writev of %2, %3 renamed over the file (the program's count)")
        .arg(c.writes)
        .arg(what)
        .arg(c.renames);
}

double rawWrites(const WriteCount &c, const QByteArray &data, const QString &target)
{
    double total = 0;
    for (int i = 0; i < c.writes; ++i)
        total += rawRewrite(data, target, false, i < c.renames);
    return total;
}

// --- child processes ----------------------------------------------------------------------

QProcessEnvironment screenEnvironment()
{
    if (g_display.isEmpty())
        throw Failure{QStringLiteral("needs an X display: run scripts/bench, which starts Xvfb")};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), g_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

QProcessEnvironment offscreenEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// A private folder for a child's cache and settings, so nothing touches the user's.
QProcessEnvironment withPrivateFolders(QProcessEnvironment env)
{
    static int n = 0;
    const QString home = QDir(g_work).filePath(QStringLiteral("home-%1").arg(++n));
    for (const char *sub : {"cache", "config", "data"})
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    return env;
}

// Runs a child to its end and returns the numbers it printed, one a line.
std::vector<double> childNumbers(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                                 int timeoutMs)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(program, args);
    const QString name = QFileInfo(program).fileName();
    if (!child.waitForStarted(10000))
        throw Failure{QStringLiteral("cannot start %1: %2").arg(name, child.errorString())};
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        throw Failure{QStringLiteral("%1 did not finish within %2 s").arg(name).arg(timeoutMs / 1000)};
    }
    const QByteArray err = child.readAllStandardError().trimmed();
    const QString lastError = QString::fromLocal8Bit(err.mid(err.lastIndexOf('\n') + 1)).left(160);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        throw Failure{QStringLiteral("%1 failed (exit %2): %3").arg(name).arg(child.exitCode()).arg(lastError)};
    std::vector<double> numbers;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        bool ok = false;
        const double v = line.trimmed().toDouble(&ok);
        if (ok)
            numbers.push_back(v);
    }
    if (numbers.empty())
        throw Failure{QStringLiteral("%1 printed no figure: %2").arg(name, lastError)};
    return numbers;
}

double childNumber(const QString &program, const QStringList &args, const QProcessEnvironment &env, int timeoutMs)
{
    return childNumbers(program, args, env, timeoutMs).back();
}

// Of several sides giving n samples each, the one with the lowest median; its name (the
// first word of its program) goes to the row's label.
Side bestOf(const std::vector<std::pair<QString, Side>> &sides, int n)
{
    return [=]() -> Sample {
        std::vector<double> best;
        double bestMedian = NaN;
        for (const auto &[name, side] : sides) {
            const Sample sample = side();
            std::vector<double> values;
            for (int i = 0; i < n; ++i)
                values.push_back(sample());
            std::vector<double> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            const double median = sorted[sorted.size() / 2];
            if (std::isfinite(median) && !(median >= bestMedian)) {
                bestMedian = median;
                best = values;
                if (g_note)
                    *g_note = name;
            }
        }
        if (best.empty())
            throw Failure{QStringLiteral("no peer gave a figure")};
        auto next = std::make_shared<size_t>(0);
        return [best, next] { return *next < best.size() ? best[(*next)++] : NaN; };
    };
}

// The slowest of a side's first n samples, as one sample.
Side slowest(const Side &side, int n)
{
    return [=]() -> Sample {
        const Sample sample = side();
        return [sample, n] {
            double worst = NaN;
            for (int i = 0; i < n; ++i) {
                const double v = sample();
                if (!std::isfinite(v))
                    throw Failure{QStringLiteral("only %1 of %2 keys gave a figure").arg(i).arg(n)};
                worst = std::isnan(worst) ? v : std::max(worst, v);
            }
            return worst;
        };
    };
}

} // namespace bench
