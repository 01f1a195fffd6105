// Measures the program's hot paths against a baseline in the same run and prints one
// table: each case's median for the program and the baseline, and their ratio.
#include "app/form2.h"
#include "app/program.h"
#include "editor/documentfile.h"
#include "editor/form1.h"
#include "editor/notepadbox.h"
#include "insertion/keyqueue.h"
#include "preview/forming.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <Qsci/qsciscintilla.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 MB = 1 << 20;
QTemporaryDir *g_dir = nullptr;

QString docPath(qint64 size) { return g_dir->filePath(QStringLiteral("doc-%1.htm").arg(size)); }

// A generated HTML document of about the given size.
QString makeDocument(qint64 size)
{
    const QString path = docPath(size);
    if (QFile::exists(path))
        return path;
    QByteArray content;
    content.reserve(size + 200);
    content += "<HTML>\r\n<BODY>\r\n";
    for (int i = 0; content.size() < size; ++i)
        content += "<P CLASS='row'>Line " + QByteArray::number(i) + " of a hand-written page, caf\xc3\xa9.</P>\r\n";
    content.truncate(size);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

QByteArray slurp(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// Answers the next file dialog with a path as soon as it shows.
void answerFileDialog(const QString &path)
{
    auto *poll = new QTimer;
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, [poll, path] {
        if (auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
            QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
}

void rawWrite(const char *data, qint64 length, const QString &path, bool sync)
{
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".tmp"));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, size_t(length - done));
        if (n <= 0)
            break;
        done += n;
    }
    (void)::write(fd, "\r\n", 2);
    if (sync)
        ::fsync(fd);
    ::close(fd);
    ::rename(tmp.constData(), QFile::encodeName(path).constData());
}

Form1 &editor()
{
    if (!form1().isLoaded()) {
        form1().show();
        QCoreApplication::processEvents();
    }
    return form1();
}

// One measured value per iteration, reported as the counter "value". A first, unmeasured
// run settles caches and the file system, so each side is measured warm.
template <typename F> void measure(benchmark::State &state, F &&once, bool warmUp = true)
{
    if (warmUp)
        once();
    for (auto _ : state) {
        const double value = once();
        state.SetIterationTime(value / 1000.0);
        state.counters["value"] = value;
    }
}

double childValue(const QStringList &args)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForFinished(120000);
    return QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble();
}

double startupOf(const QString &program, const QStringList &args)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    child.start(program, args);
    child.waitForReadyRead(60000);
    const double elapsed = ms(t);
    child.waitForFinished(60000);
    return elapsed;
}

// --- cases -------------------------------------------------------------------------

void openProgram(benchmark::State &state)
{
    const QString path = makeDocument(100 * MB);
    measure(state, [&] {
        Form1 &f = editor();
        f.txtNotepad->setBytes(QByteArray());
        f.intSaved = 1;
        answerFileDialog(path);
        QElapsedTimer t;
        t.start();
        f.mnuFileOpen_Click();
        return ms(t);
    });
}

void openBaseline(benchmark::State &state)
{
    const QString path = makeDocument(100 * MB);
    QsciScintilla bare;
    measure(state, [&] {
        bare.SendScintilla(QsciScintillaBase::SCI_CLEARALL);
        QElapsedTimer t;
        t.start();
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        struct stat st;
        ::fstat(fd, &st);
        QByteArray buffer(st.st_size, Qt::Uninitialized);
        qint64 got = 0;
        while (got < st.st_size) {
            const ssize_t n = ::read(fd, buffer.data() + got, size_t(st.st_size - got));
            if (n <= 0)
                break;
            got += n;
        }
        ::close(fd);
        bare.SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, static_cast<uintptr_t>(got), buffer.constData());
        return ms(t);
    });
}

void openPeer(benchmark::State &state)
{
    const QString path = makeDocument(100 * MB);
    QPlainTextEdit peer;
    measure(state, [&] {
        peer.clear();
        QElapsedTimer t;
        t.start();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        peer.setPlainText(QString::fromUtf8(f.readAll()));
        return ms(t);
    });
}

void keystrokeProgram(benchmark::State &state, int hasFile)
{
    Form1 &f = editor();
    f.txtNotepad->setBytes(slurp(makeDocument(10 * MB)));
    f.intHasFile = qint16(hasFile);
    f.txtNotepad->setFocus();
    measure(state, [&] {
        f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QElapsedTimer t;
        t.start();
        QApplication::sendEvent(f.txtNotepad, &press);
        return ms(t);
    });
    f.intHasFile = 0;
}

