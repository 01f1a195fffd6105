// The benchmark's shared mechanisms: generated documents, the editor and the bare box
// driven by keys and watched for repaints, the floors' raw writes, child processes, and
// the row that pairs a program side with its baseline.
#pragma once

class Form1;

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <utility>
#include <vector>

class QsciScintilla;
class QWidget;

namespace bench {

constexpr qint64 KB = 1 << 10;
constexpr qint64 MB = 1 << 20;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Thrown where a side cannot give a figure; the row then says why.
struct Failure
{
    QString why;
};

extern QString g_work;    // documents and the baselines' files
extern QString g_display; // the X display for the on-screen cases; empty without one

double ms(const QElapsedTimer &t);
QString binary(const QString &name);

// --- documents -------------------------------------------------------------------------

// The encoding a generated page is in.
enum class DocEncoding { Utf8, Windows1252, ShiftJis, Utf16LE };

struct Doc
{
    qint64 size;
    bool oneLine;
    DocEncoding encoding = DocEncoding::Utf8;
};
Doc lines(qint64 size);
Doc oneLine(qint64 size);
// The same lines in Windows-1252, declaring nothing: an accented letter every line.
Doc latinLines(qint64 size);
// The same lines with three Japanese letters each, in Shift_JIS, declared.
Doc shiftJisLines(qint64 size);
// The same lines with three Japanese letters each, in UTF-16LE with its byte-order mark.
Doc utf16Lines(qint64 size);
QString sizeText(qint64 size);
// A generated HTML document of the given size: ordinary lines of a hand-written page, or
// the same text without a single line break, as in a minified page.
QString makeDocument(Doc d);
// A page of the given size with a problem on every line, an entity that is none.
QString makeProblemPage(qint64 size);
QByteArray slurp(const QString &path);

// --- raw writes: the floor of the program's file writes ---------------------------------

// A file write without the program around it: one writev of the bytes and CR LF into a
// new file beside the target, close (fsync when saving), rename over the target; or,
// where the program writes without a rename, the cheapest overwrite in place (the old
// pages are written over, then the file is cut to length).
double rawRewrite(const QByteArray &data, const QString &target, bool sync = false, bool renamed = true);
// The least write of a key into a flat file: the page with inserted put in at from, only
// the bytes from there to the end and the CR LF written into the spare (which holds the
// page before it), then the spare exchanged with the target, without fsync, as the
// program's preview file is kept.
double rawTail(const QByteArray &page, qint64 from, const QByteArray &inserted, const QString &spare,
               const QString &target);

// --- windows, keys and repaints -----------------------------------------------------------

void activate(QWidget *window);
// Puts the editor back as the program starts it, before each of the program's sides; a
// case that changes one of the editor's settings changes it back here.
void asStarted(Form1 &f);
Form1 &editor();

// Something to set on the editor before a side runs (asStarted undoes it for the next).
using Configure = std::function<void(Form1 &)>;

// Notes that a widget has been painted.
class PaintSeen : public QObject
{
public:
    explicit PaintSeen(QWidget *widget);
    ~PaintSeen() override;
    bool seen = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override;

private:
    QPointer<QWidget> m_widget;
};

// Runs the event loop until the paint event has been handled: the event loop pass that
// delivered it returns only after the paint and the flush to the screen.
void waitPainted(const PaintSeen &paint, const QElapsedTimer &since);
// Lets pending events and paints finish before a measurement.
void settle(QWidget *window);
// Settles a window and waits until the box's lexer has styled the text down to its view.
void settleStyled(QsciScintilla &box);

enum class Pos { Start, Middle, End };
enum class Key { Letter, Arrow };

const char *posText(Pos p);
long positionIn(const QsciScintilla &box, Pos pos);
// From the key pressed on the window to the box repainted. The letter is "a"; the arrow
// is Right, or Left at the end of the document.
double keyToRepaint(QsciScintilla &box, Pos pos, Key key, bool styledFirst = true);
// Answers the next file dialog with a path as soon as it shows; before and after are
// called around its acceptance.
void answerFileDialog(const QString &path, std::function<void()> before = {}, std::function<void()> after = {});

// --- the bare box: a QsciScintilla with the program box's settings -----------------------

// Copies the editor box's settings that decide its speed and memory to a bare
// QsciScintilla and says which they are.
QString copySettings(const QsciScintilla &from, QsciScintilla &to);
// Fills a bare box as the program fills its box: undo off while the text goes in.
void fillBare(QsciScintilla &box, const char *data, qint64 length);
// Gives the bare box a fresh empty document, its settings kept: the old text's buffers go
// at once, as the program's New lets them go.
void emptyBare(QsciScintilla &box);
// Puts a file into the bare box as Scintilla's own programs open one: a document sized for
// the file ahead (SCI_CREATELOADER), collecting no undo, fed the file a stretch at a time
// as it is read, then shown. No second copy of the text is made.
void loadBare(QsciScintilla &box, const QString &path);
extern QString g_bareSettings;
// The bare box, with the settings the program's box has now, shown and active.
QsciScintilla &bareBox();
// The bare box holding 10 KB of ordinary lines: what a key into a box costs when nothing
// else must be done for it.
QsciScintilla &smallBareBox();

extern QString g_loaded; // the document the benchmark last put into the editor
// Puts a document into the editor as Open does: in the box as UTF-8, the page's encoding
// remembered.
void loadIntoEditor(Form1 &f, const QString &path);

// --- sides ------------------------------------------------------------------------------

// The editor as a program side wants it: as the program starts it, then configured. A
// document the benchmark loaded under another configuration is loaded again.
Form1 &editorFor(const Configure &configure);

using Sample = std::function<double()>; // one measured value
using Side = std::function<Sample()>;   // prepares a side; returns its sampler

extern QString *g_note; // what the side running now adds to its row's label

struct WriteCount
{
    int writes = 0;
    int renames = 0;
};

// While countWrites runs a program sampler, the sampler counts its preview writes during
// the part it times, which it wraps in this.
double countingWrites(const std::function<double()> &timed);
// The program's writes of the preview file during one run of a sampler.
WriteCount countWrites(const Sample &sample);
QString writesText(const WriteCount &c, const QString &what);
double rawWrites(const WriteCount &c, const QByteArray &data, const QString &target);

// What the process has written so far: every write call's bytes, whatever the file.
double writtenBytes();
// Runs the event loop until the program has written nothing for a second: a user's
// pause, long enough for what the program writes while idle.
void waitWritesDone();

// --- child processes ----------------------------------------------------------------------

QProcessEnvironment screenEnvironment();
QProcessEnvironment offscreenEnvironment();
// A private folder for a child's cache and settings, so nothing touches the user's.
QProcessEnvironment withPrivateFolders(QProcessEnvironment env);
// Runs a child to its end and returns the numbers it printed, one a line.
std::vector<double> childNumbers(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                                 int timeoutMs);
double childNumber(const QString &program, const QStringList &args, const QProcessEnvironment &env, int timeoutMs);

// Of several sides giving n samples each, the one with the lowest median; its name (the
// first word of its program) goes to the row's label.
Side bestOf(const std::vector<std::pair<QString, Side>> &sides, int n);
// The slowest of a side's first n samples, as one sample.
Side slowest(const Side &side, int n);

// --- rows ---------------------------------------------------------------------------------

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
    // The sides' samples alternate, a baseline's then the program's, so that a machine
    // that gets busier or quieter meanwhile moves both alike: for rows whose samples are
    // processes of their own, which a side's preparation leaves nothing to share.
    bool interleaved = false;
};


} // namespace bench
