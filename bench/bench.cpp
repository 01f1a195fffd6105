// Measures what the user waits for, each case against its floor in the same run, and
// prints one table: min, median and max of the program and of its baseline, the ratio of
// the medians and the goal. A row without a figure says why and misses its goal; the
// exit status is 1 when any row misses.
//
// In-process cases drive the program's real handlers; keys go to the window, and a
// keystroke is timed until the editor box has been repainted. Cases marked "on screen"
// run separate processes on the X display given with --display (scripts/bench starts
// Xvfb without a window manager) and watch them from outside.
#include "app/form2.h"
#include "app/program.h"
#include "bench/pagepainted.h"
#include "document/documentfile.h"
#include "editor/form1.h"
#include "problems/htmlcheck.h"
#include "box/notepadbox.h"
#include "search/replacewindow.h"
#include "search/search.h"
#include "insertion/keyqueue.h"
#include "preview/forming.h"
#include "preview/previewfile.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <Qsci/qsciscintilla.h>

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <string.h>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr qint64 KB = 1 << 10;
constexpr qint64 MB = 1 << 20;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Thrown where a side cannot give a figure; the row then says why.
struct Failure
{
    QString why;
};

QString g_work;    // documents and the baselines' files
QString g_display; // the X display for the on-screen cases; empty without one

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

QString binary(const QString &name) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name; }

// --- documents -------------------------------------------------------------------------

struct Doc
{
    qint64 size;
    bool oneLine;
    bool windows1252 = false;
};
Doc lines(qint64 size) { return {size, false}; }
Doc oneLine(qint64 size) { return {size, true}; }
// The same lines in Windows-1252, declaring nothing: an accented letter every line.
Doc latinLines(qint64 size) { return {size, false, true}; }

QString sizeText(qint64 size)
{
    return size >= MB ? QStringLiteral("%1 MB").arg(size / MB) : QStringLiteral("%1 KB").arg(size / KB);
}

// A generated HTML document of the given size: ordinary lines of a hand-written page, or
// the same text without a single line break, as in a minified page.
QString makeDocument(Doc d)
{
    const QString path = QDir(g_work).filePath(
        QStringLiteral("doc-%1%2%3.htm").arg(d.size).arg(d.oneLine ? "-line" : "").arg(d.windows1252 ? "-1252" : ""));
    if (QFile::exists(path))
        return path;
    const QByteArray lineEnd = d.oneLine ? "" : "\r\n";
    QByteArray content;
    content.reserve(d.size + 200);
    content += "<HTML>" + lineEnd + "<BODY>" + lineEnd;
    for (int i = 0; content.size() < d.size; ++i)
        content += "<P CLASS='row'>Line " + QByteArray::number(i) + " of a hand-written page, caf" +
                   (d.windows1252 ? "\xe9" : "\xc3\xa9") + ".</P>" + lineEnd;
    content.truncate(d.size);
    // End on a whole character.
    while (!d.windows1252 && !content.isEmpty() && (uchar(content.back()) & 0x80))
        content.chop(1);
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
        content += "<p class='row'>Line " + QByteArray::number(i) + " of a page, fish &chips.</p>\r\n";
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
double rawRewrite(const QByteArray &data, const QString &target, bool sync = false, bool renamed = true)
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

// Counts the program's writes of the preview file (files closed after writing, under its
// name or a temporary name beside it) and the renames onto it, so a baseline can make
// the same count of writes. Opens are watched too: they keep consecutive events from
// being merged into one.
class PreviewWrites
{
public:
    PreviewWrites()
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const QFileInfo preview(previewfile::path());
        m_name = QFile::encodeName(preview.fileName());
        const uint32_t mask = IN_OPEN | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO;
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
                if ((e->mask & IN_CLOSE_WRITE) && name.contains(m_name))
                    ++writes;
                if ((e->mask & IN_MOVED_TO) && name == m_name)
                    ++renames;
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

private:
    int m_fd = -1;
    QByteArray m_name;
};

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
    f.txtNotepad->setSyntaxColouring(true);
    f.txtNotepad->setHtmlCheck(true);
    f.txtNotepad->htmlCheck()->setPause(500);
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
using Configure = std::function<void(Form1 &)>;

// Notes that a widget has been painted.
class PaintSeen : public QObject
{
public:
    explicit PaintSeen(QWidget *widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintSeen() override
    {
        if (m_widget)
            m_widget->removeEventFilter(this);
    }
    bool seen = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            seen = true;
        return false;
    }

private:
    QPointer<QWidget> m_widget;
};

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
}

enum class Pos { Start, Middle, End };
enum class Key { Letter, Arrow };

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
double keyToRepaint(QsciScintilla &box, Pos pos, Key key, bool styledFirst = true)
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
void answerFileDialog(const QString &path, std::function<void()> before = {}, std::function<void()> after = {})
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

QString g_loaded; // the document the benchmark last put into the editor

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

using Sample = std::function<double()>; // one measured value
using Side = std::function<Sample()>;   // prepares a side; returns its sampler

QString *g_note = nullptr; // what the side running now adds to its row's label

struct WriteCount
{
    int writes = 0;
    int renames = 0;
};

// Set while countWrites runs a program sampler: the sampler then counts its preview
// writes during the part it times.
bool g_countingWrites = false;
WriteCount g_lastWrites;

template <typename F> double countingWrites(F &&timed)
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

Side typeProgram(Doc doc, Pos pos, int hasFile, Key key, Configure configure = {})
{
    return [=]() -> Sample {
        Form1 &f = editorFor(configure);
        // An arrow goes into the document as opened, as in the bare box: after keys typed
        // near the top, Scintilla restyles from there at every paint, in either box.
        if (key == Key::Arrow)
            g_loaded.clear();
        loadIntoEditor(f, makeDocument(doc));
        f.intHasFile = qint16(hasFile);
        return [&f, pos, key] { return countingWrites([&] { return keyToRepaint(*f.txtNotepad, pos, key); }); };
    };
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

// Runs the event loop until the program has written nothing for a second: a user's
// pause, long enough for what the program writes while idle.
void waitWritesDone()
{
    QElapsedTimer since, still;
    since.start();
    still.start();
    double written = writtenBytes();
    while (still.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double now = writtenBytes();
        if (now != written)
            still.restart();
        written = now;
        if (since.elapsed() > 120000)
            throw Failure{QStringLiteral("the program kept writing for 120 s")};
    }
}

// The bytes the program writes for one key, in KB, the preview write after the paint
// included.
Side bytesPerKey(Doc doc, Pos pos, int hasFile)
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        loadIntoEditor(f, makeDocument(doc));
        f.intHasFile = qint16(hasFile);
        // The two files the preview write alternates between may hold another page: one
        // key here and the warm-up bring both to this one.
        keyToRepaint(*f.txtNotepad, pos, Key::Letter);
        settle(f.window());
        return [&f, pos] {
            const double before = writtenBytes();
            keyToRepaint(*f.txtNotepad, pos, Key::Letter);
            settle(f.window());
            return (writtenBytes() - before) / KB;
        };
    };
}

