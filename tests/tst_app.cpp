// Start-up, the window rules, message boxes and the common dialog.
#include "testsupport.h"

#include "toolkit/commondialog.h"
#include "app/endingsignals.h"
#include "app/form2.h"
#include "toolkit/msgbox.h"
#include "toolkit/toolbar.h"
#include "toolkit/toolkit.h"
#include "wizards/form3.h"
#include "wizards/form4.h"
#include "wizards/form5.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QFileIconProvider>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QProcess>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>

#include <csignal>

using namespace testsupport;

using PickButton = std::function<QAbstractButton *()>;
using PickWindow = std::function<QWidget *()>;
// A data row can hold one of these functions, and the test calls it later. The _data slots run
// before init(), when the row's Session does not exist yet, so a row must not touch a form's
// controls itself.
Q_DECLARE_METATYPE(PickButton)
Q_DECLARE_METATYPE(PickWindow)
Q_DECLARE_METATYPE(std::function<int()>)
Q_DECLARE_METATYPE(std::function<QLabel *()>)

class TestApp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this before each data row as well as before each plain test, so rows share no
    // session. The editor is not opened here, because several tests start at the splash; the
    // others call openEditor() themselves.
    void init() { m_session = std::make_unique<Session>(); }
    void cleanup() { m_session.reset(); }

    void splashHandsOverToEditor();
    void splashLayout();
    void splashFaces_data();
    void splashFaces();
    void installedFaceOrStandIn_data();
    void installedFaceOrStandIn();
    void closingSplashEndsProgram();
    void editorBuiltWhileSplashShows_data();
    void editorBuiltWhileSplashShows();
    void startingLoadsNoBrowser();
    void endingSignalEndsAsLastWindow_data();
    void endingSignalEndsAsLastWindow();
    void startUpRemovesSparesOfDeadRunsOnly();
    void previewWithoutOpenGL();
    void logoutAsksAsCloseButton_data();
    void logoutAsksAsCloseButton();
    void showOnlyBringsForward();
    void unloadKeepsVariablesAndReloadResets();
    void lastWindowEndsProgramButNotHandOver();
    void releaseAfterUnloadRunsNoHandler_data();
    void releaseAfterUnloadRunsNoHandler();
    void modalGoesWithItsWindow_data();
    void modalGoesWithItsWindow();
    void messageBoxAnswers_data();
    void messageBoxAnswers();
    void filterEntries_data();
    void filterEntries();
    void fileDialogKeepsSettingsAndResults();
    void fileDialogCancel_data();
    void fileDialogCancel();
    void wildcardFileNameFiltersListing();
    void defaultExtensionIsAdded();
    void fileDialogTypesFilesByName();
    void fontDialogReopensWithLastFont();
    void captionsFitTheirControls_data();
    void captionsFitTheirControls();

private:
    // cleanup() empties this before the next init(). Assigning over a live session would construct
    // the new one first and destroy the old one after it.
    std::unique_ptr<Session> m_session;
};

// Runs the real two-second hand-over and times it from just before the splash shows to the
// editor's loaded signal.
void TestApp::splashHandsOverToEditor()
{
    QSignalSpy ended(tk::FormRegistry::instance(), &tk::FormRegistry::lastFormUnloaded);
    QElapsedTimer shown;
    // Stays -1 if the editor never loads, which fails the check against 2000 below.
    qint64 handedOver = -1;
    // The context object of the connection below. It is declared after the variables the lambda
    // captures, so it is destroyed first and the connection ends before they do, while form1()
    // lives on until cleanup().
    QObject listener;
    connect(&form1(), &tk::Form::loaded, &listener, [&] { handedOver = shown.elapsed(); });
    // Started before show(), so the measured time covers the timer's whole interval. A coarse
    // QTimer may fire up to 5% early, for 2000 ms as soon as 1900, and the check below would fail
    // on that.
    shown.start();
    form2().show();
    QVERIFY(form2().isLoaded());
    QCOMPARE(form2().caption(), QStringLiteral("Loading..."));
    QCOMPARE(form2().Label1->text(), QStringLiteral("Corvanth "));
    QCOMPARE(form2().Label3->text(), QStringLiteral("Version1.0"));
    QCOMPARE(form2().Timer1->interval(), 2000);
    QVERIFY(form2().Timer1->isActive());
    QVERIFY(!form1().isLoaded());

    QTRY_VERIFY_WITH_TIMEOUT(form1().isLoaded(), 5000);
    QVERIFY2(handedOver >= 2000, qPrintable(QString::number(handedOver))); // never early
    QVERIFY(!form2().isLoaded());
    QVERIFY(form1().window()->isVisible());
    QCOMPARE(form1().caption(), Form1::DefaultTitle);
    QVERIFY(QTest::qWaitForWindowActive(form1().window()));
    QCOMPARE(QApplication::focusWidget(), form1().txtNotepad);
    // The moment with no window between splash and editor does not end the program.
    QCoreApplication::processEvents();
    QCOMPARE(ended.count(), 0);
}

void TestApp::splashLayout()
{
    form2().show();
    Form2 &s = form2();
    // The design's twips are pixels at 96 dpi, 15 twips to a pixel.
    QCOMPARE(s.window()->logicalDpiX(), 96);
    // By that rule the client area of 352 x 242 pixels stands for 5280 x 3630 twips.
    QCOMPARE(s.window()->client()->size(), QSize(352, 242));
    QCOMPARE(s.Label1->geometry(), QRect(88, 24, 177, 49));
    QCOMPARE(s.Label3->geometry(), QRect(152, 192, 89, 17));
    // The lowest label: it ends at 224 + 17 = 241, one pixel inside the client height of 242.
    QCOMPARE(s.Label4->geometry(), QRect(128, 224, 129, 17));
    // Label2 sizes itself to its text, from its design place.
    QCOMPARE(s.Label2->pos(), QPoint(32, 120));
    // Compared with the size hint and not with fixed numbers, since the text's size depends on the
    // font that the machine puts up.
    QCOMPARE(s.Label2->size(), s.Label2->sizeHint());

    QCOMPARE(s.Label1->palette().color(QPalette::Window), QColor(255, 0, 0));
    // A QLabel paints its Window colour only with this set. The palette check alone would also
    // pass for a label that shows no red.
    QVERIFY(s.Label1->autoFillBackground());
    QCOMPARE(s.Label2->palette().color(QPalette::Window), QColor(255, 255, 255));
    // The default font of the toolkit's windows, not the desktop's.
    QCOMPARE(s.Label3->font(), tk::dialogFont());
    QCOMPARE(s.Label4->font(), tk::dialogFont());
    // QLabel centres its text vertically unless told otherwise, so top alignment has to be set on
    // each label.
    for (QLabel *label : {s.Label1, s.Label2, s.Label3, s.Label4})
        QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
}