void keystrokeBaseline(benchmark::State &state)
{
    const QByteArray data = slurp(makeDocument(10 * MB));
    const QString target = g_dir->filePath(QStringLiteral("raw-preview.html"));
    measure(state, [&] {
        QElapsedTimer t;
        t.start();
        rawWrite(data.constData(), data.size(), target, false);
        return ms(t);
    });
}

void skeletonProgram(benchmark::State &state)
{
    Form1 &f = editor();
    const QByteArray doc = slurp(makeDocument(1 * MB));
    measure(state, [&] {
        f.intHasFile = 0;
        f.txtNotepad->setBytes(doc);
        f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
        QElapsedTimer t;
        t.start();
        f.mnuInsertHTML_Click();
        while (!keys::KeyQueue::instance().isIdle())
            QCoreApplication::processEvents();
        return ms(t);
    });
}

void skeletonBaseline(benchmark::State &state)
{
    const QByteArray data = slurp(makeDocument(1 * MB));
    const QString target = g_dir->filePath(QStringLiteral("raw-preview.html"));
    measure(state, [&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 70; ++i)
            rawWrite(data.constData(), data.size(), target, false);
        return ms(t);
    });
}

void saveProgram(benchmark::State &state)
{
    Form1 &f = editor();
    f.txtNotepad->setBytes(slurp(makeDocument(100 * MB)));
    const QString target = g_dir->filePath(QStringLiteral("saved.htm"));
    measure(state, [&] {
        QString error;
        QElapsedTimer t;
        t.start();
        documentfile::write(target, f.txtNotepad->characterPointer(), f.txtNotepad->byteLength(), &error);
        return ms(t);
    });
    f.txtNotepad->setBytes(QByteArray());
}

void saveBaseline(benchmark::State &state)
{
    const QByteArray data = slurp(makeDocument(100 * MB));
    const QString target = g_dir->filePath(QStringLiteral("raw-saved.htm"));
    measure(state, [&] {
        QElapsedTimer t;
        t.start();
        rawWrite(data.constData(), data.size(), target, true);
        return ms(t);
    });
}

void startupProgram(benchmark::State &state)
{
    measure(
        state, [] { return startupOf(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_startup"), {}); },
        false);
}

void startupBaseline(benchmark::State &state)
{
    const QString minimal = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_minimal");
    measure(state, [&] { return startupOf(minimal, {}); }, false);
}

void startupLabelledBaseline(benchmark::State &state)
{
    const QString minimal = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_minimal");
    measure(state, [&] { return startupOf(minimal, {QStringLiteral("label")}); }, false);
}

void previewCase(benchmark::State &state, const char *who)
{
    const QString path = makeDocument(1 * MB);
    measure(state, [&] {
        return childValue({QStringLiteral("--child-preview"), QString::fromLatin1(who), path});
    }, false);
}

void memoryCase(benchmark::State &state, const char *who)
{
    const QString path = makeDocument(100 * MB);
    measure(state, [&] {
        return childValue({QStringLiteral("--child-memory"), QString::fromLatin1(who), path});
    }, false);
}

// --- child processes ------------------------------------------------------------------

double peakResidentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

int childMain(int argc, char **argv)
{
    const QByteArray mode = argv[1];
    prepareWebEngineEnvironment();
    QApplication app(argc, argv);
    const QByteArray who = argv[2];
    const QString path = QString::fromLocal8Bit(argv[3]);
    if (mode == "--child-memory") {
        if (who == "program") {
            Program program;
            editor();
            answerFileDialog(path);
            form1().mnuFileOpen_Click();
        } else {
            auto *bare = new QsciScintilla;
            bare->show();
            QCoreApplication::processEvents();
            const QByteArray data = slurp(path);
            bare->SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, static_cast<uintptr_t>(data.size()),
                                data.constData());
        }
        QCoreApplication::processEvents();
        std::printf("%.1f\n", peakResidentMB());
        std::fflush(stdout);
        _exit(0);
    }
    if (mode == "--child-preview") {
        QTemporaryDir cache;
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        Program program;
        QEventLoop loop;
        QElapsedTimer t;
        double elapsed = 0;
        if (who == "program") {
            Form1 &f = editor();
            f.txtNotepad->setBytes(slurp(path)); // no-file mode: written to the preview file
            t.start();
            f.cmd1_Click();
            QObject::connect(qobject_cast<QWebEngineView *>(forming().WebBrowser1), &QWebEngineView::loadFinished, &loop, &QEventLoop::quit);
        } else {
            QFile::copy(path, cache.filePath(QStringLiteral("page.html")));
            t.start();
            auto *view = new QWebEngineView;
            view->show();
            QObject::connect(view, &QWebEngineView::loadFinished, &loop, &QEventLoop::quit);
            view->setUrl(QUrl::fromLocalFile(cache.filePath(QStringLiteral("page.html"))));
        }
        loop.exec();
        elapsed = ms(t);
        std::printf("%.3f\n", elapsed);
        std::fflush(stdout);
        _exit(0);
    }
    return 2;
}

// --- reporting -----------------------------------------------------------------------

struct Case
{
    const char *name;
    const char *unit;
    double goal;
    void (*program)(benchmark::State &);
    void (*baseline)(benchmark::State &);
    int repetitions;
};

class MedianCollector : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.aggregate_name == "median") {
                const auto it = run.counters.find("value");
                if (it != run.counters.end())
                    medians[run.run_name.function_name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && QByteArray(argv[1]).startsWith("--child-"))
        return childMain(argc, argv);

