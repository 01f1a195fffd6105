// Start-up, the first Preview and memory: child processes of the program and of minimal baselines, offscreen and on the X display.
#include "bench/cases.h"
#include "app/form2.h"
#include "app/program.h"
#include "bench/pagepainted.h"
#include "box/notepadbox.h"
#include "editor/form1.h"
#include "preview/forming.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <Qsci/qsciscintilla.h>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

namespace bench {

// A child's arguments, worked out when its side is first run.
using Arguments = std::function<QStringList()>;

Arguments fixed(const QStringList &args)
{
    return [=] { return args; };
}

// The labelled floor: the minimal window showing the splash's captions where the splash
// shows them, each in the face the splash shows it in (named as installed, as the least
// a program showing them would name it), its size and weight, on the same fill; the one
// the splash sizes to its text sized so before the window shows, as the splash does.
QStringList splashCaptions()
{
    static QStringList args;
    if (!args.isEmpty())
        return args;
    Form2 splash;
    splash.load();
    const QSize size = splash.window()->size();
    args = QStringList{QStringLiteral("splash"), QString::number(size.width()), QString::number(size.height())};
    for (QLabel *label : {splash.Label1, splash.Label2, splash.Label3, splash.Label4}) {
        const QRect r = label->geometry();
        const QFont font = label->font();
        args << QStringLiteral("%1,%2,%3,%4|%5|%6|%7|%8|%9|")
                        .arg(r.x())
                        .arg(r.y())
                        .arg(r.width())
                        .arg(r.height())
                        .arg(label == splash.Label2 ? QStringLiteral("sized") : QStringLiteral("placed"))
                        .arg(label->autoFillBackground() ? label->palette().color(QPalette::Window).name()
                                                         : QStringLiteral("-"))
                        .arg(QFontInfo(font).family())
                        .arg(font.pointSizeF())
                        .arg(font.weight())
                    + label->text();
    }
    splash.discardWindow();
    return args;
}

// Launch of a program offscreen to its first line of output ("shown").
Side startupOffscreen(const QString &program, const Arguments &arguments)
{
    return [=]() -> Sample {
        const QStringList args = arguments();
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
Side startupOnScreen(const QString &title, const QString &program, const Arguments &arguments, double minus = 0)
{
    return [=]() -> Sample {
        const QStringList args = arguments();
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
        double peak = NaN;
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
                loadBare(*bare, path);
                activate(bare);
                QCoreApplication::processEvents();
                // Typing at the start of the text makes a bare QsciScintilla grow by more
                // than the text's size (its own handling of each change, which the
                // program's box is set up without): the floor is the box holding the text.
                peak = peakResidentMB();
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
            if (program)
                peak = peakResidentMB();
        } catch (const Failure &f) {
            childFails(f.why);
        }
        std::printf("%.1f\n", peak);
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

// Memory, start-up and the first Preview.
std::vector<Row> startupRows()
{
    std::vector<Row> rows;
    rows.push_back({QStringLiteral("memory: 100 MB opened + 1,000 keys (peak, MB)"),
                    QStringLiteral("the bare box given the same text by Scintilla's loader as the file is read, the same keys; settings: {}"), "MB", 1.15, 0,
                    1, memoryCase("program"), memoryCase("baseline"), false});

    // Start-up.
    const QString program = binary(QStringLiteral("corvanth-quillary"));
    const QString minimal = binary(QStringLiteral("bench_minimal"));
    const Side splashOffscreen = startupOffscreen(binary(QStringLiteral("bench_startup")), fixed({}));
    const Side splashOnScreen = startupOnScreen(QStringLiteral("Loading..."), program, fixed({}));
    rows.push_back({QStringLiteral("start-up offscreen, to the splash shown"),
                    QStringLiteral("a minimal Qt window linking the same libraries, offscreen"), "ms", 1.2, 0, 11,
                    splashOffscreen, startupOffscreen(minimal, fixed({})), false, 0, true});
    rows.push_back({QStringLiteral("start-up offscreen, vs the splash's captions"),
                    QStringLiteral("the minimal window showing the splash's captions in its faces, offscreen"), "ms",
                    1.2, 0, 11, splashOffscreen, startupOffscreen(minimal, splashCaptions), false, 0, true});
    rows.push_back({QStringLiteral("on screen: launch to the splash mapped"),
                    QStringLiteral("a minimal Qt window linking the same libraries, mapped"), "ms", 1.2, 0, 11,
                    splashOnScreen, startupOnScreen(QStringLiteral("bench-minimal"), minimal, fixed({})), false, 0,
                    true});
    rows.push_back({QStringLiteral("on screen: launch to the splash mapped, vs the splash's captions"),
                    QStringLiteral("the minimal window showing the splash's captions in its faces, mapped"), "ms",
                    1.2, 0, 11, splashOnScreen,
                    startupOnScreen(QStringLiteral("bench-minimal"), minimal, splashCaptions), false, 0, true});
    rows.push_back({QStringLiteral("on screen: launch to the editor mapped - %1 ms").arg(Form2::SplashMilliseconds),
                    QStringLiteral("a minimal QsciScintilla window, mapped"), "ms", 1.2, 0, 5,
                    startupOnScreen(Form1::DefaultTitle, program, fixed({}), Form2::SplashMilliseconds),
                    startupOnScreen(QStringLiteral("bench-minimal"), minimal, fixed({QStringLiteral("scintilla")})),
                    false, 0, true});

    rows.push_back({QStringLiteral("on screen: first Preview, click to page painted"),
                    QStringLiteral("a fresh process opening one browser view: launch to page painted"), "ms", 1.2, 0,
                    5, previewProgram(), previewBaseline(), false, 0, true});
    return rows;
}

} // namespace bench