void TestApp::splashFaces_data()
{
    QTest::addColumn<std::function<QLabel *()>>("label");
    // The label is looked up when the test calls the function after show(), not while the table is
    // filled.
    QTest::addColumn<QString>("designFace");
    QTest::addColumn<int>("points");
    QTest::newRow("Corvanth") << std::function<QLabel *()>([] { return form2().Label1; })
                              << QStringLiteral("Times New Roman") << 24;
    QTest::newRow("Quillary") << std::function<QLabel *()>([] { return form2().Label2; })
                              << QStringLiteral("News Gothic MT") << 36;
}

void TestApp::splashFaces()
{
    QFETCH(std::function<QLabel *()>, label);
    QFETCH(QString, designFace);
    QFETCH(int, points);
    form2().show();
    // The label's font may name another family than the design does. The checks below therefore
    // compare what the two fonts resolve to, through QFontInfo and QFontMetrics, and not the names
    // asked for.
    const QFont font = label()->font();
    QCOMPARE(font.pointSize(), points);
    QVERIFY(font.bold());
    // The face shown is the one Qt itself puts up for the design's face, installed or not.
    const QFont design(designFace, points, QFont::Bold);
    QCOMPARE(QFontInfo(font).family(), QFontInfo(design).family());
    QCOMPARE(QFontInfo(font).bold(), QFontInfo(design).bold());
    // Equal advances for the label's own text show that both fonts also measure alike, which a
    // matching family name alone would not prove.
    QCOMPARE(QFontMetrics(font).horizontalAdvance(label()->text()),
             QFontMetrics(design).horizontalAdvance(label()->text()));
    // Named as installed, so no stand-in is looked up for it.
    QVERIFY2(QFontDatabase::families().contains(font.family()), qPrintable(font.family()));
}

void TestApp::installedFaceOrStandIn_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("expected");
    // The build's fonts include Liberation Sans, the toolkit's dialog face.
    QTest::newRow("installed") << "Liberation Sans"
                               << "Liberation Sans";
    // Matching ignores case, and the name comes back as it was asked for, not in its installed
    // spelling.
    QTest::newRow("installed, other case") << "liberation sans"
                                           << "liberation sans";
    QTest::newRow("missing") << "News Gothic MT"
                             << "stand-in";
    // The whole name has to match: neither the beginning of an installed name nor, in the next
    // row, an installed name with more words after it counts.
    QTest::newRow("start of an installed name") << "Liberation"
                                                << "stand-in";
    QTest::newRow("installed name and more") << "Liberation Sans Bold Wide"
                                             << "stand-in";
}

void TestApp::installedFaceOrStandIn()
{
    QFETCH(QString, face);
    QFETCH(QString, expected);
    QCOMPARE(tk::installedFace(face, QStringLiteral("stand-in")), expected);
}

void TestApp::closingSplashEndsProgram()
{
    QSignalSpy ended(tk::FormRegistry::instance(), &tk::FormRegistry::lastFormUnloaded);
    form2().show();
    // A QPointer turns null when the timer is deleted, so it can be checked after its form is
    // gone.
    QPointer<QTimer> timer = form2().Timer1;
    form2().window()->close();
    QVERIFY(!form2().isLoaded());
    // wait() counts only emissions made after it is called. The signal therefore has to come from
    // the event loop once close() has returned, not from within close().
    QVERIFY(ended.wait(2000));
    // The timer went with its window, so nothing can show the editor any more.
    QTRY_VERIFY(timer.isNull());
    QVERIFY(!form1().isLoaded());
}

void TestApp::editorBuiltWhileSplashShows_data()
{
    QTest::addColumn<bool>("splashClosed"); // by the user before its time is up
    QTest::newRow("handed over") << false;
    QTest::newRow("splash closed") << true;
}

// The editor's window is built while the splash shows; it is not loaded by that: the
// hand-over loads it, runs its Load on the controls built, and the program still ends
// with its last loaded window.
void TestApp::editorBuiltWhileSplashShows()
{
    // One body for both rows: the set-up is shared, then the splash is either closed by hand or
    // hands over.
    QFETCH(bool, splashClosed);
    QSignalSpy ended(tk::FormRegistry::instance(), &tk::FormRegistry::lastFormUnloaded);
    form2().show();
    form1().prepare();
    // Remembered so that the hand-over can be shown to use this very box and not to build a second
    // one.
    QPointer<NotepadBox> built = form1().txtNotepad;
    QVERIFY(built);
    QVERIFY(!built->isVisible());
    QVERIFY(!form1().isLoaded());
    // Only the splash counts as loaded. If the prepared editor counted too, closing the splash
    // would not unload the last form and the program would never end.
    QCOMPARE(tk::Form::loadedCount(), 1);
    if (splashClosed) {
        form2().window()->close();
        QVERIFY(ended.wait(2000));
        QVERIFY(!form1().isLoaded());
        return;
    }
    // Calls the timer's handler directly, which spares the two-second wait that
    // splashHandsOverToEditor() already covers.
    form2().Timer1_Timer();
    QVERIFY(form1().isLoaded());
    QCOMPARE(form1().txtNotepad, built.data());
    QVERIFY(QTest::qWaitForWindowActive(form1().window()));
    QCOMPARE(form1().caption(), Form1::DefaultTitle);
    QVERIFY(!form1().mnuFileSave->isEnabled());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(built.data()));
    // Shows that the box built in advance really takes keys, beyond merely holding the focus.
    typeIntoEditor(QStringLiteral("ab"));
    QCOMPARE(editorBytes(), QByteArray("ab"));
    QCoreApplication::processEvents();
    QCOMPARE(ended.count(), 0);
}