// The floor of the same, in KB: the bytes from the key's place to the end of the text and
// the CR LF after it, and a page of 4 KB for what a file system writes whole.
Side bytesFloor(Doc doc, Pos pos)
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        loadIntoEditor(f, makeDocument(doc));
        return [&f, pos] {
            QsciScintilla &box = *f.txtNotepad;
            return double(box.SendScintilla(QsciScintillaBase::SCI_GETLENGTH) - positionIn(box, pos) + 2) / KB + 4;
        };
    };
}

// The first key after File Open, at the end of the page, after a pause.
Side firstKeyAfterOpen(Doc doc)
{
    return [=]() -> Sample {
        const QString path = makeDocument(doc);
        Form1 &f = editorFor({});
        g_loaded.clear();
        return [&f, path] {
            // Both files the preview write alternates between get another page first, as
            // after work on another document.
            f.txtNotepad->setBytes(QByteArrayLiteral("<P>Another page</P>"));
            f.intHasFile = 0;
            for (int i = 0; i < 2; ++i)
                keyToRepaint(*f.txtNotepad, Pos::End, Key::Letter);
            f.intSaved = 1;
            settle(f.window());
            answerFileDialog(path);
            f.mnuFileOpen_Click();
            if (f.caption() != path || f.intHasFile != 1)
                throw Failure{QStringLiteral("the program did not open %1").arg(path)};
            g_loaded.clear();
            waitWritesDone();
            return keyToRepaint(*f.txtNotepad, Pos::End, Key::Letter);
        };
    };
}

// The HTML check of a page put into the box, from the end of the pause after the change
// (no pause here) to its marks shown and the box repainted.
Side checkProgram(QString path)
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        auto data = std::make_shared<QByteArray>(slurp(path));
        return [&f, data] {
            HtmlCheck *check = f.txtNotepad->htmlCheck();
            // The page goes in and is painted and coloured with the check off; switched on,
            // the check starts as at the end of a pause.
            f.txtNotepad->setHtmlCheck(false);
            f.txtNotepad->setBytes(*data);
            g_loaded.clear();
            settleStyled(*f.txtNotepad);
            bool shown = false;
            const QMetaObject::Connection done = QObject::connect(check, &HtmlCheck::checked, [&shown] { shown = true; });
            check->setPause(0);
            QElapsedTimer t;
            t.start();
            f.txtNotepad->setHtmlCheck(true);
            // Sleeping until an event comes, as the program's own event loop does: the variant
            // with a time limit polls, and would take a core from the check's thread.
            QTimer limit;
            limit.setSingleShot(true);
            limit.start(300000);
            while (!shown && limit.isActive())
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (!shown)
                throw Failure{QStringLiteral("no marks within 300 s")};
            PaintSeen paint(f.txtNotepad->viewport());
            f.txtNotepad->viewport()->update();
            waitPainted(paint, t);
            const double elapsed = ms(t);
            QObject::disconnect(done);
            check->setPause(500);
            if (check->marks().isEmpty())
                throw Failure{QStringLiteral("the check marked nothing")};
            return elapsed;
        };
    };
}

// Tidy alone over the same bytes: its parse and repair with the check's options, every
// message dropped.
Side tidyAlone(QString path)
{
    return [=]() -> Sample {
        auto data = std::make_shared<QByteArray>(slurp(path));
        return [data] {
            QElapsedTimer t;
            t.start();
            TidyDoc doc = tidyCreate();
            tidySetMessageCallback(doc, [](TidyMessage) -> Bool { return no; });
            tidyOptSetBool(doc, TidyQuiet, yes);
            tidyOptSetBool(doc, TidyShowWarnings, yes);
            tidyOptSetBool(doc, TidyShowInfo, no);
            tidyOptSetInt(doc, TidyShowErrors, 0x7fffffff);
            tidyOptSetInt(doc, TidyTabSize, 1);
            tidyOptSetValue(doc, TidyDoctype, "html5");
            tidySetInCharEncoding(doc, "utf8");
            TidyBuffer errors;
            tidyBufInit(&errors);
            tidySetErrorBuffer(doc, &errors);
            TidyBuffer input;
            tidyBufInit(&input);
            tidyBufAttach(&input, reinterpret_cast<byte *>(data->data()), uint(data->size()));
            if (tidyParseBuffer(doc, &input) >= 0)
                tidyCleanAndRepair(doc);
            tidyBufDetach(&input);
            tidyRelease(doc);
            tidyBufFree(&errors);
            return ms(t);
        };
    };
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

// The program's preview writes of one key without the program (the same count of writes
// and renames of the same bytes, counted on a key typed by the program first), and the
// same key into a 10 KB document in the bare box.
Side typeBaseline(Doc doc, Pos pos, int hasFile, Key key)
{
    return [=]() -> Sample {
        const WriteCount count = countWrites(typeProgram(doc, pos, hasFile, key)());
        *g_note = writesText(count, QStringLiteral("the same bytes"));
        auto data = std::make_shared<QByteArray>(count.writes ? slurp(makeDocument(doc)) : QByteArray());
        const QByteArray small = slurp(makeDocument(lines(10 * KB)));
        QsciScintilla &box = bareBox();
        fillBare(box, small.constData(), small.size());
        const QString target = QDir(g_work).filePath(QStringLiteral("raw-preview.html"));
        return [=, &box] { return rawWrites(count, *data, target) + keyToRepaint(box, pos, key); };
    };
}

// A key typed at the end of a document just put into the box, before the lexer has
// caught up with the view.
Side typeAfterJump(Doc doc, Configure configure)
{
    return [=]() -> Sample {
        Form1 &f = editorFor(configure);
        auto data = std::make_shared<QByteArray>(slurp(makeDocument(doc)));
        return [&f, data] {
            f.txtNotepad->setBytes(*data);
            g_loaded.clear();
            f.intHasFile = 0;
            return keyToRepaint(*f.txtNotepad, Pos::End, Key::Letter, false);
        };
    };
}

// The Open command, from the dialog's acceptance to the box painted with the text.
Side openProgram(Doc doc, Configure configure = {})
{
    return [=]() -> Sample {
        const QString path = makeDocument(doc);
        Form1 &f = editorFor(configure);
        g_loaded.clear();
        return [&f, path] {
            f.txtNotepad->setBytes(QByteArray());
            f.intSaved = 1;
            settle(f.window());
            PaintSeen paint(f.txtNotepad->viewport());
            QElapsedTimer t;
            answerFileDialog(path, [&t] { t.start(); }, [&paint] { paint.seen = false; });
            f.mnuFileOpen_Click();
            if (!t.isValid() || f.caption() != path || f.txtNotepad->byteLength() < QFileInfo(path).size())
                throw Failure{QStringLiteral("the program did not open %1").arg(path)};
            waitPainted(paint, t);
            return ms(t);
        };
    };
}

// Reading the file and filling the bare box, to the box painted.
Side openBare(Doc doc)
{
    return [=]() -> Sample {
        const QString path = makeDocument(doc);
        QsciScintilla &box = bareBox();
        *g_note = g_bareSettings;
        return [&box, path] {
            fillBare(box, nullptr, 0);
            settle(&box);
            QElapsedTimer t;
            t.start();
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (fd < 0 || ::fstat(fd, &st) != 0)
                throw Failure{QStringLiteral("cannot read %1").arg(path)};
            QByteArray buffer(st.st_size, Qt::Uninitialized);
            qint64 got = 0;
            while (got < st.st_size) {
                const ssize_t n = ::read(fd, buffer.data() + got, size_t(st.st_size - got));
                if (n <= 0)
                    break;
                got += n;
            }
            ::close(fd);
            PaintSeen paint(box.viewport());
            fillBare(box, buffer.constData(), got);
            waitPainted(paint, t);
            return ms(t);
        };
    };
}

// A peer widget: Qt's own plain text editor, reading the file and showing it.
Side openPlainTextEdit(Doc doc)
{
    return [=]() -> Sample {
        const QString path = makeDocument(doc);
        static QPlainTextEdit *peer = new QPlainTextEdit;
        peer->resize(editor().txtNotepad->size());
        activate(peer);
        return [path] {
            peer->clear();
            settle(peer);
            QElapsedTimer t;
            t.start();
            PaintSeen paint(peer->viewport());
            peer->setPlainText(QString::fromUtf8(slurp(path)));
            waitPainted(paint, t);
            return ms(t);
        };
    };
}

// HTML Essentials at the end of 1 MB in no-file mode, until the typing queue has drained
// and the box is repainted.
Side skeletonProgram(Configure configure = {})
{
    return [=]() -> Sample {
        Form1 &f = editorFor(configure);
        auto doc = std::make_shared<QByteArray>(slurp(makeDocument(lines(1 * MB))));
        return [&f, doc] {
            f.intHasFile = 0;
            f.txtNotepad->setBytes(*doc);
            g_loaded.clear();
            f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
            settle(f.window());
            return countingWrites([&] {
                QElapsedTimer t;
                t.start();
                f.mnuInsertHTML_Click();
                while (!keys::KeyQueue::instance().isIdle()) {
                    QCoreApplication::processEvents();
                    if (t.elapsed() > 300000)
                        throw Failure{QStringLiteral("the typing queue did not drain")};
                }
                f.txtNotepad->viewport()->repaint();
                return ms(t);
            });
        };
    };
}

// As many writes of the same 1 MB as the program made of the preview file, renames
// included, counted on a run of the program first.
Side skeletonBaseline()
{
    return [=]() -> Sample {
        const WriteCount count = countWrites(skeletonProgram()());
        if (count.writes <= 0)
            throw Failure{QStringLiteral("the program wrote no preview file")};
        *g_note = writesText(count, QStringLiteral("the same 1 MB"));
        auto data = std::make_shared<QByteArray>(slurp(makeDocument(lines(1 * MB))));
        const QString target = QDir(g_work).filePath(QStringLiteral("raw-preview.html"));
        return [=] { return rawWrites(count, *data, target); };
    };
}

Side saveProgram()
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        loadIntoEditor(f, makeDocument(lines(100 * MB)));
        const QString target = QDir(g_work).filePath(QStringLiteral("saved.htm"));
        return [&f, target] {
            QString error;
            QElapsedTimer t;
            t.start();
            if (!documentfile::write(target, f.txtNotepad->characterPointer(), f.txtNotepad->byteLength(), &error))
                throw Failure{error};
            return ms(t);
        };
    };
}