    QString jsonPath = QStringLiteral("bench.json");
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--json") == 0 && i + 1 < argc)
            jsonPath = QString::fromLocal8Bit(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());

    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    prepareWebEngineEnvironment();
    QApplication app(restCount, rest.data());
    QApplication::setQuitOnLastWindowClosed(false);
    QTemporaryDir dir;
    g_dir = &dir;
    Program program;

    const Case cases[] = {
        {"open 100 MB", "ms", 1.3, openProgram, openBaseline, 5},
        {"open 100 MB, peer", "ms", 0.2, openProgram, openPeer, 3},
        {"keystroke, has-file, 10 MB", "ms", 1.3, [](benchmark::State &s) { keystrokeProgram(s, 1); },
         keystrokeBaseline, 31},
        {"keystroke, no-file, 10 MB", "ms", 1.3, [](benchmark::State &s) { keystrokeProgram(s, 0); },
         keystrokeBaseline, 31},
        {"skeleton, no-file, 1 MB", "ms", 1.3, skeletonProgram, skeletonBaseline, 15},
        {"save 100 MB", "ms", 1.3, saveProgram, saveBaseline, 9},
        {"start-up", "ms", 1.2, startupProgram, startupBaseline, 11},
        // For reference: the same minimal window with one line of text in it.
        {"start-up, labelled window", "ms", 1.2, startupProgram, startupLabelledBaseline, 11},
        {"preview", "ms", 1.2, [](benchmark::State &s) { previewCase(s, "program"); },
         [](benchmark::State &s) { previewCase(s, "baseline"); }, 5},
        {"memory, 100 MB", "MB", 1.15, [](benchmark::State &s) { memoryCase(s, "program"); },
         [](benchmark::State &s) { memoryCase(s, "baseline"); }, 3},
    };
    for (const Case &c : cases) {
        // The baseline runs first, so the program's side meets the machine no colder.
        for (const char *side : {"baseline", "program"}) {
            const std::string name = std::string(c.name) + "/" + side;
            benchmark::RegisterBenchmark(name.c_str(), side == std::string("program") ? c.program : c.baseline)
                ->Iterations(1)
                ->Repetitions(c.repetitions)
                ->ReportAggregatesOnly(true)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&restCount, rest.data());
    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    QJsonArray table;
    std::printf("\n%-28s %12s %12s %7s %6s  %s\n", "case", "program", "baseline", "ratio", "goal", "unit");
    for (const Case &c : cases) {
        const double p = collector.medians[std::string(c.name) + "/program"];
        const double b = collector.medians[std::string(c.name) + "/baseline"];
        const double ratio = b > 0 ? p / b : 0;
        std::printf("%-28s %12.2f %12.2f %7.2f %6.2f  %s%s\n", c.name, p, b, ratio, c.goal, c.unit,
                    ratio <= c.goal ? "" : "  (goal missed)");
        table.append(QJsonObject{{"case", QString::fromLatin1(c.name)}, {"program", p}, {"baseline", b},
                                 {"unit", QString::fromLatin1(c.unit)}, {"ratio", ratio}, {"goal", c.goal}});
    }
    QFile out(jsonPath);
    if (out.open(QIODevice::WriteOnly))
        out.write(QJsonDocument(table).toJson());
    std::printf("\nwritten to %s (%d cores)\n", qPrintable(jsonPath), int(sysconf(_SC_NPROCESSORS_ONLN)));
    program.form1->discardWindow();
    return 0;
}