void TestApp::startingLoadsNoBrowser()
{
    // The real program, started as a user starts it: QtWebEngine stays unloaded until
    // the first Preview.
    QProcess program;
    // QUILLARY_PROGRAM is a string literal that the build has to define as the path of the
    // program.
    program.start(QStringLiteral(QUILLARY_PROGRAM), {});
    QVERIFY(program.waitForStarted());
    // On Linux this file lists what is mapped into the process, shared libraries included, so a
    // library's name shows up there once it has been loaded.
    const QString maps = QStringLiteral("/proc/%1/maps").arg(program.processId());
    auto mapped = [&](const char *library) { return readFile(maps).contains(library); };
    // This wait gives the next check its meaning: a map that is still empty or cannot be read
    // would contain no browser library either. Once the editor's library is listed, the map is
    // known to be readable and filled.
    QTRY_VERIFY_WITH_TIMEOUT(mapped("libqscintilla2_qt6"), 10000);
    QVERIFY(!mapped("libQt6WebEngineCore"));
    // An orderly end does not matter here, so the process is simply killed and then reaped. If a
    // check above fails first, the QProcess destructor kills it.
    program.kill();
    program.waitForFinished();
}

// The three signals are tried on the same state, then two of them on states where more is going on
// than an idle editor.
void TestApp::endingSignalEndsAsLastWindow_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("state"); // what the driver brings the program to first
    QTest::newRow("SIGTERM, text typed") << int(SIGTERM) << "typed";
    QTest::newRow("SIGHUP, text typed") << int(SIGHUP) << "typed";
    QTest::newRow("SIGINT, text typed") << int(SIGINT) << "typed";
    // Here the program sits in the question's own event loop when the signal arrives, so that loop
    // has to end as well.
    QTest::newRow("SIGTERM, save question up") << int(SIGTERM) << "prompt";
    QTest::newRow("SIGHUP, preview open") << int(SIGHUP) << "preview";
}

namespace {

// The text after the last dot differs from spare to spare, so they are found by pattern.
const QStringList SparePattern{QStringLiteral(".tolvekBrowser.html.*")};

// The names begin with a dot, and entryList() leaves such files out unless QDir::Hidden is given.
QStringList sparesIn(const QString &cache) { return QDir(cache).entryList(SparePattern, QDir::Hidden | QDir::Files); }

// Starts the real program offscreen with the cache folder given, driven into state by the
// driver plugin; true once the driver says it is there. Its output goes to output.
bool startDriven(QProcess &program, const QString &cache, const QString &state, const QString &report,
                 const QString &output, QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    // A caller gets a real X server only by passing both DISPLAY and the xcb platform, as
    // previewWithoutOpenGL() does. With either one missing, the platform is forced to offscreen
    // and no window appears on a desktop.
    if (!env.contains(QStringLiteral("DISPLAY")) || env.value(QStringLiteral("QT_QPA_PLATFORM")) != QLatin1String("xcb"))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Each caller passes a folder inside its own temporary directory, so the spares counted there
    // come from its own runs.
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(QUILLARY_DRIVER_PLUGINS));
    // Qt takes the part before the first colon as the plugin's name and hands it the rest, here
    // state and report path, as in "quillarysignaldriver:typed:/tmp/x/report". Qt splits the
    // variable at commas, so the path must not contain one.
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"),
               QStringLiteral("quillarysignaldriver:%1:%2").arg(state, report));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    // Written to a file and not to a pipe, so nobody has to drain it while the program runs, and a
    // failing test can still quote its end.
    program.setStandardOutputFile(output);
    program.start(QStringLiteral(QUILLARY_PROGRAM), {});
    if (!program.waitForStarted())
        return false;
    // The whole content is compared, so a report that is half written or says something else does
    // not count as ready.
    auto ready = [&] { return readFile(report) == "ready\n"; };
    (void)QTest::qWaitFor([&] { return ready() || program.state() == QProcess::NotRunning; }, 60000);
    // Asked again because the wait above also succeeds when the program has died, which must not
    // pass for being ready.
    return ready();
}

} // namespace

void TestApp::endingSignalEndsAsLastWindow()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, state);
    // Declared before the process, so it is destroyed after it and the folder is removed only when
    // the program is gone.
    QTemporaryDir root;
    const QString cache = root.filePath(QStringLiteral("cache"));
    const QString output = root.filePath(QStringLiteral("output"));
    QProcess program;
    QVERIFY2(startDriven(program, cache, state, root.filePath(QStringLiteral("report")), output),
             readFile(output).right(2000).constData());
    // Each typed character rewrote the preview file, so the file it replaced waits as the spare.
    QCOMPARE(sparesIn(cache).size(), 1);

    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QVERIFY(program.waitForFinished(30000));
    // A process that dies from a signal's default action is reported as CrashExit. NormalExit with
    // code 0 therefore means that the program took the signal and ended by itself.
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             readFile(output).right(2000).constData());
    // The spare is removed on the way out, while the preview file itself stays.
    QCOMPARE(sparesIn(cache), QStringList());
    // The page is followed by one CR LF, the same ending that logoutAsksAsCloseButton() expects in
    // a saved file.
    QCOMPARE(readFile(cache + QStringLiteral("/tolvekBrowser.html")), QByteArray("<p>ends well</p>\r\n"));
}

void TestApp::startUpRemovesSparesOfDeadRunsOnly()
{
    // A spare left by a run that was killed goes when the program starts; the spare of an
    // instance still running stays when another one starts, and goes when it ends.
    QTemporaryDir root;
    const QString cache = root.filePath(QStringLiteral("cache"));
    // The folder has to exist before the first start, because the stale spare is written into it
    // by the test and not by the program.
    QVERIFY(QDir().mkpath(cache));
    const QString stale = QStringLiteral(".tolvekBrowser.html.dead01");
    writeFile(cache + QLatin1Char('/') + stale, QByteArray(4096, 'x'));
    QProcess first, second;
    QVERIFY(startDriven(first, cache, QStringLiteral("typed"), root.filePath(QStringLiteral("report1")),
                        root.filePath(QStringLiteral("output1"))));
    const QStringList firstSpare = sparesIn(cache);
    QCOMPARE(firstSpare.size(), 1);
    // One spare is left and it is not the stale one, so the start removed the old file and the
    // typing made a new one.
    QVERIFY(firstSpare.first() != stale);
    QVERIFY(startDriven(second, cache, QStringLiteral("typed"), root.filePath(QStringLiteral("report2")),
                        root.filePath(QStringLiteral("output2"))));
    const QStringList both = sparesIn(cache);
    QCOMPARE(both.size(), 2);
    // The first instance still runs, so its spare must have survived the second start. The other
    // of the two belongs to the second instance.
    QVERIFY(both.contains(firstSpare.first()));
    // They end one after the other. The folder is checked only when both are gone, so each has to
    // have cleared its spare whichever ended last.
    for (QProcess *program : {&first, &second}) {
        QCOMPARE(::kill(pid_t(program->processId()), SIGTERM), 0);
        QVERIFY(program->waitForFinished(30000));
        QCOMPARE(program->exitCode(), 0);
    }
    QCOMPARE(sparesIn(cache), QStringList());
}