Side saveBaseline()
{
    return [=]() -> Sample {
        auto data = std::make_shared<QByteArray>(slurp(makeDocument(lines(100 * MB))));
        const QString target = QDir(g_work).filePath(QStringLiteral("raw-saved.htm"));
        return [=] { return rawRewrite(*data, target, true); };
    };
}

// --- Find and Replace ------------------------------------------------------------------

const QByteArray FindWord = "quillfinder";

// 100 MB of ordinary lines with one word that occurs only at the very end.
std::shared_ptr<QByteArray> findDocument()
{
    static std::shared_ptr<QByteArray> doc;
    if (!doc) {
        doc = std::make_shared<QByteArray>(slurp(makeDocument(lines(100 * MB))));
        doc->append(" " + FindWord + "\r\n");
    }
    return doc;
}

// F3 with the last search a word at the end of 100 MB and the caret at the start, to
// the match selected and the box repainted.
Side findProgram()
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        auto doc = findDocument();
        f.txtNotepad->setBytes(*doc);
        g_loaded.clear();
        search().request = textsearch::Request{QString::fromLatin1(FindWord)};
        // The first search, by the program: F3 then goes on with it.
        if (!search().findNext(false))
            throw Failure{QStringLiteral("the program did not find the word")};
        return [&f, doc] {
            NotepadBox &box = *f.txtNotepad;
            box.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
            settleStyled(box);
            PaintSeen paint(box.viewport());
            QElapsedTimer t;
            t.start();
            QTest::keyClick(f.window()->windowHandle(), Qt::Key_F3);
            waitPainted(paint, t);
            const double elapsed = ms(t);
            if (box.SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART) != doc->size() - FindWord.size() - 2)
                throw Failure{QStringLiteral("F3 did not select the word at the end")};
            return elapsed;
        };
    };
}

// memmem over the same bytes, held in one piece.
Side findBaseline()
{
    return [=]() -> Sample {
        auto doc = findDocument();
        return [doc] {
            QElapsedTimer t;
            t.start();
            const void *hit = memmem(doc->constData(), size_t(doc->size()), FindWord.constData(), size_t(FindWord.size()));
            const double elapsed = ms(t);
            if (!hit)
                throw Failure{QStringLiteral("memmem did not find the word")};
            return elapsed;
        };
    };
}

constexpr int ReplaceMatches = 100000;
const QByteArray ReplaceWhat = "hand-made", ReplaceWith = "handmade";

// 100 MB of ordinary lines, every sixteenth with one match, 100,000 in all.
std::shared_ptr<QByteArray> replaceDocument()
{
    static std::shared_ptr<QByteArray> doc;
    if (!doc) {
        doc = std::make_shared<QByteArray>();
        doc->reserve(100 * MB + 200);
        int matches = 0;
        for (int i = 0; doc->size() < 100 * MB; ++i) {
            const bool match = i % 16 == 0 && matches < ReplaceMatches;
            matches += match;
            *doc += "<P CLASS='row'>Line " + QByteArray::number(i) + " of a " + (match ? ReplaceWhat : "hand-written") +
                    " page, caf\xc3\xa9.</P>\r\n";
        }
        if (matches != ReplaceMatches)
            throw Failure{QStringLiteral("the document holds %1 matches, not %2").arg(matches).arg(ReplaceMatches)};
    }
    return doc;
}