void TestApp::previewWithoutOpenGL()
{
    // An X server without GLX and Qt told to use no OpenGL at all: the first Preview shows
    // the page, and the program ends as it should.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        QSKIP("needs Xvfb (Debian package xvfb)");
    QProcess server;
    // With -displayfd 1 Xvfb picks a free display number itself and writes it to its standard
    // output, so the test cannot clash with a server already running.
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-extension"),
                        QStringLiteral("GLX"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
    QVERIFY(server.waitForStarted());
    QByteArray display;
    // The number may arrive in pieces, so output is gathered up to the newline that ends it:
    // "99\n" becomes DISPLAY ":99" below.
    QVERIFY(QTest::qWaitFor([&] {
        display += server.readAllStandardOutput();
        return display.endsWith('\n');
    }, 20000));
    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
    // Together with DISPLAY this keeps startDriven() from switching to the offscreen platform.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Turns off the OpenGL integration of Qt's xcb plugin, on top of the GLX extension missing
    // from the server.
    env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    const QString output = root.filePath(QStringLiteral("output"));
    QProcess program;
    // The outcomes are kept in variables and checked at the end. A failing QVERIFY returns from
    // the test at once, and the server has to be stopped first.
    const bool ready = startDriven(program, root.filePath(QStringLiteral("cache")), QStringLiteral("preview"),
                                   root.filePath(QStringLiteral("report")), output, env);
    if (ready)
        ::kill(pid_t(program.processId()), SIGTERM);
    // When the driver never got ready, no signal was sent, and this returns once the program ends
    // by itself or after 30 seconds.
    const bool ended = program.waitForFinished(30000);
    server.terminate();
    server.waitForFinished();
    QVERIFY2(ready, readFile(output).right(2000).constData());
    QVERIFY(ended);
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             readFile(output).right(2000).constData());
}

void TestApp::logoutAsksAsCloseButton_data()
{
    QTest::addColumn<bool>("mayAsk");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("answer"); // a standard button, 0 for Esc; -1: nothing is asked
    QTest::addColumn<bool>("proceeds");
    QTest::addColumn<bool>("saved");
    // The document has unsaved text, but the session manager allows no interaction: the logout
    // goes ahead with nothing asked and nothing saved.
    QTest::newRow("no interaction") << false << QByteArray("<p>x</p>") << -1 << true << false;
    QTest::newRow("empty document") << true << QByteArray() << -1 << true << false;
    QTest::newRow("No") << true << QByteArray("<p>x</p>") << int(QMessageBox::No) << true << false;
    // Leaving the question without a choice holds the logout back, unlike No, which lets it go on
    // without saving.
    QTest::newRow("Esc") << true << QByteArray("<p>x</p>") << 0 << false << false;
    QTest::newRow("Yes, saved") << true << QByteArray("<p>x</p>") << int(QMessageBox::Yes) << true << true;
    // A cancelled Save As also stops the logout, since the text the user wanted to keep is still
    // unsaved.
    QTest::newRow("Yes, Save As cancelled") << true << QByteArray("<p>x</p>") << int(QMessageBox::Yes) << false
                                            << false;
}

void TestApp::logoutAsksAsCloseButton()
{
    QFETCH(bool, mayAsk);
    QFETCH(QByteArray, text);
    QFETCH(int, answer);
    QFETCH(bool, proceeds);
    QFETCH(bool, saved);
    QVERIFY(openEditor());
    typeIntoEditor(QString::fromLatin1(text));
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("page.htm"));
    // Actions are used up in the order the modals appear, so the answer to the question is queued
    // before the one for the Save As dialog that Yes leads to.
    if (answer > 0)
        modals().answer(QMessageBox::StandardButton(answer));
    else if (answer == 0)
        modals().pressEscape();
    if (answer == int(QMessageBox::Yes)) {
        if (saved)
            modals().pickFile(page);
        else
            modals().cancel();
    }
    // Started for the -1 rows as well: with no action queued, a question that should not come up
    // is recorded and dismissed, and the count below fails.
    modals().start();
    QCOMPARE(endingsignals::logoutMayProceed(mayAsk), proceeds);
    QVERIFY(modals().done());
    // Nothing asked gives 0 modals, Yes gives 2 (the question and the Save As dialog), and No or
    // Esc gives 1.
    QCOMPARE(modals().seen().size(), answer < 0 ? 0 : answer == int(QMessageBox::Yes) ? 2 : 1);
    for (const SeenModal &seen : modals().seen())
        QVERIFY(!seen.unexpected);
    if (answer >= 0) {
        QCOMPARE(modals().seen()[0].text, Form1::SavePromptText);
        QCOMPARE(modals().seen()[0].buttons, (QStringList{"Yes", "No"}));
    }
    // Also proves that a cancelled Save As leaves no file behind.
    QCOMPARE(QFile::exists(page), saved);
    if (saved)
        QCOMPARE(readFile(page), text + "\r\n");
    // Whatever the answer, the document stays as it was: the logout may still be cancelled.
    QVERIFY(form1().isLoaded());
    QCOMPARE(editorBytes(), text);
}