// Replace All clicked in the Replace window, to the box repainted; the preview write
// (no-file mode) is part of the edit.
Side replaceAllProgram()
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        auto doc = replaceDocument();
        return [&f, doc] {
            NotepadBox &box = *f.txtNotepad;
            box.setBytes(*doc);
            g_loaded.clear();
            f.intHasFile = 0;
            search().showReplace();
            ReplaceWindow &w = *search().replaceWindow;
            activate(w.window());
            w.txtFind->setText(QString::fromLatin1(ReplaceWhat));
            w.txtReplace->setText(QString::fromLatin1(ReplaceWith));
            settle(w.window());
            settleStyled(box);
            const QPoint at = w.cmdReplaceAll->mapTo(w.window(), w.cmdReplaceAll->rect().center());
            const double elapsed = countingWrites([&] {
                PaintSeen paint(box.viewport());
                QElapsedTimer t;
                t.start();
                QTest::mouseClick(w.window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
                waitPainted(paint, t);
                return ms(t);
            });
            const qint64 expected = doc->size() - qint64(ReplaceMatches) * (ReplaceWhat.size() - ReplaceWith.size());
            if (box.byteLength() != expected)
                throw Failure{QStringLiteral("Replace All left %1 bytes, not %2: %3")
                                  .arg(box.byteLength()).arg(expected).arg(w.lblNote->text())};
            w.unload();
            return elapsed;
        };
    };
}

// The same new text built in one pass over the bytes (memmem from match to match), then
// as many preview writes of it as the program made.
Side replaceAllBaseline()
{
    return [=]() -> Sample {
        const WriteCount count = countWrites(replaceAllProgram()());
        if (count.writes <= 0)
            throw Failure{QStringLiteral("the program wrote no preview file")};
        *g_note = writesText(count, QStringLiteral("the new text"));
        auto doc = replaceDocument();
        const QString target = QDir(g_work).filePath(QStringLiteral("raw-preview.html"));
        return [=] {
            QElapsedTimer t;
            t.start();
            QByteArray out;
            out.reserve(doc->size());
            const char *data = doc->constData(), *end = data + doc->size();
            for (const char *at = data;;) {
                const char *hit = static_cast<const char *>(
                    memmem(at, size_t(end - at), ReplaceWhat.constData(), size_t(ReplaceWhat.size())));
                if (!hit) {
                    out.append(at, end - at);
                    break;
                }
                out.append(at, hit - at);
                out.append(ReplaceWith);
                at = hit + ReplaceWhat.size();
            }
            const double built = ms(t);
            return built + rawWrites(count, out, target);
        };
    };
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

// Launch of a program offscreen to its first line of output ("shown").
Side startupOffscreen(const QString &program, const QStringList &args)
{
    return [=]() -> Sample {
        return [=] {
            QProcess child;
            child.setProcessEnvironment(withPrivateFolders(offscreenEnvironment()));
            QElapsedTimer t;
            t.start();
            child.start(program, args);
            if (!child.waitForReadyRead(60000))
                throw Failure{QStringLiteral("%1 said nothing").arg(QFileInfo(program).fileName())};
            const double elapsed = ms(t);
            child.kill();
            child.waitForFinished();
            return elapsed;
        };
    };
}

// Launch of a program on the X display to its window with that title mapped.
Side startupOnScreen(const QString &title, const QString &program, const QStringList &args, double minus = 0)
{
    return [=]() -> Sample {
        const QProcessEnvironment env = withPrivateFolders(screenEnvironment());
        return [=] {
            return childNumber(binary(QStringLiteral("bench_xprobe")),
                               QStringList{QStringLiteral("mapped"), title, QStringLiteral("--"), program} + args, env,
                               90000)
                   - minus;
        };
    };
}

// The first Preview of a freshly started program on the X display, from the click to the
// page painted; the program loads the browser module then.
Side previewProgram()
{
    return [=]() -> Sample {
        const QString path = makeDocument(lines(1 * MB));
        const QProcessEnvironment env = screenEnvironment();
        return [=] {
            return childNumber(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-preview"), path},
                               withPrivateFolders(env), 120000);
        };
    };
}

// A fresh process that opens one browser view on the same page: launch to page painted.
Side previewBaseline()
{
    return [=]() -> Sample {
        const QProcessEnvironment env = screenEnvironment();
        const QString page = QDir(g_work).filePath(QStringLiteral("page.html"));
        QFile f(page);
        if (!f.open(QIODevice::WriteOnly) || f.write(slurp(makeDocument(lines(1 * MB))) + "\r\n") < 0)
            throw Failure{QStringLiteral("cannot write %1").arg(page)};
        f.close();
        return [=] {
            const double start = bench::monotonicMs();
            return childNumber(binary(QStringLiteral("bench_webview")), {page}, withPrivateFolders(env), 120000) - start;
        };
    };
}

constexpr int MemoryKeys = 1000;

Side memoryCase(const char *who)
{
    return [=]() -> Sample {
        const QString path = makeDocument(lines(100 * MB));
        const QProcessEnvironment env = screenEnvironment();
        if (qstrcmp(who, "baseline") == 0) {
            // The settings, for the label, as a fresh program's box has them.
            bareBox();
            *g_note = g_bareSettings;
        }
        return [=] {
            QProcessEnvironment childEnv = withPrivateFolders(env);
            // The preview file of every keystroke goes to memory, not to the disk, to keep
            // the run short; the process's own memory is what is measured.
            if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
                static QTemporaryDir shm(QStringLiteral("/dev/shm/quillary-bench-XXXXXX"));
                childEnv.insert(QStringLiteral("XDG_CACHE_HOME"), shm.path());
            }
            return childNumber(QCoreApplication::applicationFilePath(),
                               {QStringLiteral("--child-memory"), QString::fromLatin1(who), path}, childEnv, 600000);
        };
    };
}

// Typing at the end of a document in a program on the X display, watched from outside:
// key pressed to the window's pixels changed. One run of the program gives every sample.
// A program on the X display watched by bench_xprobe, one run of the probe shared by the
// rows that ask for the same: mode (typing, paging) and its options.
Side probeOnScreen(const QString &program, const QStringList &args, const QString &title, const QString &open,
                   const QStringList &options)
{
    return [=]() -> Sample {
        if (QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isExecutable())
            throw Failure{QStringLiteral("%1 is not installed").arg(program)};
        const QString key = program + args.join(QLatin1Char(' ')) + options.join(QLatin1Char(' '));
        static std::map<QString, std::vector<double>> runs;
        if (!runs.count(key)) {
            QStringList probe = options;
            if (!open.isEmpty())
                probe << QStringLiteral("--open") << open;
            probe << title << QStringLiteral("--") << program << args;
            runs[key] = childNumbers(binary(QStringLiteral("bench_xprobe")), probe,
                                     withPrivateFolders(screenEnvironment()), 900000);
        }
        auto next = std::make_shared<size_t>(0);
        const std::vector<double> samples = runs[key];
        return [samples, next] { return *next < samples.size() ? samples[(*next)++] : NaN; };
    };
}

// "a" typed at a place (start, middle, end) after the window is still, one key at a time.
Side typingOnScreen(const QString &program, const QStringList &args, const QString &title, const QString &open,
                    int keys, const QString &at = QStringLiteral("end"), const QStringList &scrollBar = {})
{
    return probeOnScreen(program, args, title, open,
                         QStringList{QStringLiteral("typing"), QStringLiteral("--keys"), QString::number(keys),
                                     QStringLiteral("--at"), at}
                             + scrollBar);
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

// --- children ------------------------------------------------------------------------------

double peakResidentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return NaN;
}

bool mapsWebEngine()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngine");
}

[[noreturn]] void childFails(const QString &why)
{
    std::fprintf(stderr, "%s\n", qPrintable(why));
    std::fflush(stderr);
    _exit(1);
}

int childMain(int argc, char **argv)
{
    const QByteArray mode = argv[1];
    if (mode == "--child-memory" && argc >= 4) {
        const bool program = qstrcmp(argv[2], "program") == 0;
        const QString path = QString::fromLocal8Bit(argv[3]);
        if (program)
            prepareWebEngineEnvironment();
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        try {
            std::unique_ptr<Program> started;
            QsciScintilla *box = nullptr;
            if (program) {
                started = std::make_unique<Program>();
                Form1 &f = editor();
                answerFileDialog(path);
                f.mnuFileOpen_Click();
                box = f.txtNotepad;
            } else {
                auto *bare = new QsciScintilla;
                {
                    NotepadBox model;
                    copySettings(model, *bare);
                }
                const QByteArray data = slurp(path);
                fillBare(*bare, data.constData(), data.size());
                activate(bare);
                box = bare;
            }
            const long length = box->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
            if (length != QFileInfo(path).size())
                childFails(QStringLiteral("the document did not open"));
            for (int i = 0; i < MemoryKeys; ++i)
                QTest::keyClick(box->window()->windowHandle(), 'a');
            QCoreApplication::processEvents();
            if (box->SendScintilla(QsciScintillaBase::SCI_GETLENGTH) != length + MemoryKeys)
                childFails(QStringLiteral("the keys did not reach the editor box"));
        } catch (const Failure &f) {
            childFails(f.why);
        }
        std::printf("%.1f\n", peakResidentMB());
        std::fflush(stdout);
        _exit(0);
    }
    if (mode == "--child-preview" && argc >= 3) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        prepareWebEngineEnvironment();
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        try {
            Program program;
            Form1 &f = editor();
            f.txtNotepad->setBytes(slurp(path)); // no-file mode: written to the preview file
            settle(f.window());
            if (mapsWebEngine())
                childFails(QStringLiteral("QtWebEngine is loaded before the first Preview"));
            const QPoint button = f.cmd1->mapTo(f.window(), f.cmd1->rect().center());
            QElapsedTimer t;
            t.start();
            QTest::mouseClick(f.window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, button);
            while (!forming().isLoaded() || !bench::showsPage(forming().WebBrowser1)) {
                if (forming().isLoaded() && !forming().WebBrowser1)
                    childFails(QStringLiteral("the browser module did not load"));
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                if (t.elapsed() > 90000)
                    childFails(QStringLiteral("the page did not show within 90 s"));
            }
            std::printf("%.3f\n", ms(t));
        } catch (const Failure &f) {
            childFails(f.why);
        }
        std::fflush(stdout);
        _exit(0);
    }
    return 2;
}

// --- rows and the report ---------------------------------------------------------------------

struct Row
{
    QString name;     // what the program does
    QString baseline; // what its baseline does; {} stands for what the side adds when it runs
    const char *unit;
    double ratioGoal; // the program's median at most this times the baseline's; 0: none
    double limit;     // the program's median at most this, in the unit; 0: none
    int samples;
    Side program;
    Side base;
    bool warmUp = true; // one unmeasured run first, so each side is measured warm
    int baseSamples = 0; // the baseline's samples where they differ from the program's
};

struct Result
{
    bool started = false;
    std::vector<double> values;
    QString error;
    QString note;
};

std::map<std::string, Result> g_results;

void runSide(benchmark::State &state, const Side &side, bool warmUp, Result &result)
{
    result.started = true;
    g_note = &result.note;
    Sample sample;
    try {
        sample = side();
    } catch (const Failure &f) {
        result.error = f.why;
    }
    // A first run that took over a second meets no colder machine than the rest: it
    // counts as a sample, which keeps slow cases short.
    double pending = NaN;
    if (sample && warmUp) {
        try {
            QElapsedTimer t;
            t.start();
            const double v = sample();
            if (t.elapsed() > 1000)
                pending = v;
        } catch (const Failure &f) {
            result.error = f.why;
            sample = nullptr;
        }
    }
    for (auto _ : state) {
        double v = NaN;
        if (sample) {
            try {
                v = std::isnan(pending) ? sample() : std::exchange(pending, NaN);
            } catch (const Failure &f) {
                result.error = f.why;
            }
        }
        if (std::isfinite(v))
            result.values.push_back(v);
        else if (result.error.isEmpty() && sample)
            result.error = QStringLiteral("a sample gave no figure");
        state.SetIterationTime(std::isfinite(v) && v > 0 ? v / 1000.0 : 1e-9);
    }
    if (!result.error.isEmpty())
        state.SkipWithError(qPrintable(result.error));
    g_note = nullptr;
}

struct Stats
{
    double min = NaN, median = NaN, max = NaN;
};

Stats statsOf(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return s;
}