void TestApp::showOnlyBringsForward()
{
    QVERIFY(openEditor());
    QSignalSpy loads(&form3(), &tk::Form::loaded);
    form1().mnuInsertLink_Click();
    QPointer<tk::FormWindow> first = form3().window();
    // A marker: loading the wizard again would be expected to lose this text, so finding it later
    // shows that the second click left the window alone.
    form3().txtWord->setText(QStringLiteral("kept"));
    // The wizard is already open, so this must only bring its window to the front. The load count,
    // the window pointer and the text each have to stay the same.
    form1().mnuInsertLink_Click();
    QCOMPARE(loads.count(), 1);
    QCOMPARE(form3().window(), first.data());
    QCOMPARE(form3().txtWord->text(), QStringLiteral("kept"));
    QVERIFY(QTest::qWaitForWindowActive(first));
}

void TestApp::unloadKeepsVariablesAndReloadResets()
{
    QVERIFY(openEditor());
    Form1 &f = form1();
    // Each variable gets a value that differs from a freshly loaded one, so the checks after the
    // reload can tell those that survive from those that Load sets back.
    f.strFilePath = QStringLiteral("/tmp/kept.htm");
    f.intAsked = 1;
    f.intAfterSave = 23;
    f.intSaved = 1;
    f.intHasFile = 1;
    f.intOpened = 1;
    f.intCanPaste = 1;
    f.mnuFileClose->setEnabled(true);
    QVERIFY(f.unload());
    QVERIFY(!f.isLoaded());
    // The form object outlives its window, but its pointers to controls do not stay set: after an
    // unload they are null and must not be used.
    QVERIFY(f.txtNotepad == nullptr);

    form5().show();
    form5().Option2_Click();
    QVERIFY(form5().unload());
    QCOMPARE(form5().intImage, qint16(1));
    form5().show();
    // The check mark belongs to the window and is built anew, while intImage belongs to the form
    // and is kept. After a reload the two differ: Option2 is unchecked and intImage is still 1.
    QVERIFY(!form5().Option2->isChecked());
    QCOMPARE(form5().intImage, qint16(1));

    QVERIFY(openEditor());
    // The path, intAsked and intAfterSave survive unloading and loading. The four flags checked
    // after them go back to 0, and the Close menu item is disabled again.
    QCOMPARE(f.strFilePath, QStringLiteral("/tmp/kept.htm"));
    QCOMPARE(f.intAsked, qint16(1));
    QCOMPARE(f.intAfterSave, qint16(23));
    QCOMPARE(f.intSaved, qint16(0));
    QCOMPARE(f.intHasFile, qint16(0));
    QCOMPARE(f.intOpened, qint16(0));
    QCOMPARE(f.intCanPaste, qint16(0));
    QVERIFY(!f.mnuFileClose->isEnabled());
    QCOMPARE(f.caption(), Form1::DefaultTitle);
    QVERIFY(f.txtNotepad->isEmpty());
}

void TestApp::lastWindowEndsProgramButNotHandOver()
{
    QSignalSpy ended(tk::FormRegistry::instance(), &tk::FormRegistry::lastFormUnloaded);
    QVERIFY(openEditor());
    // Opens the wizard from the editor, so that a loaded form remains when the editor goes.
    form1().mnuFormatBody_Click();
    form1().mnuFileExit_Click();
    QVERIFY(!form1().isLoaded());
    QCoreApplication::processEvents();
    QCOMPARE(ended.count(), 0); // the wizard keeps the program running
    // Now the wizard is the last loaded form, so closing it ends the program.
    form5().window()->close();
    QVERIFY(ended.wait(2000));
}

void TestApp::releaseAfterUnloadRunsNoHandler_data()
{
    // The button, on the window it is pressed in, and another window that holds the focus
    // meanwhile, so the press gives the button no focus to lose when its window hides.
    QTest::addColumn<PickButton>("button");
    QTest::addColumn<PickWindow>("elsewhere");
    const PickWindow editor = [] { return static_cast<QWidget *>(form1().window()); };
    QTest::newRow("Link Wizard OK") << PickButton([] {
        form3().show();
        // With the word box filled in, a handler that ran in spite of the unload would have
        // something to work with.
        form3().txtWord->setText(QStringLiteral("word"));
        return static_cast<QAbstractButton *>(form3().cmdOK);
    }) << editor;
    QTest::newRow("Body And Title OK") << PickButton([] {
        form5().show();
        return static_cast<QAbstractButton *>(form5().cmdWizNext);
    }) << editor;
    // Here the button is in the editor itself, so the Link Wizard is the window that holds the
    // focus.
    QTest::newRow("editor toolbar New") << PickButton([] {
        return qobject_cast<QAbstractButton *>(form1().Toolbar1->widgetFor(1));
    }) << PickWindow([] {
        form3().show();
        return static_cast<QWidget *>(form3().window());
    });
}

void TestApp::releaseAfterUnloadRunsNoHandler()
{
    QFETCH(PickButton, button);
    QFETCH(PickWindow, elsewhere);
    QVERIFY(openEditor());
    // Calling the function also shows the window the button is in, so it has to come after
    // openEditor() and before the wait for exposure.
    QAbstractButton *pressed = button();
    QVERIFY(pressed);
    QPointer<QWidget> window = pressed->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QWidget *active = elsewhere();
    active->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(active));
    // The mouse events go to the native window, so the button's centre is turned into window
    // coordinates.
    const QPoint at = pressed->mapTo(window, pressed->rect().center());
    QWindow *handle = window->windowHandle();
    // Sent to the QWindow, not to the button, so that the press and the release take Qt's own
    // route from window to widget, including its memory of which widget was pressed.
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(pressed->isDown()); // the release would click it
    // Watching from here on, with no action queued, records a prompt from a handler that runs
    // after all and keeps it from blocking the test.
    modals().start();
    // The window manager closes the window between the press and the release.
    handle->close();
    QVERIFY(!window->isVisible());
    // Sent straight after the close, before the event loop turns again; the deletion of the window
    // is waited for only further down.
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at);
    // A handler could also type through the key queue, so queued keys are let through before the
    // editor's text is checked.
    QVERIFY(waitForKeys());
    QTRY_VERIFY(window.isNull());
    QCoreApplication::processEvents();
    QVERIFY(modals().seen().isEmpty()); // no handler asked anything
    // In the toolbar row the editor is the window that was closed, so there is no text left to
    // look at.
    if (form1().isLoaded())
        QCOMPARE(editorBytes(), QByteArray()); // nor typed anything
}

void TestApp::modalGoesWithItsWindow_data()
{
    // Each modal the program shows, and what it answers when the window it was shown over
    // is unloaded and deleted while it is up: nothing chosen.
    QTest::addColumn<std::function<int()>>("show");
    QTest::addColumn<int>("answer");
    // The box offers only Yes and No, yet it answers vbCancel when it goes down with its window,
    // so a caller cannot take this for either choice.
    QTest::newRow("message box") << std::function<int()>([] {
        return tk::MsgBox(QStringLiteral("Question?"), tk::vbYesNo, tk::vbQuestion, QStringLiteral("T"));
    }) << int(tk::vbCancel);
    // ErrorBox() is called for its effect alone; the 0 is there only to fit the column's type.
    // What counts in this row is that the call returns at all.
    QTest::newRow("error box") << std::function<int()>([] {
        tk::ErrorBox(QStringLiteral("Failed"), QStringLiteral("T"));
        return 0;
    }) << 0;
    QTest::newRow("file dialog") << std::function<int()>([] {
        tk::CommonDialog dialog;
        return int(dialog.ShowOpen());
    }) << 0;
    QTest::newRow("font dialog") << std::function<int()>([] {
        tk::CommonDialog dialog;
        return int(dialog.ShowFont());
    }) << 0;
}

void TestApp::modalGoesWithItsWindow()
{
    QFETCH(std::function<int()>, show);
    QFETCH(int, answer);
    QVERIFY(openEditor());
    QPointer<QWidget> editor = form1().window();
    bool overEditor = false;
    // Runs from the modal's own event loop while show() below is still waiting. The parent is
    // looked at first, since the unload takes the modal away too.
    modals().then([&](QWidget *modal) {
        overEditor = modal->parentWidget() == editor;
        // In an action QVERIFY returns from the lambda only, not from the test. What the action
        // finds out is therefore kept in variables and checked after the modal call has returned.
        QVERIFY(form1().unload());
        // Deleted now, while the modal's own loop runs, as a later pass of that loop would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    QCOMPARE(show(), answer);
    QVERIFY(overEditor);
    // The deletion really happened while the modal was up, so show() came back after its parent
    // was destroyed.
    QVERIFY(editor.isNull());
}

void TestApp::messageBoxAnswers_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("press"); // a standard button, or 0 for the close button
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("shown");
    const QStringList ync{"Yes", "No", "Cancel"}, yn{"Yes", "No"}, oc{"OK", "Cancel"};
    // The expected answers are the numbers MsgBox() returns: 1 for OK, 2 for Cancel, 6 for Yes and
    // 7 for No.
    QTest::newRow("YNC yes") << int(tk::vbYesNoCancel) << int(QMessageBox::Yes) << 6 << ync;
    QTest::newRow("YNC no") << int(tk::vbYesNoCancel) << int(QMessageBox::No) << 7 << ync;
    QTest::newRow("YNC cancel") << int(tk::vbYesNoCancel) << int(QMessageBox::Cancel) << 2 << ync;
    // Closing the box counts as Cancel where it has that button, as in the OK and Cancel box
    // below.
    QTest::newRow("YNC closed") << int(tk::vbYesNoCancel) << 0 << 2 << ync;
    QTest::newRow("YN yes") << int(tk::vbYesNo) << int(QMessageBox::Yes) << 6 << yn;
    QTest::newRow("YN no") << int(tk::vbYesNo) << int(QMessageBox::No) << 7 << yn;
    QTest::newRow("OC ok") << int(tk::vbOKCancel) << int(QMessageBox::Ok) << 1 << oc;
    QTest::newRow("OC cancel") << int(tk::vbOKCancel) << int(QMessageBox::Cancel) << 2 << oc;
    QTest::newRow("OC closed") << int(tk::vbOKCancel) << 0 << 2 << oc;
}

void TestApp::messageBoxAnswers()
{
    QFETCH(int, buttons);
    QFETCH(int, press);
    QFETCH(int, expected);
    QFETCH(QStringList, shown);
    // Taken before the list is sorted further down: Yes, No, Cancel becomes Cancel, No, Yes, and
    // the first button would be lost.
    const QString firstButton = shown.first();
    QString defaultButton;
    modals().then([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        // The button's text may hold an ampersand marking its mnemonic, which is removed to
        // compare the plain caption.
        defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
        if (press)
            box->button(QMessageBox::StandardButton(press))->click();
        else
            box->close();
    });
    const int answer = tk::MsgBox(QStringLiteral("Question?"), tk::MsgButtons(buttons), tk::vbQuestion,
                                  QStringLiteral("Title"));
    QCOMPARE(answer, expected);
    QCOMPARE(modals().seen().size(), 1);
    QStringList buttonsShown = modals().seen()[0].buttons;
    // The order in which QMessageBox lays out its buttons depends on the style, so both lists are
    // sorted and only their content is compared.
    buttonsShown.sort();
    shown.sort();
    QCOMPARE(buttonsShown, shown);
    QCOMPARE(modals().seen()[0].title, QStringLiteral("Title"));
    QCOMPARE(modals().seen()[0].icon, int(QMessageBox::Question));
    // The first button of each set is the one that Enter presses.
    QCOMPARE(defaultButton, firstButton);
}

void TestApp::filterEntries_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("patterns");
    // A filter without a bar is one entry that is its own label. Its patterns are split at the
    // semicolons and lose the space around them, while the label keeps the text as written.
    QTest::newRow("bare with space") << "*.htm; *.html" << QStringList{"*.htm; *.html"}
                                     << QStringList{"*.htm *.html"};
    QTest::newRow("bare") << "*.jpg;*.gif;*.bmp" << QStringList{"*.jpg;*.gif;*.bmp"}
                          << QStringList{"*.jpg *.gif *.bmp"};
    // With bars the parts alternate between label and patterns, so these four parts make two
    // entries.
    QTest::newRow("pairs") << "Web pages|*.htm;*.html|All|*.*" << QStringList{"Web pages", "All"}
                           << QStringList{"*.htm *.html", "*.*"};
    QTest::newRow("empty") << "" << QStringList{} << QStringList{};
}

void TestApp::filterEntries()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, patterns);
    QStringList gotLabels, gotPatterns;
    for (const auto &e : tk::CommonDialog::filterEntries(filter)) {
        gotLabels << e.first;
        // Joined with a space, each entry's pattern list becomes one string that can be compared.
        gotPatterns << e.second.join(QLatin1Char(' '));
    }
    QCOMPARE(gotLabels, labels);
    QCOMPARE(gotPatterns, patterns);
}