std::vector<Row> table()
{
    std::vector<Row> rows;
    const QString bare = QStringLiteral("bare box (a QsciScintilla with the program box's settings)");

    // Typing: the key on the window to the editor box repainted, the preview write included.
    for (qint64 mb : {1, 10, 100}) {
        // Fewer samples where each costs seconds. An arrow writes nothing and costs a tenth
        // of a millisecond, near the clock's own spread: more samples steady its median.
        const int n = mb == 1 ? 15 : mb == 10 ? 9 : 5;
        constexpr int ArrowSamples = 41;
        for (Pos pos : {Pos::Start, Pos::Middle, Pos::End}) {
            const double limit = mb == 100 && pos != Pos::Start ? 30 : 0;
            for (int hasFile : {0, 1})
                rows.push_back({QStringLiteral("type 'a', %1 of %2 MB, %3").arg(posText(pos)).arg(mb).arg(hasFile ? "has-file" : "no-file"),
                                QStringLiteral("{} + 'a' into 10 KB in the ") + bare,
                                "ms", 1.3, limit, n, typeProgram(lines(mb * MB), pos, hasFile, Key::Letter),
                                typeBaseline(lines(mb * MB), pos, hasFile, Key::Letter)});
            rows.push_back({QStringLiteral("arrow %1, %2 of %3 MB").arg(pos == Pos::End ? "Left" : "Right").arg(posText(pos)).arg(mb),
                            QStringLiteral("{} + the same arrow in 10 KB in the ") + bare, "ms", 1.3, 0, ArrowSamples,
                            typeProgram(lines(mb * MB), pos, 0, Key::Arrow),
                            typeBaseline(lines(mb * MB), pos, 0, Key::Arrow)});
        }
    }
    // What a key writes: from the first byte it changed to the end, as the preview file
    // is rewritten from there.
    for (Pos pos : {Pos::Start, Pos::Middle, Pos::End})
        for (int hasFile : {0, 1})
            rows.push_back({QStringLiteral("KB written per key, %1 of 100 MB, %2").arg(posText(pos)).arg(hasFile ? "has-file" : "no-file"),
                            QStringLiteral("the floor + 4 KB: the bytes from the key to the end and CR LF"), "KB",
                            1.0, 0, 5, bytesPerKey(lines(100 * MB), pos, hasFile), bytesFloor(lines(100 * MB), pos)});
    rows.push_back({QStringLiteral("type 'a', first key after File Open of 100 MB, end, has-file"),
                    QStringLiteral("{} + 'a' into 10 KB in the ") + bare, "ms", 1.3, 30, 5,
                    firstKeyAfterOpen(lines(100 * MB)), typeBaseline(lines(100 * MB), Pos::End, 1, Key::Letter), false});
    for (qint64 mb : {1, 10})
        rows.push_back({QStringLiteral("type 'a', end of one line of %1 MB, no-file").arg(mb),
                        QStringLiteral("{} + 'a' into 10 KB in the bare box (no ratio goal)"),
                        "ms", 0, mb == 1 ? 30.0 : 100.0, mb == 1 ? 5 : 3,
                        typeProgram(oneLine(mb * MB), Pos::End, 0, Key::Letter),
                        typeBaseline(oneLine(mb * MB), Pos::End, 0, Key::Letter)});

    // Opening: the dialog's acceptance to the box painted with the text.
    rows.push_back({QStringLiteral("open 100 MB"), QStringLiteral("read + fill the bare box, undo off while filled, painted; settings: {}"),
                    "ms", 1.3, 0, 9, openProgram(lines(100 * MB)), openBare(lines(100 * MB))});
    // A Windows-1252 page: the box holds it in UTF-8, the preview file in its own bytes.
    rows.push_back({QStringLiteral("open 100 MB Windows-1252"),
                    QStringLiteral("read + fill the bare box with the file's bytes, undo off while filled, painted; settings: {}"),
                    "ms", 1.3, 0, 9, openProgram(latinLines(100 * MB)), openBare(latinLines(100 * MB))});
    for (Pos pos : {Pos::Middle, Pos::End})
        for (int hasFile : {0, 1})
            rows.push_back({QStringLiteral("type 'a', %1 of 100 MB Windows-1252, %2").arg(posText(pos)).arg(hasFile ? "has-file" : "no-file"),
                            QStringLiteral("{} + 'a' into 10 KB in the ") + bare, "ms", 1.3, 30, 5,
                            typeProgram(latinLines(100 * MB), pos, hasFile, Key::Letter),
                            typeBaseline(latinLines(100 * MB), pos, hasFile, Key::Letter)});
    rows.push_back({QStringLiteral("open 100 MB, peer"), QStringLiteral("Qt's QPlainTextEdit reading and showing the file"),
                    "ms", 0.2, 0, 3, openProgram(lines(100 * MB)), openPlainTextEdit(lines(100 * MB))});
    rows.push_back({QStringLiteral("open one line of 10 MB"), QStringLiteral("the program opening 10 MB of ordinary lines"),
                    "ms", 1.3, 0, 3, openProgram(oneLine(10 * MB)), openProgram(lines(10 * MB))});
    // The box lays out a whole line at once: Open takes no line longer than this one.
    rows.push_back({QStringLiteral("open one line of %1 MB, the longest taken").arg(documentfile::MaxLineBytes / MB),
                    QStringLiteral("the program opening as many bytes of ordinary lines (no ratio goal)"), "ms", 0,
                    10000, 1, openProgram(oneLine(documentfile::MaxLineBytes)),
                    openProgram(lines(documentfile::MaxLineBytes)), false});

    rows.push_back({QStringLiteral("HTML Essentials into 1 MB, no-file"), QStringLiteral("{}"), "ms", 1.3, 0, 9,
                    skeletonProgram(), skeletonBaseline()});
    rows.push_back({QStringLiteral("save 100 MB"), QStringLiteral("write + fsync + rename of the same bytes"), "ms",
                    1.3, 0, 7, saveProgram(), saveBaseline()});

    // Find and Replace.
    rows.push_back({QStringLiteral("find a word at the end of 100 MB, F3 to the match shown"),
                    QStringLiteral("memmem over the same bytes in one piece"), "ms", 1.5, 0, 9, findProgram(),
                    findBaseline()});
    rows.push_back({QStringLiteral("Replace All of 100,000 matches in 100 MB, to the box repainted"),
                    QStringLiteral("the new text built in one pass over the bytes + {}"), "ms", 1.5, 0, 5,
                    replaceAllProgram(), replaceAllBaseline()});

    // Colouring against the same case without it.
    const Configure coloured = [](Form1 &f) { f.txtNotepad->setSyntaxColouring(true); };
    const Configure plain = [](Form1 &f) { f.txtNotepad->setSyntaxColouring(false); };
    const QString without = QStringLiteral("the same without colouring");
    rows.push_back({QStringLiteral("open 100 MB, colouring"), without, "ms", 1.1, 0, 5,
                    openProgram(lines(100 * MB), coloured), openProgram(lines(100 * MB), plain)});
    for (Pos pos : {Pos::Middle, Pos::End})
        rows.push_back({QStringLiteral("type 'a', %1 of 10 MB, colouring").arg(posText(pos)), without, "ms", 1.1, 0, 9,
                        typeProgram(lines(10 * MB), pos, 0, Key::Letter, coloured),
                        typeProgram(lines(10 * MB), pos, 0, Key::Letter, plain)});
    rows.push_back({QStringLiteral("HTML Essentials into 1 MB, colouring"), without, "ms", 1.1, 0, 9,
                    skeletonProgram(coloured), skeletonProgram(plain)});
    rows.push_back({QStringLiteral("type 'a' at once after a jump to the end of 100 MB, colouring"), without, "ms",
                    1.1, 0, 5, typeAfterJump(lines(100 * MB), coloured), typeAfterJump(lines(100 * MB), plain)});

    // The HTML check: typing with it on against off, and a check against tidy alone.
    const Configure checked = [](Form1 &f) { f.txtNotepad->setHtmlCheck(true); };
    const Configure unchecked = [](Form1 &f) { f.txtNotepad->setHtmlCheck(false); };
    for (qint64 mb : {1, 10})
        rows.push_back({QStringLiteral("type 'a', end of %1 MB, HTML check").arg(mb),
                        QStringLiteral("the same without the check"), "ms", 1.1, 0, mb == 1 ? 15 : 9,
                        typeProgram(lines(mb * MB), Pos::End, 0, Key::Letter, checked),
                        typeProgram(lines(mb * MB), Pos::End, 0, Key::Letter, unchecked)});
    rows.push_back({QStringLiteral("HTML check of 1 MB, pause to marks shown"),
                    QStringLiteral("libtidy alone over the same bytes"), "ms", 1.3, 0, 9,
                    checkProgram(makeDocument(lines(1 * MB))), tidyAlone(makeDocument(lines(1 * MB)))});
    rows.push_back({QStringLiteral("HTML check of 1 MB with a problem a line, pause to marks shown"),
                    QStringLiteral("libtidy alone over the same bytes"), "ms", 1.3, 0, 9,
                    checkProgram(makeProblemPage(1 * MB)), tidyAlone(makeProblemPage(1 * MB))});

    rows.push_back({QStringLiteral("memory: 100 MB opened + 1,000 keys (peak, MB)"),
                    QStringLiteral("the bare box holding the same text, the same keys; settings: {}"), "MB", 1.15, 0,
                    1, memoryCase("program"), memoryCase("baseline"), false});

    // Start-up.
    const QString program = binary(QStringLiteral("corvanth-quillary"));
    const QString minimal = binary(QStringLiteral("bench_minimal"));
    rows.push_back({QStringLiteral("start-up offscreen, to the splash shown"),
                    QStringLiteral("a minimal Qt window linking the same libraries, offscreen"), "ms", 1.2, 0, 11,
                    startupOffscreen(binary(QStringLiteral("bench_startup")), {}), startupOffscreen(minimal, {}),
                    false});
    rows.push_back({QStringLiteral("start-up offscreen, vs a labelled window"),
                    QStringLiteral("the minimal window holding one line of text, offscreen"), "ms", 1.2, 0, 11,
                    startupOffscreen(binary(QStringLiteral("bench_startup")), {}),
                    startupOffscreen(minimal, {QStringLiteral("label")}), false});
    rows.push_back({QStringLiteral("on screen: launch to the splash mapped"),
                    QStringLiteral("a minimal Qt window linking the same libraries, mapped"), "ms", 1.2, 0, 11,
                    startupOnScreen(QStringLiteral("Loading..."), program, {}),
                    startupOnScreen(QStringLiteral("bench-minimal"), minimal, {}), false});
    rows.push_back({QStringLiteral("on screen: launch to the splash mapped, vs a labelled window"),
                    QStringLiteral("the minimal window holding one line of text, mapped"), "ms", 1.2, 0, 11,
                    startupOnScreen(QStringLiteral("Loading..."), program, {}),
                    startupOnScreen(QStringLiteral("bench-minimal"), minimal, {QStringLiteral("label")}), false});
    rows.push_back({QStringLiteral("on screen: launch to the editor mapped - %1 ms").arg(Form2::SplashMilliseconds),
                    QStringLiteral("a minimal QsciScintilla window, mapped"), "ms", 1.2, 0, 5,
                    startupOnScreen(Form1::DefaultTitle, program, {}, Form2::SplashMilliseconds),
                    startupOnScreen(QStringLiteral("bench-minimal"), minimal, {QStringLiteral("scintilla")}), false});

    rows.push_back({QStringLiteral("on screen: first Preview, click to page painted"),
                    QStringLiteral("a fresh process opening one browser view: launch to page painted"), "ms", 1.2, 0,
                    5, previewProgram(), previewBaseline(), false});

    // Peers, watched from outside the same way: a key to the window's pixels changed.
    const QString big = makeDocument(lines(100 * MB));
    const QString bigName = QFileInfo(big).fileName();
    const Side self = typingOnScreen(program, {}, Form1::DefaultTitle, big, 5);
    const QString featherpad = QStringLiteral("featherpad"), geany = QStringLiteral("geany");
    const QStringList featherpadArgs{big}, geanyArgs{QStringLiteral("-i"), big};
    rows.push_back({QStringLiteral("on screen: type 'a' at the end of 100 MB, vs FeatherPad"),
                    QStringLiteral("FeatherPad, the same file, the same key"), "ms", 1.0, 0, 5, self,
                    typingOnScreen(featherpad, featherpadArgs, bigName, {}, 5), false});
    rows.push_back({QStringLiteral("on screen: type 'a' at the end of 100 MB, vs Geany"),
                    QStringLiteral("Geany, the same file, the same key"), "ms", 1.0, 0, 5, self,
                    typingOnScreen(geany, geanyArgs, bigName, {}, 5), false});
    // A minified page: one line of 10 MB, which Geany's Scintilla lays out again at each
    // key as the program's does.
    const QString minified = makeDocument(oneLine(10 * MB));
    rows.push_back({QStringLiteral("on screen: type 'a' at the end of one line of 10 MB, vs Geany"),
                    QStringLiteral("Geany, the same file, the same key"), "ms", 1.0, 0, 3,
                    typingOnScreen(program, {}, Form1::DefaultTitle, minified, 3),
                    typingOnScreen(geany, {QStringLiteral("-i"), minified}, QFileInfo(minified).fileName(), {}, 3),
                    false});
    // The middle: a press on the middle of each window's vertical scroll bar (where it sits
    // in each window as first shown: ours below the menus and toolbar, above the Preview
    // button; Geany's above its message pane), then a click in the text. Qt's scroll bars
    // jump to the pointer on the middle button, GTK's on the first.
    const auto bar = [](const char *where, int button) {
        return QStringList{QStringLiteral("--scroll-bar"), QLatin1String(where), QStringLiteral("--scroll-button"),
                           QString::number(button)};
    };
    const std::map<QString, QStringList> bars{{program, bar("25,0.51", 2)},
                                              {featherpad, bar("7,0.53", 2)},
                                              {geany, bar("7,0.48", 1)}};
    for (const QString at : {QStringLiteral("start"), QStringLiteral("middle")}) {
        const auto barOf = [&](const QString &who) { return at == "middle" ? bars.at(who) : QStringList(); };
        const Side selfAt = typingOnScreen(program, {}, Form1::DefaultTitle, big, 5, at, barOf(program));
        rows.push_back({QStringLiteral("on screen: type 'a' at the %1 of 100 MB, vs FeatherPad").arg(at),
                        QStringLiteral("FeatherPad, the same file, the same key"), "ms", 1.0, 0, 5, selfAt,
                        typingOnScreen(featherpad, featherpadArgs, bigName, {}, 5, at, barOf(featherpad)), false});
        rows.push_back({QStringLiteral("on screen: type 'a' at the %1 of 100 MB, vs Geany").arg(at),
                        QStringLiteral("Geany, the same file, the same key"), "ms", 1.0, 0, 5, selfAt,
                        typingOnScreen(geany, geanyArgs, bigName, {}, 5, at, barOf(geany)), false});
    }
    const QStringList paging{QStringLiteral("paging"), QStringLiteral("--keys"), QStringLiteral("5"),
                             QStringLiteral("--presses"), QStringLiteral("50")};
    const Side selfPaging = probeOnScreen(program, {}, Form1::DefaultTitle, big, paging);
    rows.push_back({QStringLiteral("on screen: Page Down 50 times in 100 MB, to the last repaint, vs FeatherPad"),
                    QStringLiteral("FeatherPad, the same file, the same keys"), "ms", 1.0, 0, 5, selfPaging,
                    probeOnScreen(featherpad, featherpadArgs, bigName, {}, paging), false});
    rows.push_back({QStringLiteral("on screen: Page Down 50 times in 100 MB, to the last repaint, vs Geany"),
                    QStringLiteral("Geany, the same file, the same keys"), "ms", 1.0, 0, 5, selfPaging,
                    probeOnScreen(geany, geanyArgs, bigName, {}, paging), false});
    // Keys faster than a key is handled would queue behind the preview writes; at ten a
    // second none may wait for another: the slowest within the goal of a single key.
    const QStringList rated{QStringLiteral("typing"), QStringLiteral("--keys"), QStringLiteral("20"),
                            QStringLiteral("--rate"), QStringLiteral("10")};
    const Side selfRated = probeOnScreen(program, {}, Form1::DefaultTitle, big, rated);
    const Side bestPeer = bestOf({{QStringLiteral("FeatherPad"), typingOnScreen(featherpad, featherpadArgs, bigName, {}, 5)},
                                  {QStringLiteral("Geany"), typingOnScreen(geany, geanyArgs, bigName, {}, 5)}},
                                 5);
    rows.push_back({QStringLiteral("on screen: 20 keys at 10 a second, end of 100 MB, each key"),
                    QStringLiteral("the best peer's single key at the end: {}, one key at a time"), "ms", 1.0, 0, 20,
                    selfRated, bestPeer, false, 5});
    rows.push_back({QStringLiteral("on screen: 20 keys at 10 a second, end of 100 MB, the slowest"),
                    QStringLiteral("the best peer's single key at the end: {}, one key at a time"), "ms", 1.0, 0, 1,
                    slowest(selfRated, 20), bestPeer, false, 5});
    return rows;
}

QString goalText(const Row &r)
{
    QStringList goals;
    if (r.ratioGoal > 0)
        goals << QStringLiteral("<=%1x").arg(r.ratioGoal, 0, 'f', 2);
    if (r.limit > 0)
        goals << QStringLiteral("<=%1 %2").arg(r.limit).arg(QLatin1String(r.unit));
    return goals.join(QStringLiteral(" & "));
}

QString statsText(const Stats &s)
{
    if (std::isnan(s.median))
        return QStringLiteral("no figure");
    return QStringLiteral("%1 / %2 / %3").arg(s.min, 0, 'f', 1).arg(s.median, 0, 'f', 1).arg(s.max, 0, 'f', 1);
}

QJsonObject statsJson(const Stats &s, const std::vector<double> &values)
{
    QJsonArray all;
    for (double v : values)
        all.append(v);
    return QJsonObject{{"min", std::isnan(s.min) ? QJsonValue() : QJsonValue(s.min)},
                       {"median", std::isnan(s.median) ? QJsonValue() : QJsonValue(s.median)},
                       {"max", std::isnan(s.max) ? QJsonValue() : QJsonValue(s.max)},
                       {"samples", all}};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && QByteArray(argv[1]).startsWith("--child-"))
        return childMain(argc, argv);

    // Without --json the table goes beside the benchmark binary, in the build folder,
    // never into whatever folder it was started from.
    QString jsonPath;
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--json") == 0 && i + 1 < argc)
            jsonPath = QString::fromLocal8Bit(argv[++i]);
        else if (qstrcmp(argv[i], "--display") == 0 && i + 1 < argc)
            g_display = QString::fromLocal8Bit(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());

    prepareWebEngineEnvironment();
    QApplication app(restCount, rest.data());
    QApplication::setQuitOnLastWindowClosed(false);
    if (jsonPath.isEmpty())
        jsonPath = QCoreApplication::applicationDirPath() + QStringLiteral("/bench.json");
    // The documents and every file written sit beside the benchmark, on the disk the
    // user's cache folder would be on rather than in a memory file system.
    QTemporaryDir work(QCoreApplication::applicationDirPath() + QStringLiteral("/bench-work-XXXXXX"));
    g_work = work.path();
    QDir().mkpath(g_work + QStringLiteral("/cache"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(g_work + QStringLiteral("/cache")));
    Program program;

    const std::vector<Row> rows = table();
    for (const Row &row : rows) {
        // The baseline runs first, so the program's side meets the machine no colder.
        for (const char *side : {"baseline", "program"}) {
            const std::string name = row.name.toStdString() + "/" + side;
            const bool isProgram = qstrcmp(side, "program") == 0;
            Result &result = g_results[name];
            const Side fn = isProgram ? row.program : row.base;
            const bool warmUp = row.warmUp;
            benchmark::RegisterBenchmark(name.c_str(), [fn, warmUp, &result](benchmark::State &state) {
                runSide(state, fn, warmUp, result);
            })
                ->Iterations(isProgram || row.baseSamples == 0 ? row.samples : row.baseSamples)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();

    QJsonArray table;
    int missed = 0, shown = 0;
    std::printf("\n%-56s %3s  %-26s  %-26s %7s  %-16s\n", "case (program: min / median / max)", "n", "program",
                "baseline", "ratio", "goal");
    for (const Row &row : rows) {
        const Result &p = g_results[row.name.toStdString() + "/program"];
        const Result &b = g_results[row.name.toStdString() + "/baseline"];
        if (!p.started && !b.started)
            continue; // not selected by the filter
        ++shown;
        const Stats ps = statsOf(p.values), bs = statsOf(b.values);
        const double ratio = ps.median / bs.median;
        QString why;
        if (!p.started || !b.started)
            why = QStringLiteral("only one side was run");
        else if (!p.error.isEmpty())
            why = QStringLiteral("program: ") + p.error;
        else if (!b.error.isEmpty())
            why = QStringLiteral("baseline: ") + b.error;
        else if (!std::isfinite(ratio))
            why = QStringLiteral("no figure");
        bool met = why.isEmpty();
        if (met && row.ratioGoal > 0 && !(ratio <= row.ratioGoal))
            met = false;
        if (met && row.limit > 0 && !(ps.median <= row.limit))
            met = false;
        if (!met)
            ++missed;
        QString label = row.baseline;
        label.replace(QStringLiteral("{}"), b.note.isEmpty() ? QStringLiteral("?") : b.note);
        std::printf("%-56s %3d  %-26s  %-26s %7s  %-16s %s\n", qPrintable(row.name), int(p.values.size()),
                    qPrintable(statsText(ps)), qPrintable(statsText(bs)),
                    std::isfinite(ratio) ? qPrintable(QString::number(ratio, 'f', 2)) : "-", qPrintable(goalText(row)),
                    met ? "" : why.isEmpty() ? "GOAL MISSED" : qPrintable(QStringLiteral("NO FIGURE: ") + why));
        std::printf("    baseline: %s\n", qPrintable(label));
        table.append(QJsonObject{{"case", row.name},
                                 {"baseline_label", label},
                                 {"unit", QLatin1String(row.unit)},
                                 {"program", statsJson(ps, p.values)},
                                 {"baseline", statsJson(bs, b.values)},
                                 {"ratio", std::isfinite(ratio) ? QJsonValue(ratio) : QJsonValue()},
                                 {"goal_ratio", row.ratioGoal > 0 ? QJsonValue(row.ratioGoal) : QJsonValue()},
                                 {"goal_limit", row.limit > 0 ? QJsonValue(row.limit) : QJsonValue()},
                                 {"met", met},
                                 {"problem", why}});
    }
    if (!g_bareSettings.isEmpty())
        std::printf("\nbare box: a QsciScintilla with the program box's settings, copied from it: %s\n",
                    qPrintable(g_bareSettings));
    QFile out(jsonPath);
    if (out.open(QIODevice::WriteOnly))
        out.write(QJsonDocument(table).toJson());
    std::printf("\n%d of %d rows missed their goal; written to %s (%d cores, display %s)\n", missed, shown,
                qPrintable(jsonPath), int(sysconf(_SC_NPROCESSORS_ONLN)),
                g_display.isEmpty() ? "none" : qPrintable(g_display));
    program.form1->discardWindow();
    return missed ? 1 : 0;
}