void TestApp::fileDialogKeepsSettingsAndResults()
{
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("page.htm"));
    writeFile(page, "x");
    tk::CommonDialog dialog;
    dialog.DialogTitle = QStringLiteral("File Open");
    dialog.Filter = QStringLiteral("*.htm; *.html");
    QString shownTitle;
    modals().then([&](QWidget *w) {
        shownTitle = w->windowTitle();
        auto *fd = qobject_cast<QFileDialog *>(w);
        // fileNameEdit is the object name of the name box in Qt's own file dialog. A native dialog
        // of the desktop would have no such child.
        fd->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(page);
        // Queued, so the dialog closes from its event loop after the action has returned and not
        // from inside the action.
        QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
    });
    QVERIFY(dialog.ShowOpen());
    QCOMPARE(shownTitle, QStringLiteral("File Open"));
    QCOMPARE(dialog.FileName, page);
    // Nothing was reset by the use.
    QCOMPARE(dialog.DialogTitle, QStringLiteral("File Open"));
    QCOMPARE(dialog.Filter, QStringLiteral("*.htm; *.html"));

    // The next use shows the last file name in the name box.
    QString nameBox;
    modals().then([&](QWidget *w) {
        nameBox = w->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
    });
    QVERIFY(!dialog.ShowOpen());
    // The box shows only the name, although FileName holds the full path.
    QCOMPARE(nameBox, QStringLiteral("page.htm"));
    // The cancelled use left the result of the use before it in place.
    QCOMPARE(dialog.FileName, page);
}

void TestApp::fileDialogCancel_data()
{
    QTest::addColumn<bool>("cancelError");
    QTest::addColumn<bool>("save");
    QTest::newRow("open, returns") << false << false;
    QTest::newRow("open, raises") << true << false;
    QTest::newRow("save, returns") << false << true;
    QTest::newRow("save, raises") << true << true;
}

void TestApp::fileDialogCancel()
{
    QFETCH(bool, cancelError);
    QFETCH(bool, save);
    tk::CommonDialog dialog;
    dialog.FileName = QStringLiteral("/somewhere/before.htm");
    dialog.CancelError = cancelError;
    modals().cancel();
    bool raised = false;
    // Starts as true so that the check for false below can pass only on a value the dialog really
    // returned.
    bool result = true;
    try {
        result = save ? dialog.ShowSave() : dialog.ShowOpen();
    } catch (const tk::TrappedError &) {
        raised = true;
    }
    // CancelError decides how a cancel is reported: with it set an exception is thrown, otherwise
    // the call returns false. FileName is left alone both ways.
    QCOMPARE(raised, cancelError);
    if (!cancelError)
        QVERIFY(!result);
    QCOMPARE(dialog.FileName, QStringLiteral("/somewhere/before.htm"));
}

void TestApp::wildcardFileNameFiltersListing()
{
    QTemporaryDir dir;
    for (const char *name : {"a.htm", "b.html", "c.txt"})
        writeFile(dir.filePath(QString::fromLatin1(name)), "x");
    const QString before = QDir::currentPath();
    // FileName below carries no folder, so the dialog is expected to list the current one.
    QDir::setCurrent(dir.path());
    tk::CommonDialog dialog;
    // Set against the wildcard in FileName on purpose: the name wins, and c.txt must not be
    // offered although this filter matches it.
    dialog.Filter = QStringLiteral("*.txt");
    dialog.FileName = QStringLiteral("*.htm;*.html");
    QString nameBox;
    QStringList listed;
    modals().then([&](QWidget *w) {
        nameBox = w->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        auto *model = w->findChild<QFileSystemModel *>();
        QVERIFY(model);
        // QFileSystemModel reads a folder in the background, so its rows arrive only after a few
        // turns of the event loop.
        QTRY_VERIFY(model->rowCount(model->index(dir.path())) > 0);
        const QModelIndex root = model->index(dir.path());
        for (int r = 0; r < model->rowCount(root); ++r) {
            const QModelIndex i = model->index(r, 0, root);
            // The model can keep files that a name filter excludes as disabled rows and not drop
            // them, so only the enabled ones count as listed.
            if (model->flags(i) & Qt::ItemIsEnabled)
                listed << i.data().toString();
        }
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
    });
    QVERIFY(!dialog.ShowOpen());
    QDir::setCurrent(before);
    QCOMPARE(nameBox, QStringLiteral("*.htm;*.html"));
    listed.sort();
    QCOMPARE(listed, (QStringList{"a.htm", "b.html"}));
}

void TestApp::fileDialogTypesFilesByName()
{
    // The dialog's listing never reads a file to tell its type: a file that does not
    // answer a read (/proc/kmsg) would hang the program. Files told apart only by their
    // content get the same type.
    QTemporaryDir dir;
    // The three files have no extension and differ only in content: an HTML page, the signature of
    // a PNG picture and nothing at all. A look inside would give them different types.
    writeFile(dir.filePath(QStringLiteral("page")), "<!DOCTYPE html><html><body>x</body></html>");
    writeFile(dir.filePath(QStringLiteral("picture")), QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\0'));
    writeFile(dir.filePath(QStringLiteral("nothing")), "");
    QStringList types;
    modals().then([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog && dialog->iconProvider());
        // The order matters below: index 2 is the empty file, whose type cannot come from content,
        // and the other two are compared with it.
        for (const char *name : {"page", "picture", "nothing"})
            types << dialog->iconProvider()->type(QFileInfo(dir.filePath(QString::fromLatin1(name))));
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
    });
    tk::CommonDialog dialog;
    dialog.FileName = dir.filePath(QStringLiteral("page"));
    QVERIFY(!dialog.ShowOpen());
    // Checked before indexing, because a failed check inside the action would leave the list
    // empty.
    QCOMPARE(types.size(), 3);
    QCOMPARE(types[0], types[2]);
    QCOMPARE(types[1], types[2]);
}

void TestApp::defaultExtensionIsAdded()
{
    QTemporaryDir dir;
    tk::CommonDialog dialog;
    dialog.DefaultExt = QStringLiteral("htm");
    // Typed without an extension, so "page" has to come back as "page.htm".
    modals().pickFile(dir.filePath(QStringLiteral("page")));
    QVERIFY(dialog.ShowSave());
    QCOMPARE(dialog.FileName, dir.filePath(QStringLiteral("page.htm")));
}

void TestApp::fontDialogReopensWithLastFont()
{
    tk::CommonDialog dialog;
    QFont chosen(QStringLiteral("Liberation Serif"), 18);
    chosen.setBold(true);
    chosen.setUnderline(true);
    modals().then([&](QWidget *w) {
        auto *fd = qobject_cast<QFontDialog *>(w);
        QVERIFY(fd);
        fd->setCurrentFont(chosen);
        QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
    });
    QVERIFY(dialog.ShowFont());
    QCOMPARE(dialog.FontName, QStringLiteral("Liberation Serif"));
    QCOMPARE(dialog.FontSize, 18.0f);
    QVERIFY(dialog.FontBold);
    QVERIFY(dialog.FontUnderline);
    QVERIFY(!dialog.FontItalic);

    QFont reopened;
    modals().then([&](QWidget *w) {
        // Read as the dialog comes up, before it is rejected, so it is the font the dialog starts
        // with and not one picked in it.
        reopened = qobject_cast<QFontDialog *>(w)->currentFont();
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
    });
    // With this set the cancel is reported by an exception, so the second use has no return value
    // to check.
    dialog.CancelError = true;
    QVERIFY_THROWS_EXCEPTION(tk::DialogCancelled, dialog.ShowFont());
    QCOMPARE(reopened.family(), QStringLiteral("Liberation Serif"));
    QCOMPARE(reopened.pointSizeF(), 18.0);
    QVERIFY(reopened.bold());
    // The cancel left the results alone.
    QCOMPARE(dialog.FontSize, 18.0f);
}

// main() needs only the class declaration, so the test bodies that follow still belong to the
// suite.
QUILLARY_TEST_MAIN(TestApp)
namespace {

struct Caption
{
    // The caption's text, quoted in the failure message.
    QString name;
    int advance = 0; // the caption's width in its control's font
    int room = 0;    // what its control leaves it, in the same pixels
};

// The width a control leaves its caption: its own less the style's margins around the
// text, cut short where a control stacked over it (created after it) covers its right part.
int captionRoom(QWidget *control)
{
    // Control types without a case of their own below keep their full width as room.
    int room = control->width();
    if (auto *button = qobject_cast<QPushButton *>(control))
        room -= tk::captionMargins(button);
    else if (qobject_cast<QGroupBox *>(control))
        room -= 2 * (6 + 2) + 2; // the title's inset and padding, the frame's line
    else if (auto *label = qobject_cast<QLabel *>(control))
        room = label->contentsRect().width() - 2 * label->margin();
    else if (auto *check = qobject_cast<QCheckBox *>(control))
        room -= check->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check) +
                check->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
    // Qt stacks siblings in the order of this list, so only those after the control can cover it.
    const QObjectList siblings = control->parentWidget()->children();
    for (qsizetype i = siblings.indexOf(control) + 1; i < siblings.size(); ++i) {
        // Children that are not widgets give null here and are skipped, as are hidden ones and
        // those that do not overlap the control.
        auto *over = qobject_cast<QWidget *>(siblings[i]);
        if (!over || over->isHidden() || !over->geometry().intersects(control->geometry()))
            continue;
        // Example: a control at x 10 that is 100 wide, with another over it from x 80, has at most
        // 70 pixels left. One that starts at or left of the control's own edge does not change the
        // room.
        if (over->x() > control->x())
            room = qMin(room, over->x() - control->x());
    }
    return room;
}

QList<Caption> captionsOf(QWidget *client)
{
    QList<Caption> found;
    // findChildren() also goes into nested widgets, so captions inside group boxes are measured
    // too.
    for (QWidget *w : client->findChildren<QWidget *>()) {
        QString text;
        // The order of these cases matters: a radio button is also a QAbstractButton, so it has to
        // be skipped before the general button case is reached.
        if (auto *label = qobject_cast<QLabel *>(w))
            text = label->text();
        else if (auto *box = qobject_cast<QGroupBox *>(w))
            text = box->title();
        else if (qobject_cast<QRadioButton *>(w))
            continue; // the option buttons' captions are drawn all but hidden by design
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            text = button->text();
        if (text.isEmpty())
            continue;
        // The text is measured as stored, so an ampersand that marks a mnemonic counts towards the
        // width needed.
        found << Caption{text, QFontMetrics(w->font()).horizontalAdvance(text), captionRoom(w)};
    }
    return found;
}

} // namespace

void TestApp::captionsFitTheirControls_data()
{
    // A window is given by name and looked up in the test, because the row's session does not
    // exist while the table is filled.
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("captions"); // how many the window has, so none goes unmeasured
    QTest::newRow("splash") << "Form2" << 4;
    QTest::newRow("editor") << "Form1" << 1;
    QTest::newRow("Link Wizard") << "Form3" << 7;
    QTest::newRow("HTML Wizard") << "Form4" << 13;
    QTest::newRow("Body And Title") << "Form5" << 9;
    QTest::newRow("preview") << "Forming" << 1;
}

void TestApp::captionsFitTheirControls()
{
    QFETCH(QString, window);
    QFETCH(int, captions);
    // Only the form named by the row is shown; the others are just looked up.
    const QHash<QString, tk::Form *> forms{{"Form1", &form1()}, {"Form2", &form2()}, {"Form3", &form3()},
                                           {"Form4", &form4()}, {"Form5", &form5()}, {"Forming", &forming()}};
    tk::Form *form = forms.value(window);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form->window()));
    const QList<Caption> found = captionsOf(form->window()->client());
    // Catches a caption that was added, removed or emptied: without it a window in which nothing
    // was found would pass the loop below.
    QCOMPARE(found.size(), captions);
    for (const Caption &c : found) {
        QVERIFY2(c.advance <= c.room,
                 qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3").arg(c.name).arg(c.advance).arg(c.room)));
    }
    // Every caption in the window's font: none shrunk where it fits.
    for (auto *button : form->window()->client()->findChildren<QPushButton *>())
        QCOMPARE(button->font(), tk::dialogFont());
}

#include "tst_app.moc"
