// The preview file kept in step with the editor, and the preview window.
#include "testsupport.h"

#include "preview/pageurl.h"
#include "preview/previewfile.h"
#include "preview/previewwriter.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Put into the preview file by markPreview. If it is still there after an action, that action
// wrote nothing, since a write would have replaced it with the editor's text and a line end.
const QByteArray Sentinel = "<untouched>";

// The path is asked for on each call and not kept, because some tests move XDG_CACHE_HOME between
// two readings.
QByteArray preview() { return readFile(previewfile::path()); }
void markPreview() { writeFile(previewfile::path(), Sentinel); }

// Counts visible windows only, since a report that was closed may still exist as an object.
int failureReports()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("PreviewWriteFailed") && w->isVisible())
            ++n;
    return n;
}

// Fetched anew at each use: unloading the preview destroys its view, and the next preview has
// another one. The result is null if the control is not a web view.
QWebEngineView *view()
{
    return qobject_cast<QWebEngineView *>(forming().WebBrowser1);
}

QString pageText(QWebEngineView *view)
{
    // Shared, so a late answer after a time-out writes nowhere it should not.
    auto text = std::make_shared<std::optional<QString>>();
    // The engine answers later, through the event loop that qWaitFor runs. Without an answer in
    // ten seconds the caller gets a text that no expected value equals, so its comparison fails
    // and the test does not hang.
    view->page()->toPlainText([text](const QString &t) { *text = t; });
    if (!QTest::qWaitFor([text] { return text->has_value(); }, 10000))
        return QStringLiteral("<no answer from the page>");
    return **text;
}

// A web server on the loopback interface that answers every request with one page and
// records the paths asked for.
class LocalWebServer : public QTcpServer
{
public:
    explicit LocalWebServer(QByteArray page) : m_page(std::move(page))
    {
        // No port is given, so the system picks a free one, and test runs side by side don't
        // collide. serverPort() tells which, so address() makes sense only once this has
        // succeeded; the tests check isListening() first.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may find several connections waiting, so all are taken. The sockets are
            // children of the server and go with it.
            while (QTcpSocket *socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
    }
    QString address(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
    // Kept in order of arrival with repeats, so that a test can count how often a path was asked
    // for.
    QStringList requested;

private:
    void answer(QTcpSocket *socket)
    {
        const QByteArray request = socket->readAll();
        // The first line of a request reads "GET /typed.html HTTP/1.1", so the second word is the
        // path. A line with fewer than two words gets no answer and is not recorded.
        const QList<QByteArray> words = request.left(request.indexOf('\r')).split(' ');
        if (words.size() < 2)
            return;
        requested << QString::fromLatin1(words[1]);
        // The stated length tells the browser where the page ends, and "Connection: close" makes
        // it use a new connection for its next request, so a socket has one request to answer.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(m_page.size()) + "\r\n\r\n" + m_page);
        // Closes after the bytes still waiting have been sent, so the page is not cut short.
        socket->disconnectFromHost();
    }
    QByteArray m_page;
};

// A script run in the page, its answer as text.
QString evaluate(QWebEngineView *view, const QString &script)
{
    auto answer = std::make_shared<std::optional<QString>>();
    // Whatever the script yields is turned into text: a number 7 becomes "7", while undefined
    // becomes an empty string. A test may therefore poll for a value the page has not set yet.
    view->page()->runJavaScript(script, [answer](const QVariant &v) { *answer = v.toString(); });
    if (!QTest::qWaitFor([answer] { return answer->has_value(); }, 10000))
        return QStringLiteral("<no answer from the page>");
    return **answer;
}

// What a page's dialog showed the user.
struct PageDialogSeen
{
    QString message;
    // True when the dialog has the check box that ends the page's dialogs.
    bool offersStop = false;
    Qt::WindowModality modality = Qt::NonModal;
    // The top-level window around the dialog's parent, or null without a parent. The tests just
    // compare the pointer, for the window may be gone by then.
    QWidget *owner = nullptr;
};

// Answers the next page dialog with act, from inside its wait, and records it.
void onPageDialog(QList<PageDialogSeen> *seen, std::function<void(QDialog *)> act)
{
    // Must be called before the action that brings up the dialog. Repeated calls line up one
    // answer each, in order. Both seen and whatever act refers to must live until the dialog has
    // come.
    modals().then([seen, act](QWidget *w) {
        auto *dialog = qobject_cast<QDialog *>(w);
        // A failed check leaves only this lambda: the test is marked as failed, nothing is added
        // to seen and act is not called.
        QVERIFY2(dialog && dialog->objectName() == QLatin1String("PageDialog"), "expected a page dialog");
        PageDialogSeen what;
        if (auto *message = dialog->findChild<QLabel *>(QStringLiteral("message")))
            what.message = message->text();
        what.offersStop = dialog->findChild<QCheckBox *>(QStringLiteral("stopDialogs")) != nullptr;
        what.modality = dialog->windowModality();
        what.owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        // Recorded before act runs, because act may close the dialog, and because an act may read
        // the entry itself through seen.last().
        seen->append(what);
        act(dialog);
    });
}

// Compares captions without the '&' that marks a shortcut letter, so "&Leave" is found as "Leave".
// The text is a copy, so the button keeps its mark. Returns null when no button fits.
QPushButton *dialogButton(QDialog *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text().remove(QLatin1Char('&')) == text)
            return b;
    return nullptr;
}

// The user's answer to a page dialog: "OK", "Cancel", "Leave", "Stay" press that button,
// "Esc" presses Escape, "type:TEXT" types TEXT over the proposed answer and presses Enter.
void answerAs(QDialog *dialog, const QString &how)
{
    if (how == QLatin1String("Esc")) {
        pressKey(dialog, Qt::Key_Escape);
    } else if (how.startsWith(QLatin1String("type:"))) {
        // Drops the five characters of "type:", so "type:second" types "second". The proposed
        // answer is replaced only as long as the dialog opens with it selected.
        typeText(dialog, how.mid(5));
        pressKey(dialog, Qt::Key_Return);
    } else if (QPushButton *button = dialogButton(dialog, how)) {
        clickOn(button);
    } else {
        QFAIL(qPrintable(QStringLiteral("no button ") + how));
    }
}

QList<QWidget *> visiblePageDialogs()
{
    QList<QWidget *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("PageDialog") && w->isVisible())
            found << w;
    return found;
}

// Clicks into the page until done: a click that comes before the page takes input is lost.
bool clickPageUntil(QWebEngineView *view, const std::function<bool()> &done)
{
    // Up to ten clicks, with up to a second of waiting after each. The page may receive more than
    // one of them, and done is called many times, so both must bear repetition. done may run the
    // event loop itself, as evaluate does.
    for (int attempt = 0; attempt < 10; ++attempt) {
        clickOn(view);
        if (QTest::qWaitFor(done, 1000))
            return true;
    }
    return false;
}

// A small picture, as a page's image.
void writePicture(const QString &path, QSize size)
{
    // The test that uses this reads the picture's width back from the page, so the size matters
    // and the colour does not.
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(path, "PNG"));
}

} // namespace

class TestPreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_session = std::make_unique<Session>();
        m_cache = qgetenv("XDG_CACHE_HOME");
        QFile::remove(previewfile::path());
        QVERIFY(openEditor());
    }
    void cleanup()
    {
        previewfile::setSpareCloser(nullptr);
        m_session.reset();
        qputenv("XDG_CACHE_HOME", m_cache);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("PreviewWriteFailed"))
                w->close();
    }

    void noFileModeWritesAfterEachChange();
    void emptiedEditorLeavesCrLf();
    void hasFileModeWritesTextBeforeEachKeystroke();
    void characterKeysWriteTheTextBeforeThem_data();
    void characterKeysWriteTheTextBeforeThem();
    void keysWithoutCharacterWriteNothing_data();
    void keysWithoutCharacterWriteNothing();
    void copyWritesOnlyInHasFileMode();
    void plantedLinkIsReplacedNotFollowed();
    void writesOfWhatChangedKeepTheFileWhole_data();
    void writesOfWhatChangedKeepTheFileWhole();
    void keyAtTheEndWritesOnlyWhatChanged();
    void firstKeyAfterOpenWritesOnlyWhatChanged();
    void spareLeftBehindIsBroughtUpWhileIdle();
    void spareWhoseCloseFailsIsDropped();
    void keyIsDrawnBeforeThePreviewWrite_data();
    void keyIsDrawnBeforeThePreviewWrite();
    void textAroundTheEditGapIsWrittenInOrder_data();
    void textAroundTheEditGapIsWrittenInOrder();
    void previewFileInUseKeepsItsContent_data();
    void previewFileInUseKeepsItsContent();
    void earlierRunsReadablePreviewBecomesPrivate();
    void unwritableFolderIsReportedOnce();
    void fullDiskKeepsTheLastPreview();
    void leftoversAreRemoved_data();
    void leftoversAreRemoved();
    void ownSpareIsHeldAndReused();
    void keptDescriptorsStayOutOfStartedPrograms();
    void previewShowsTheDocument();
    void previewAfterOpenShowsTheFile();
    void previewReadsThePageInItsEncoding_data();
    void previewReadsThePageInItsEncoding();
    void addressBoxNavigates_data();
    void addressBoxNavigates();
    void localPageLoadsRemoteResources();
    void cacheFolderIsPrivate();
    void secondPreviewChangesNothingAndBackReloads();
    void unusableAddressIsIgnored();
    void alertLoopLeavesTheEditorFree();
    void stopOfferEndsThePagesDialogsUntilReload();
    void pageDialogAnswersReachThePage_data();
    void pageDialogAnswersReachThePage();
    void leavePageQuestion_data();
    void leavePageQuestion();
    void previewGoneWhileDialogWaits_data();
    void previewGoneWhileDialogWaits();
    void newWindowsOpenInTheSameView_data();
    void newWindowsOpenInTheSameView();
    void downloadIsRefusedWithANote();
    void pageFileChooserLeavesTheEditorFree();
    void documentFolderAnswersRelativeRequests_data();
    void documentFolderAnswersRelativeRequests();
    void linkFromThePreviewFileFindsTheDocumentsPage();

private:
    void openFile(const QString &file)
    {
        // Queued first, because the handler asks for the file and opens it before it returns.
        modals().pickFile(file);
        form1().mnuFileOpen_Click();
    }
    // Waits for a load that finishes after this call. It must follow the action that starts the
    // load without the event loop running long in between, or the signal has passed and the wait
    // runs out after 20 seconds. A load that ended in an error counts too, since the signal's
    // argument is not looked at.
    bool waitLoaded()
    {
        QSignalSpy loaded(view(), &QWebEngineView::loadFinished);
        return loaded.wait(20000);
    }
    // Made anew for each test and ended in cleanup, so no test sees another's editor or queued
    // answers.
    std::unique_ptr<Session> m_session;
    QByteArray m_cache;
    // Shared by all tests of the run, so files of earlier tests and rows are still in it. A test
    // that needs a name to be free must remove it first.
    QTemporaryDir m_dir;
};

void TestPreview::noFileModeWritesAfterEachChange()
{
    Form1 &f = form1();
    QVERIFY(!QFile::exists(previewfile::path())); // nothing written at start-up
    typeIntoEditor(QStringLiteral("ab"));
    QCOMPARE(preview(), QByteArray("ab\r\n"));
    // Neither the group nor others may read the preview: masked with these two rights, the file's
    // permissions must come out empty.
    QCOMPARE(QFile::permissions(previewfile::path()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
    // Typed text through keystroke insertion writes once per character, each with it.
    QByteArray written;
    QObject listener;
    // Reads the file at every Change and ends each reading with '|'. "ab<" and then "ab<H" shows
    // one write per inserted character; a single write for the whole snippet would show all of it
    // at once.
    connect(f.txtNotepad, &NotepadBox::Change, &listener, [&] { written += preview() + '|'; });
    f.mnuHeading1_Click();
    QVERIFY(waitForKeys());
    QVERIFY(written.startsWith("ab<\r\n|ab<H\r\n|"));
    // The last line end is added by the preview write and is not in the editor: the text
    // "ab<H1>\r\n</H1>" becomes "ab<H1>\r\n</H1>\r\n".
    QCOMPARE(preview(), QByteArray("ab<H1>\r\n</H1>\r\n"));
    QCOMPARE(f.caption(), Form1::DefaultTitle);
}

void TestPreview::emptiedEditorLeavesCrLf()
{
    typeIntoEditor(QStringLiteral("thrown away"));
    // Answers the question about saving, which New asks because the text was changed. The emptied
    // editor is then written like any other text: nothing, followed by the line end.
    modals().answer(QMessageBox::No);
    form1().mnuFileNew_Click();
    QCOMPARE(preview(), QByteArray("\r\n"));
}

namespace {

// Bytes this process has handed to write calls so far.
qint64 bytesWritten()
{
    // Linux counts here what the whole process has passed to write calls, whether or not it has
    // reached the disk. The difference between two readings thus bounds the size of the preview
    // writes made in between. Without such a line the result is -1, which callers must check
    // before they subtract.
    for (const QByteArray &line : readFile(QStringLiteral("/proc/self/io")).split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// The hidden file the next preview write goes into, where the program keeps one.
QString spareFile()
{
    const QDir folder = QFileInfo(previewfile::path()).dir();
    const QStringList spares =
        folder.entryList({QStringLiteral(".tolvekBrowser.html.*")}, QDir::Files | QDir::Hidden);
    // Callers expect exactly one spare. None or several gives an empty string, so a test can't
    // pick the wrong file by chance.
    return spares.size() == 1 ? folder.filePath(spares.first()) : QString();
}

// A page of about 5 MB opened over a marked preview file, once the program has put it
// into the file the next write goes into; empty if it never did.
QByteArray openPreparedPage(const QTemporaryDir &dir)
{
    const QByteArray page = QByteArray("<p>line of the page</p>\r\n").repeated(200000);
    const QString file = dir.filePath(QStringLiteral("page.htm"));
    writeFile(file, page);
    markPreview();
    modals().pickFile(file);
    form1().mnuFileOpen_Click();
    const bool prepared =
        QTest::qWaitFor([&] { return !spareFile().isEmpty() && QFileInfo(spareFile()).size() >= page.size(); });
    return prepared ? page : QByteArray();
}

int g_failedCloses = 0;

// A close as a network file system fails it when the server refused the writes: what was
// written is not there (zeros here), while size and time look as the writer left them.
int closeLosingWrites(int fd)
{
    struct stat st {};
    ::fstat(fd, &st);
    const QByteArray zeros(st.st_size, '\0');
    (void)::pwrite(fd, zeros.constData(), size_t(zeros.size()), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
    ::close(fd);
    ++g_failedCloses;
    errno = EIO;
    return -1;
}

} // namespace

void TestPreview::writesOfWhatChangedKeepTheFileWhole_data()
{
    QTest::addColumn<bool>("hasFile"); // opened from a file: each key writes the text before it
    QTest::addColumn<QString>("edits");
    for (const bool hasFile : {false, true}) {
        const char *mode = hasFile ? "has file" : "no file";
        for (const char *edits : {"end", "start", "middle", "backspace", "paste", "undo", "other preview",
                                  "preview written", "spare written", "new text"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(edits), QLatin1String(mode))))
                << hasFile << QString::fromLatin1(edits);
    }
}

// Each write rewrites only the part of a file from the first byte that differs from the
// text; whatever was edited, wherever, and whatever else wrote the files, the preview
// file holds exactly the text it must.
void TestPreview::writesOfWhatChangedKeepTheFileWhole()
{
    QFETCH(bool, hasFile);
    QFETCH(QString, edits);
    Form1 &f = form1();
    const QByteArray page = QByteArray("<p>line of the page</p>\r\n").repeated(2000);
    if (hasFile) {
        const QString file = m_dir.filePath(QStringLiteral("page.htm"));
        writeFile(file, page);
        openFile(file);
    } else {
        typeIntoEditor(QStringLiteral("x"));
        f.txtNotepad->setBytes(page);
    }
    // What the file must hold: the text after each change, or before each key of one
    // opened from a file.
    QByteArray expected;
    QObject probe;
    if (hasFile)
        connect(f.txtNotepad, &NotepadBox::KeyPress, &probe, [&](int &) { expected = editorBytes() + "\r\n"; });
    else
        connect(f.txtNotepad, &NotepadBox::Change, &probe, [&] { expected = editorBytes() + "\r\n"; });
    QWidget *window = f.window();
    auto goTo = [&](qint64 at) { f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(at)); };
    auto check = [&](const char *after) {
        QVERIFY2(!expected.isEmpty(), after);
        QVERIFY2(preview() == expected, after);
    };
    // Two keys, so that both files take their turn at being written.
    auto typeTwice = [&](const char *after) {
        typeText(window, QStringLiteral("a"));
        check(after);
        typeText(window, QStringLiteral("b"));
        check(after);
    };
    goTo(page.size());
    typeTwice("the first keys");
    if (edits == QLatin1String("end")) {
        goTo(f.txtNotepad->byteLength());
        typeTwice("keys at the end");
    } else if (edits == QLatin1String("start")) {
        goTo(0);
        typeTwice("keys at the start");
        goTo(f.txtNotepad->byteLength());
        typeTwice("keys at the end after the start");
    } else if (edits == QLatin1String("middle")) {
        goTo(page.size() / 2);
        typeTwice("keys in the middle");
        goTo(page.size() / 3);
        typeTwice("keys further up");
    } else if (edits == QLatin1String("backspace")) {
        goTo(page.size() / 2);
        pressKey(window, Qt::Key_Backspace);
        pressKey(window, Qt::Key_Delete);
        typeTwice("keys after Backspace and Delete");
    } else if (edits == QLatin1String("paste")) {
        QApplication::clipboard()->setText(QStringLiteral("pasted"));
        f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_SETSEL, 100UL, 5000L);
        pressKey(window, Qt::Key_V, Qt::ControlModifier);
        check("Ctrl+V over a selection");
        goTo(f.txtNotepad->byteLength());
        typeTwice("keys after the paste");
    } else if (edits == QLatin1String("undo")) {
        goTo(10);
        typeTwice("keys near the start");
        pressKey(window, Qt::Key_Z, Qt::ControlModifier);
        pressKey(window, Qt::Key_Z, Qt::ControlModifier);
        check("Undo");
        goTo(f.txtNotepad->byteLength());
        typeTwice("keys after Undo");
    } else if (edits == QLatin1String("other preview")) {
        // Another instance sharing the cache folder puts its own preview in place.
        const QString other = previewfile::path() + QStringLiteral(".other");
        writeFile(other, QByteArray(page.size() * 2, 'o'));
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(previewfile::path()).constData()) == 0);
        typeTwice("keys after another preview was put in place");
        typeTwice("keys after that");
    } else if (edits == QLatin1String("preview written")) {
        // Another program writes into the preview file itself, in place: the same file,
        // which the next write swaps out and the one after writes into.
        QFile file(previewfile::path());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.write("XXXX") == 4);
        file.close();
        typeTwice("keys after the preview file was written by another program");
        typeTwice("keys after that");
    } else if (edits == QLatin1String("spare written")) {
        // Another program writes into the hidden file the next write goes into.
        const QString spare = spareFile();
        QVERIFY(!spare.isEmpty());
        QFile file(spare);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.write("XXXX") == 4);
        file.close();
        typeTwice("keys after the spare was written by another program");
    } else if (edits == QLatin1String("new text")) {
        f.txtNotepad->setBytes(page.left(page.size() / 2) + "changed half");
        goTo(f.txtNotepad->byteLength());
        typeTwice("keys after the text was replaced");
    }
}

void TestPreview::keyAtTheEndWritesOnlyWhatChanged()
{
    typeIntoEditor(QStringLiteral("x"));
    const QByteArray page = QByteArray("<p>line of the page</p>\r\n").repeated(40000); // about 1 MB
    form1().txtNotepad->setBytes(page);
    form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    // The program writes to two files in turn. Each of these two keys brings the whole page into
    // one of them, which makes the next write comparable with a nearly identical text.
    typeIntoEditor(QStringLiteral("ab")); // both files hold the page now
    const qint64 before = bytesWritten();
    QVERIFY(before >= 0);
    typeIntoEditor(QStringLiteral("c"));
    const qint64 written = bytesWritten() - before;
    QCOMPARE(preview(), page + "abc\r\n");
    // The page has 1000000 bytes and the key adds one, so a limit of 4096 leaves room for the
    // process's other writes and still rules out writing the page again.
    QVERIFY2(written < 4096, qPrintable(QString::number(written)));
}

// While idle after an Open, the opened text goes into the file the first key's write
// will use; the preview file itself stays as it was until that key.
void TestPreview::firstKeyAfterOpenWritesOnlyWhatChanged()
{
    const QByteArray page = openPreparedPage(m_dir);
    QVERIFY(!page.isEmpty());
    QCOMPARE(preview(), Sentinel);
    // At the start, where a write from the key's place on would be the whole page.
    const qint64 before = bytesWritten();
    typeLetterAlone(form1().window(), 'a');
    const qint64 written = bytesWritten() - before;
    QCOMPARE(preview(), page + "\r\n");
    QVERIFY2(written < 4096, qPrintable(QString::number(written)));
    typeIntoEditor(QStringLiteral("b"));
    QCOMPARE(preview(), "a" + page + "\r\n");
    typeIntoEditor(QStringLiteral("c"));
    QCOMPARE(preview(), "ab" + page + "\r\n");
}

// The file that is filled while the program is idle counts only once its close has
// succeeded: one whose close fails is dropped, and the next key writes the page whole.
void TestPreview::spareWhoseCloseFailsIsDropped()
{
    Form1 &f = form1();
    g_failedCloses = 0;
    previewfile::setSpareCloser(&closeLosingWrites);
    const QByteArray page = QByteArray("<p>line of the page</p>\r\n").repeated(200000);
    const QString file = m_dir.filePath(QStringLiteral("page.htm"));
    writeFile(file, page);
    markPreview();
    modals().pickFile(file);
    f.mnuFileOpen_Click();
    QTRY_VERIFY(g_failedCloses > 0);
    QCOMPARE(spareFile(), QString());
    pressKey(f.window(), Qt::Key_End, Qt::ControlModifier);
    typeLetterAlone(f.window(), 'a');
    QCOMPARE(preview(), page + "\r\n");
    typeLetterAlone(f.window(), 'b');
    QCOMPARE(preview(), page + "a\r\n");
}

// The first key far into a large page swaps the prepared file in and leaves the old
// preview file, holding nothing of the page, as the one the next write goes into; it is
// brought up to the text while the program is idle, so the next key there writes little.
void TestPreview::spareLeftBehindIsBroughtUpWhileIdle()
{
    Form1 &f = form1();
    const QByteArray page = openPreparedPage(m_dir);
    QVERIFY(!page.isEmpty());
    pressKey(f.window(), Qt::Key_End, Qt::ControlModifier);
    typeLetterAlone(f.window(), 'a');
    QCOMPARE(preview(), page + "\r\n");
    QCOMPARE(readFile(spareFile()), Sentinel);
    QTRY_VERIFY(readFile(spareFile()).startsWith(page + "a"));
    const qint64 before = bytesWritten();
    typeLetterAlone(f.window(), 'b');
    const qint64 written = bytesWritten() - before;
    QVERIFY2(written < 4096, qPrintable(QString::number(written)));
    QCOMPARE(preview(), page + "a\r\n");
    typeIntoEditor(QStringLiteral("c"));
    QCOMPARE(preview(), page + "ab\r\n");
}

void TestPreview::keyIsDrawnBeforeThePreviewWrite_data()
{
    QTest::addColumn<bool>("hasFile");
    QTest::newRow("no file") << false;
    QTest::newRow("has file") << true;
}

// A key from the keyboard is on screen before its preview write, which still comes before
// the next key: the box is painted with the key while the file holds the text before it.
void TestPreview::keyIsDrawnBeforeThePreviewWrite()
{
    QFETCH(bool, hasFile);
    Form1 &f = form1();
    const QByteArray page = "<p>page</p>";
    if (hasFile) {
        const QString file = m_dir.filePath(QStringLiteral("page.htm"));
        writeFile(file, page);
        openFile(file);
        // The caret starts at the beginning after an Open. The test looks for a text ending in
        // "ab", so the keys must go to the end.
        f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
        typeIntoEditor(QStringLiteral("a"));
    } else {
        typeIntoEditor(QString::fromLatin1(page + "a"));
    }
    // A box that is not visible gets no paint event. Paints still pending are worked off next, so
    // that the first one recorded belongs to the key under test.
    QTRY_VERIFY(!f.txtNotepad->viewport()->visibleRegion().isEmpty());
    QCoreApplication::processEvents();
    // What the file held when the box was first painted with the key.
    std::optional<QByteArray> atPaint;
    struct PaintProbe : QObject
    {
        std::function<void()> onPaint;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                onPaint();
            // False lets the event go on to the box, which is still painted as usual.
            return false;
        }
    } probe;
    probe.onPaint = [&] {
        // Keeps the first paint at which the text has the new key and ignores later ones, by which
        // time the write may have been made.
        if (!atPaint && editorBytes().endsWith("ab"))
            atPaint = preview();
    };
    f.txtNotepad->viewport()->installEventFilter(&probe);
    typeIntoEditor(QStringLiteral("b"));
    // The probe is a local object and its callback refers to locals, so it is taken off before the
    // checks can leave the function.
    f.txtNotepad->viewport()->removeEventFilter(&probe);
    QVERIFY(atPaint.has_value());
    const QByteArray before = page + "a\r\n";
    const QByteArray after = page + "ab\r\n";
    // Without a file the write holds the key, with one the text before it.
    QCOMPARE(*atPaint, hasFile ? page + "\r\n" : before);
    // For the key "b" without a file: "<p>page</p>a" at the paint and "<p>page</p>ab" afterwards.
    // With one, each is a key behind: "<p>page</p>" and then "<p>page</p>a".
    QCOMPARE(preview(), hasFile ? before : after);
}

void TestPreview::hasFileModeWritesTextBeforeEachKeystroke()
{
    Form1 &f = form1();
    const QString file = m_dir.filePath(QStringLiteral("doc.htm"));
    writeFile(file, "doc");
    markPreview();
    openFile(file);
    QCOMPARE(preview(), Sentinel); // Open's own filling writes nothing
    QCOMPARE(f.caption(), file);
    // Save As is off while the text is what the file holds. The first key turns it on and sets the
    // caption back to the default title, as checked below.
    QVERIFY(!f.mnuFileSaveAs->isEnabled());

    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    typeIntoEditor(QStringLiteral("a"));
    // The "a" is in the editor but not yet in the file, which gets it with the "b".
    QCOMPARE(preview(), QByteArray("doc\r\n"));
    QCOMPARE(f.caption(), Form1::DefaultTitle);
    QVERIFY(f.mnuFileSaveAs->isEnabled());
    typeIntoEditor(QStringLiteral("b"));
    QCOMPARE(preview(), QByteArray("doca\r\n"));

    // Typed snippets write once per keystroke, each without that keystroke.
    f.mnuInsertHTML_Click();
    QVERIFY(waitForKeys());
    // The snippet's last keystroke is the closing '>', and the write made for it holds the text
    // without it, so the file ends in "</HTML".
    QCOMPARE(preview(), QByteArray("docab<HTML>\r\n<HEAD>\r\n<TITLE></TITLE>\r\n</HEAD>\r\n<BODY></BODY>\r\n</HTML") +
                            "\r\n");
    // The program's own replacement of the text writes nothing either.
    markPreview();
    modals().answer(QMessageBox::No);
    f.mnuFileNew_Click();
    QCOMPARE(preview(), Sentinel);
}

void TestPreview::characterKeysWriteTheTextBeforeThem_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("landed"); // what the key puts in at the end of the text
    QTest::newRow("letter") << int(Qt::Key_A) << QByteArray("a");
    QTest::newRow("Tab") << int(Qt::Key_Tab) << QByteArray("\t");
    QTest::newRow("Enter") << int(Qt::Key_Return) << QByteArray("\r\n");
    QTest::newRow("Space") << int(Qt::Key_Space) << QByteArray(" ");
}

void TestPreview::characterKeysWriteTheTextBeforeThem()
{
    QFETCH(int, key);
    QFETCH(QByteArray, landed);
    Form1 &f = form1();
    const QString file = m_dir.filePath(QStringLiteral("a.htm"));
    writeFile(file, "<p>page</p>");
    openFile(file);
    markPreview();
    clickOn(f.txtNotepad, Qt::LeftButton, QPoint(f.txtNotepad->viewport()->width() - 4, 4));
    QCOMPARE(f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), 11L);
    QCOMPARE(f.caption(), file);
    QVERIFY(!f.mnuFileSaveAs->isEnabled());
    pressKey(f.window(), Qt::Key(key));
    QCOMPARE(editorBytes(), "<p>page</p>" + landed);
    QCOMPARE(preview(), QByteArray("<p>page</p>\r\n"));
    QCOMPARE(f.caption(), Form1::DefaultTitle);
    QVERIFY(f.mnuFileSaveAs->isEnabled());
    // The next key catches the file up with this one.
    pressKey(f.window(), Qt::Key_B);
    QCOMPARE(preview(), "<p>page</p>" + landed + "\r\n");
}

void TestPreview::keysWithoutCharacterWriteNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Delete") << int(Qt::Key_Delete);
    QTest::newRow("Left") << int(Qt::Key_Left);
    QTest::newRow("Up") << int(Qt::Key_Up);
    QTest::newRow("End") << int(Qt::Key_End);
}

void TestPreview::keysWithoutCharacterWriteNothing()
{
    QFETCH(int, key);
    const QString file = m_dir.filePath(QStringLiteral("keys.htm"));
    writeFile(file, "some text");
    openFile(file);
    markPreview();
    // None of these keys stands for a character. Delete does change the text, yet in this mode the
    // character is what triggers the write, so the file and the caption both stay as they were.
    pressKey(form1().txtNotepad, Qt::Key(key));
    QCOMPARE(preview(), Sentinel);
    QCOMPARE(form1().caption(), file);
}

void TestPreview::copyWritesOnlyInHasFileMode()
{
    Form1 &f = form1();
    typeIntoEditor(QStringLiteral("text"));
    f.txtNotepad->selectEverything();
    markPreview();
    f.mnuEditCopy_Click();
    QVERIFY(waitForKeys());
    QCOMPARE(preview(), Sentinel); // no change of the text, no write

    f.intHasFile = 1;
    f.document.setTitle(QStringLiteral("/some/file.htm"));
    f.mnuEditCopy_Click();
    QVERIFY(waitForKeys());
    QCOMPARE(preview(), QByteArray("text\r\n"));
    QCOMPARE(f.caption(), Form1::DefaultTitle);
}

void TestPreview::plantedLinkIsReplacedNotFollowed()
{
    const QString victim = m_dir.filePath(QStringLiteral("victim.txt"));
    writeFile(victim, "victim");
    // The folder need not exist at this point, since nothing has been written in this session, and
    // a link can't be made in a missing one.
    QDir().mkpath(QFileInfo(previewfile::path()).absolutePath());
    QVERIFY(QFile::link(victim, previewfile::path()));
    typeIntoEditor(QStringLiteral("x"));
    QCOMPARE(readFile(victim), QByteArray("victim"));
    // The write has to put a new file under the name. Opening the name for writing would have
    // followed the link and changed the victim.
    QVERIFY(!QFileInfo(previewfile::path()).isSymLink());
    QCOMPARE(preview(), QByteArray("x\r\n"));
}

void TestPreview::textAroundTheEditGapIsWrittenInOrder_data()
{
    QTest::addColumn<int>("hasFile");
    QTest::newRow("no file: text after each change") << 0;
    QTest::newRow("has file: text before each keystroke") << 1;
}

void TestPreview::textAroundTheEditGapIsWrittenInOrder()
{
    QFETCH(int, hasFile);
    Form1 &f = form1();
    QByteArray text;
    // The é takes two bytes, so byte and character counts differ, and a mix-up of the two would
    // show in the result.
    for (int i = 0; i < 3000; ++i)
        text += "<P>line " + QByteArray::number(i) + " caf\xc3\xa9</P>\r\n";
    f.txtNotepad->setBytes(text);
    // Set after the text is in place, so the filling itself still runs in the mode without a file.
    f.intHasFile = qint16(hasFile);
    QWindow *window = f.window()->windowHandle();
    QTest::keyClick(window, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_X);
    // The editor's buffer now has its gap right after the x, inside the text.
    QCOMPARE(f.txtNotepad->pieces().firstLength, qint64(1));
    QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Y);
    QTest::keyClick(window, Qt::Key_Z);
    // With the mode for files, the write for "z" holds the text before it, so it ends in "y";
    // otherwise it ends in "yz".
    const QByteArray expected = hasFile ? "x" + text + "y" : "x" + text + "yz";
    QCOMPARE(preview(), expected + "\r\n");
    // From the end back into the middle: the gap sits at the end, the edit before it.
    QByteArray full = "x" + text + "yz";
    // Searched for in the bytes and not counted out, because the line numbers have one to four
    // digits and the lines differ in length.
    const qsizetype middle = full.indexOf("<P>line 1500 ");
    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(middle));
    QTest::keyClick(window, Qt::Key_M);
    QTest::keyClick(window, Qt::Key_N);
    // Here too the last key is missing in the mode for files. The "z" from before is in both,
    // because later keys have brought it into the file.
    full.insert(middle, hasFile ? "m" : "mn");
    QCOMPARE(preview(), full + "\r\n");
    QCOMPARE(f.txtNotepad->pieces().firstLength + f.txtNotepad->pieces().secondLength, f.txtNotepad->byteLength());
}

void TestPreview::previewFileInUseKeepsItsContent_data()
{
    QTest::addColumn<bool>("secondName");
    QTest::newRow("held open by a reader") << false;
    QTest::newRow("linked under a second name") << true;
}

void TestPreview::previewFileInUseKeepsItsContent()
{
    // A file that was the preview stays as it was for whoever still has it, as a file
    // replaced by rename would: later writes never overwrite it.
    QFETCH(bool, secondName);
    typeIntoEditor(QStringLiteral("a longer first text"));
    QFile reader(previewfile::path());
    const QString link = m_dir.filePath(QStringLiteral("second-name.html"));
    // The folder is shared by all tests, and a link can't be made under a name that is taken.
    QFile::remove(link);
    if (secondName)
        QVERIFY(::link(QFile::encodeName(previewfile::path()).constData(), QFile::encodeName(link).constData()) == 0);
    else
        QVERIFY(reader.open(QIODevice::ReadOnly));
    // Five keys make several writes, so a program that swaps between two files would come back to
    // the old one if it did not see that it is still in use.
    typeIntoEditor(QStringLiteral("bcdef"));
    QCOMPARE(preview(), QByteArray("a longer first textbcdef\r\n"));
    if (secondName)
        QCOMPARE(readFile(link), QByteArray("a longer first text\r\n"));
    else
        QCOMPARE(reader.readAll(), QByteArray("a longer first text\r\n"));
    // Shorter text after longer: no tail of an earlier, longer file is left behind.
    form1().txtNotepad->setBytes("ab");
    QCOMPARE(preview(), QByteArray("ab\r\n"));
    typeIntoEditor(QStringLiteral("c"));
    QCOMPARE(preview(), QByteArray("cab\r\n"));
}

void TestPreview::earlierRunsReadablePreviewBecomesPrivate()
{
    // A preview file that others may read, left by an earlier run, is swapped out at the
    // first write and reused by a later one; it is never the preview while readable.
    markPreview();
    QVERIFY(QFile::setPermissions(previewfile::path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                                           QFile::ReadGroup));
    const auto others = QFileDevice::ReadOther | QFileDevice::ReadGroup;
    // Three keys, since the readable file is swapped out by the first write and could come back
    // with the second or third. The check after each key catches it at either.
    for (const QString &key : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        typeIntoEditor(key);
        QCOMPARE(QFile::permissions(previewfile::path()) & others, QFileDevice::Permissions());
    }
    QCOMPARE(preview(), QByteArray("abc\r\n"));
}

void TestPreview::leftoversAreRemoved_data()
{
    // The first row is the one that gets removed: a plain file of this user, with six letters or
    // digits after the dot, that nobody holds locked. The others differ from it in one point each
    // and must all stay.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // file, link or folder
    QTest::addColumn<bool>("held");    // locked as a running instance holds its spare
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("removed");
    QTest::newRow("spare of a run that died") << ".tolvekBrowser.html.aB3xYz" << "file" << false << false << true;
    QTest::newRow("spare of a running instance") << ".tolvekBrowser.html.aB3xYz" << "file" << true << false << false;
    QTest::newRow("another user's") << ".tolvekBrowser.html.aB3xYz" << "file" << false << true << false;
    QTest::newRow("a link of that name") << ".tolvekBrowser.html.aB3xYz" << "link" << false << false << false;
    QTest::newRow("a folder of that name") << ".tolvekBrowser.html.aB3xYz" << "folder" << false << false << false;
    QTest::newRow("five letters") << ".tolvekBrowser.html.aB3xY" << "file" << false << false << false;
    QTest::newRow("seven letters") << ".tolvekBrowser.html.aB3xYzq" << "file" << false << false << false;
    QTest::newRow("not letters") << ".tolvekBrowser.html.aB-x.z" << "file" << false << false << false;
    QTest::newRow("not hidden") << "tolvekBrowser.html.aB3xYz" << "file" << false << false << false;
    QTest::newRow("another program's") << ".tolvekBrowserXhtml.aB3xYz" << "file" << false << false << false;
}

void TestPreview::leftoversAreRemoved()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, held);
    QFETCH(bool, otherOwner);
    QFETCH(bool, removed);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    const QString folder = QFileInfo(previewfile::path()).absolutePath();
    const QString planted = folder + QLatin1Char('/') + name;
    const QByteArray plantedName = QFile::encodeName(planted);
    const QString target = m_dir.filePath(QStringLiteral("target"));
    writeFile(target, "target");
    if (kind == QLatin1String("file"))
        writeFile(planted, "left over");
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(target, planted));
    else
        QVERIFY(QDir().mkpath(planted));
    if (otherOwner)
        QCOMPARE(::lchown(plantedName.constData(), 65534, 65534), 0);
    QFile lock(planted);
    if (held) {
        QVERIFY(lock.open(QIODevice::ReadOnly));
        // Such a lock belongs to the opened file and not to the process, so removeLeftovers meets
        // it as if another instance held it, although it runs in this same process.
        QCOMPARE(::flock(lock.handle(), LOCK_SH), 0);
    }
    previewfile::removeLeftovers();
    struct stat st;
    // Looks at the name itself. A plain stat would follow the planted link and tell about its
    // target.
    const bool there = ::lstat(plantedName.constData(), &st) == 0;
    // Tidied up before the comparison, because a failed one returns at once, and a planted spare
    // left in the folder would disturb later tests that count the spares.
    lock.close();
    QDir(planted).removeRecursively();
    QFile::remove(planted);
    QCOMPARE(!there, removed);
    QCOMPARE(readFile(target), QByteArray("target")); // a link is never followed
}

void TestPreview::ownSpareIsHeldAndReused()
{
    // The spare this run holds survives another instance's start-up clean-up, and is
    // still reused: the preview swaps between the same two files.
    QSet<quint64> files;
    QStringList spares;
    typeIntoEditor(QStringLiteral("a")); // the first preview file: nothing swapped out yet
    for (const QString &key : {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")}) {
        typeIntoEditor(key);
        previewfile::removeLeftovers();
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(previewfile::path()).constData(), &st), 0);
        // The inode number stays with a file when it is renamed. Four keys that swap between two
        // files give two numbers, while a new file for each write could give more.
        files << quint64(st.st_ino);
        spares = QDir(QFileInfo(previewfile::path()).absolutePath())
                     .entryList({QStringLiteral(".tolvekBrowser.html.*")}, QDir::Hidden | QDir::Files);
        // Checked after each clean-up: the spare has survived it, and no further one has been left
        // beside it.
        QCOMPARE(spares.size(), 1);
    }
    QCOMPARE(files.size(), 2);
    QCOMPARE(preview(), QByteArray("abcde\r\n"));
}

void TestPreview::keptDescriptorsStayOutOfStartedPrograms()
{
    // The preview file and its spare stay open from write to write; a program that this
    // one or a library in it starts must not be handed them, or its descriptor would fail
    // the spare's open-file test and hold its lock after this run ends.
    for (const QString &key : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        typeIntoEditor(key);
    int kept = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(name));
        if (!target.contains(QLatin1String("tolvekBrowser.html")))
            continue;
        ++kept;
        const int flags = ::fcntl(name.toInt(), F_GETFD);
        QVERIFY2(flags >= 0 && (flags & FD_CLOEXEC), qPrintable(target));
    }
    QVERIFY(kept > 0);
}

void TestPreview::unwritableFolderIsReportedOnce()
{
    // A plain file where the cache folder should be: nothing can be written below it.
    const QString blocker = m_dir.filePath(QStringLiteral("not-a-folder"));
    // The variable then names a plain file, so making a folder below it fails whatever rights the
    // user has, root included.
    writeFile(blocker, "x");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker));
    typeIntoEditor(QStringLiteral("abc"));
    QCOMPARE(editorBytes(), QByteArray("abc"));
    // Three keys have failed by now, one write each, and they share a single report. The retry
    // gives the window time to come up.
    QTRY_COMPARE(failureReports(), 1);
    // Typing goes on in the editor: the report does not take the focus where the window
    // system honours that (the offscreen platform activates every window it shows).
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("PreviewWriteFailed"))
            QVERIFY(w->testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(form1().window()->focusWidget(), form1().txtNotepad);
    typeIntoEditor(QStringLiteral("def"));
    QCOMPARE(failureReports(), 1);
    QCOMPARE(editorBytes(), QByteArray("abcdef"));

    // Writable again: the next edit catches up.
    qputenv("XDG_CACHE_HOME", m_cache);
    // The failed writes have not been lost: the text is written whole, so this one key brings
    // "abcdef" along.
    typeIntoEditor(QStringLiteral("g"));
    QCOMPARE(preview(), QByteArray("abcdefg\r\n"));

    // Failing again, for another reason, while the report is still up: the one report
    // tells the new reason; none is stacked on it.
    for (int round = 0; round < 3; ++round) {
        const QString folder = m_dir.filePath(QStringLiteral("cache%1").arg(round));
        // A folder under the preview file's own name. A file can't be renamed over a folder, and
        // the system's error for that, EISDIR, is the reason looked for below.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/tolvekBrowser.html")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(folder));
        typeIntoEditor(QStringLiteral("h"));
        // Lets a report that was merely queued come up, so that a second window would be seen by
        // the count.
        QCoreApplication::processEvents();
        QCOMPARE(failureReports(), 1);
        qputenv("XDG_CACHE_HOME", m_cache);
        typeIntoEditor(QStringLiteral("i"));
        QCOMPARE(failureReports(), 1);
    }
    QMessageBox *report = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("PreviewWriteFailed") && w->isVisible())
            report = qobject_cast<QMessageBox *>(w);
    QVERIFY(report);
    // The report must name the latest failure, the folder in the way, and no longer the plain file
    // that blocked the first writes. strerror gives the text in the same language the program
    // sees.
    QVERIFY2(report->text().contains(QString::fromLocal8Bit(std::strerror(EISDIR))), qPrintable(report->text()));
}

// A cache folder on a disk that fills up: the preview file keeps the last text that
// fitted, the failure is reported, nothing half-written is left, and a text that fits
// again is written whole.
void TestPreview::fullDiskKeepsTheLastPreview()
{
    const QString folder = m_dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(folder));
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: ") +
                         QString::fromLocal8Bit(std::strerror(errno))));
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder));
    auto ownFiles = [&] {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.removeAll(QStringLiteral("tolvekBrowser.html"));
        return names;
    };
    const QByteArray small = QByteArray("<p>fits</p>\r\n").repeated(100);
    setEditorBytes(small);
    pressKey(form1().window(), Qt::Key_End, Qt::ControlModifier);
    typeIntoEditor(QStringLiteral("a"));
    QCOMPARE(preview(), small + "a\r\n");
    QCOMPARE(failureReports(), 0);

    // More than the disk holds: written beside the preview file, it never replaces it.
    const QByteArray large = QByteArray("<p>does not fit</p>\r\n").repeated(60000);
    setEditorBytes(large);
    QTRY_COMPARE(failureReports(), 1);
    QCOMPARE(preview(), small + "a\r\n");
    QVERIFY2(ownFiles().size() <= 1, qPrintable(ownFiles().join(QLatin1Char(' '))));
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("PreviewWriteFailed") && w->isVisible())
            QVERIFY2(qobject_cast<QMessageBox *>(w)->text().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                     qPrintable(qobject_cast<QMessageBox *>(w)->text()));

    // Small enough again: the next edit writes it whole.
    setEditorBytes(small);
    pressKey(form1().window(), Qt::Key_End, Qt::ControlModifier);
    typeIntoEditor(QStringLiteral("b"));
    QCOMPARE(preview(), small + "b\r\n");
    QVERIFY2(ownFiles().size() <= 1, qPrintable(ownFiles().join(QLatin1Char(' '))));
}

void TestPreview::previewShowsTheDocument()
{
    Form1 &f = form1();
    typeIntoEditor(QStringLiteral("<p>Hello preview</p>"));
    clickOn(f.cmd1);
    QVERIFY(forming().isLoaded());
    QCOMPARE(forming().caption(), QStringLiteral("Form1"));
    QCOMPARE(forming().Combo1->currentText(), previewfile::path());
    QCOMPARE(forming().Combo1->count(), 0);
    QCOMPARE(view()->geometry(), QRect(8, 56, 505, 281));
    QCOMPARE(forming().Command1->text(), QStringLiteral("Back To Editor"));
    QCOMPARE(forming().Command1->geometry(), QRect(176, 352, 81, 25));
    // The caption fits its design width rather than being clipped.
    QVERIFY(forming().Command1->fontMetrics().horizontalAdvance(forming().Command1->text()) <
            forming().Command1->width());
    QVERIFY(waitLoaded());
    QCOMPARE(view()->url(), pageUrl(previewfile::path()));
    QCOMPARE(pageText(view()), QStringLiteral("Hello preview"));
}

void TestPreview::previewAfterOpenShowsTheFile()
{
    const QString file = m_dir.filePath(QStringLiteral("shown.htm"));
    writeFile(file, "<p>From disk</p>");
    openFile(file);
    form1().cmd1_Click();
    // The text has not been touched since Open, so the document's own file is shown, and no
    // preview file is needed.
    QCOMPARE(forming().Combo1->currentText(), file);
    QCOMPARE(forming().strAddress, file);
    QVERIFY(waitLoaded());
    QCOMPARE(pageText(view()), QStringLiteral("From disk"));
}

void TestPreview::previewReadsThePageInItsEncoding_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("typeFirst"); // show the preview file instead of the page's own
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("defaultEncoding"); // the view's, for a page that declares nothing
    QTest::addColumn<QString>("chosen");          // in the Open dialog; empty for none
    QTest::addColumn<QString>("characterSet");    // the one the view read the page in
    // Pages that declare nothing: the view reads them in the page's encoding.
    QTest::newRow("windows-1252, its own file") << QByteArray("<p>caf\xe9 \x93\x80\x94</p>") << false
                                                << QStringLiteral("café “€”") << "windows-1252" << QString()
                                                << "windows-1252";
    QTest::newRow("windows-1252, the preview file") << QByteArray("<p>caf\xe9 \x93\x80\x94</p>") << true
                                                    << QStringLiteral("x\n\ncafé “€”") << "windows-1252"
                                                    << QString() << "windows-1252";
    // Declared: if the preview file held the box's UTF-8, the view would show "cafÃ©".
    QTest::newRow("latin1 declared, the preview file")
        << QByteArray("<meta charset=latin1><p>caf\xe9</p>") << true << QStringLiteral("x\n\ncafé") << "windows-1252"
        << QString() << "windows-1252";
    QTest::newRow("UTF-8, its own file") << QByteArray("<p>caf\xc3\xa9 \xe4\xb8\xad</p>") << false
                                         << QStringLiteral("café 中") << "UTF-8" << QString() << "UTF-8";
    QTest::newRow("UTF-8, the preview file") << QByteArray("<p>caf\xc3\xa9 \xe4\xb8\xad</p>") << true
                                             << QStringLiteral("x\n\ncafé 中") << "UTF-8" << QString() << "UTF-8";
    // Russian letters in Windows-1252's bytes: the view's own guess would read them as
    // windows-1251, the page's encoding stated with its bytes comes first.
    const QByteArray cyrillicLooking = "<p>\xcf\xf0\xe8\xe2\xe5\xf2 \xe0\xe1\xe2\xe3\xe4 \xf1\xeb\xee\xe2\xee</p>";
    QTest::newRow("windows-1252 that looks like windows-1251, its own file")
        << cyrillicLooking << false << QString::fromUtf16(u"Ïðèâåò àáâãä ñëîâî") << "windows-1252" << QString()
        << "windows-1252";
    QTest::newRow("windows-1252 that looks like windows-1251, the preview file")
        << cyrillicLooking << true << QString::fromUtf16(u"x\n\nÏðèâåò àáâãä ñëîâî") << "windows-1252" << QString()
        << "windows-1252";
    // A page in an encoding it does not declare, chosen in Open.
    const QByteArray japanese = "<p>\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6\x8f\xcd</p>";
    QTest::newRow("Shift_JIS chosen in Open, its own file")
        << japanese << false << QString::fromUtf16(u"日本語の文章") << "Shift_JIS" << QStringLiteral("Shift_JIS")
        << "Shift_JIS";
    QTest::newRow("Shift_JIS chosen in Open, the preview file")
        << japanese << true << QString::fromUtf16(u"x\n\n日本語の文章") << "Shift_JIS" << QStringLiteral("Shift_JIS")
        << "Shift_JIS";
    QTest::newRow("UTF-16LE by its mark, the preview file")
        << QByteArray("\xff\xfe<\0p\0>\0\xe5\x65\x2c\x67", 12) << true << QString::fromUtf16(u"x\n\n日本")
        << "UTF-16LE" << QString() << "UTF-16LE";
}

void TestPreview::previewReadsThePageInItsEncoding()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, typeFirst);
    QFETCH(QString, shown);
    QFETCH(QString, defaultEncoding);
    QFETCH(QString, chosen);
    QFETCH(QString, characterSet);
    Form1 &f = form1();
    const QString file = m_dir.filePath(QStringLiteral("encoded.htm"));
    writeFile(file, content);
    if (chosen.isEmpty()) {
        openFile(file);
    } else {
        modals().pickFile(file, chosen, QStringLiteral("Automatic"));
        f.mnuFileOpen_Click();
        QVERIFY(modals().done());
    }
    if (typeFirst) {
        // The first key writes the preview file as the page stood before it; the second
        // brings the first into it.
        typeIntoEditor(QStringLiteral("xy"));
        QVERIFY(waitForKeys());
    }
    clickOn(f.cmd1);
    QCOMPARE(forming().strAddress, typeFirst ? previewfile::path() : file);
    QVERIFY(waitLoaded());
    QCOMPARE(pageText(view()), shown);
    QCOMPARE(view()->settings()->defaultTextEncoding(), defaultEncoding);
    QCOMPARE(evaluate(view(), QStringLiteral("document.characterSet")), characterSet);
    QCOMPARE(view()->url(), pageUrl(typeFirst ? previewfile::path() : file));
}

void TestPreview::addressBoxNavigates_data()
{
    QTest::addColumn<bool>("web");
    QTest::addColumn<int>("enter");
    QTest::newRow("file path, Enter") << false << int(Qt::Key_Return);
    QTest::newRow("file path, keypad Enter") << false << int(Qt::Key_Enter);
    QTest::newRow("web address, Enter") << true << int(Qt::Key_Return);
    QTest::newRow("web address, keypad Enter") << true << int(Qt::Key_Enter);
}

void TestPreview::addressBoxNavigates()
{
    QFETCH(bool, web);
    QFETCH(int, enter);
    LocalWebServer server("<p>Served page</p>");
    QVERIFY(server.isListening());
    form1().cmd1_Click();
    QVERIFY(waitLoaded());
    // The name contains a space, so the typed path has to be taken as a path and turned into an
    // address, where the space is encoded.
    const QString other = m_dir.filePath(QStringLiteral("other page.htm"));
    writeFile(other, "<p>Served page</p>");
    const QString address = web ? server.address(QStringLiteral("/typed.html")) : other;

    // The user clicks into the address box, selects what it holds and types over it.
    QWidget *window = forming().window();
    clickOn(forming().Combo1);
    pressKey(window, Qt::Key_A, Qt::ControlModifier);
    typeText(window, address);
    QCOMPARE(forming().Combo1->currentText(), address);
    // Set up before the key, so that this load's end can't be missed and the first page's load is
    // not counted.
    QSignalSpy loaded(view(), &QWebEngineView::loadFinished);
    // The keypad's Enter is a different key code and comes with the keypad modifier, as from a
    // real keyboard.
    pressKey(window, Qt::Key(enter), enter == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(view()->url(), web ? QUrl(address) : QUrl::fromLocalFile(other));
    QCOMPARE(pageText(view()), QStringLiteral("Served page"));
    if (web) // once: one Enter, one navigation (the browser may ask for an icon besides)
        QCOMPARE(server.requested.count(QStringLiteral("/typed.html")), 1);
    QCOMPARE(forming().Combo1->count(), 0); // typed addresses are not collected
    QCOMPARE(forming().Combo1->currentText(), address);
}

void TestPreview::localPageLoadsRemoteResources()
{
    // The user's page is shown from the preview file; its image lives on a web server.
    LocalWebServer server("not really an image");
    QVERIFY(server.isListening());
    typeIntoEditor(QStringLiteral("<img src='%1'>").arg(server.address(QStringLiteral("/picture.png"))));
    form1().cmd1_Click();
    QVERIFY(waitLoaded());
    QTRY_VERIFY_WITH_TIMEOUT(server.requested.contains(QStringLiteral("/picture.png")), 10000);
}

void TestPreview::cacheFolderIsPrivate()
{
    auto mode = [](const QString &folder) {
        struct stat st {};
        // The permission bits with the three special ones, or -1 when the folder is missing, which
        // equals no expected mode.
        return ::stat(QFile::encodeName(folder).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // A missing cache folder, parent included, is made for the user alone.
    const QString fresh = m_dir.filePath(QStringLiteral("home/.cache"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(fresh));
    typeIntoEditor(QStringLiteral("a"));
    QCOMPARE(preview(), QByteArray("a\r\n"));
    QCOMPARE(mode(fresh), 0700);
    QCOMPARE(mode(m_dir.filePath(QStringLiteral("home"))), 0700);

    // One that exists keeps its mode.
    const QString shared = m_dir.filePath(QStringLiteral("shared"));
    // The mode is set explicitly afterwards, because the one given at creation depends on the
    // process's umask.
    QVERIFY(QDir().mkdir(shared));
    ::chmod(QFile::encodeName(shared).constData(), 0755);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(shared));
    typeIntoEditor(QStringLiteral("b"));
    QCOMPARE(readFile(shared + QStringLiteral("/tolvekBrowser.html")), QByteArray("ab\r\n"));
    QCOMPARE(mode(shared), 0755);
}

void TestPreview::secondPreviewChangesNothingAndBackReloads()
{
    Form1 &f = form1();
    // Set up before the first click, so the count covers both times the preview window is loaded.
    QSignalSpy loads(&forming(), &tk::Form::loaded);
    f.cmd1_Click();
    QVERIFY(waitLoaded());
    const QString file = m_dir.filePath(QStringLiteral("later.htm"));
    writeFile(file, "<p>Later</p>");
    openFile(file);
    f.cmd1_Click(); // already open: only brought forward
    QCOMPARE(loads.count(), 1);
    // The box still shows the first address although the editor has another file by now: a window
    // that is already open is not loaded again.
    QCOMPARE(forming().Combo1->currentText(), previewfile::path());

    clickOn(forming().Command1);
    QVERIFY(!forming().isLoaded());
    QVERIFY(f.isLoaded());
    f.cmd1_Click();
    QCOMPARE(loads.count(), 2);
    // The window was unloaded by its button, so this click loads it anew and takes the address
    // from the editor's present state.
    QCOMPARE(forming().Combo1->currentText(), file);
    QVERIFY(waitLoaded());
    QCOMPARE(pageText(view()), QStringLiteral("Later"));
}

void TestPreview::unusableAddressIsIgnored()
{
    form1().cmd1_Click();
    QVERIFY(waitLoaded());
    const QUrl before = view()->url();
    for (const QString &address : {QString(), QStringLiteral("   ")}) {
        // Put in without keys; changing the text alone does not navigate, so the Enter below is
        // what is tested.
        forming().Combo1->setEditText(address);
        clickOn(forming().Combo1);
        QObject listener;
        int enters = 0;
        connect(forming().Combo1->lineEdit(), &QLineEdit::returnPressed, &listener, [&] { ++enters; });
        pressKey(forming().window(), Qt::Key_Return);
        // Without this the test would also pass if Enter had never reached the box. The listener
        // ends with the round, so each round counts its own key.
        QCOMPARE(enters, 1); // the key arrived
        QVERIFY(forming().isLoaded());
        QCOMPARE(forming().Combo1->currentText(), address);
        QCOMPARE(view()->url(), before);
    }
}

void TestPreview::alertLoopLeavesTheEditorFree()
{
    // A page that shows one alert after another, for ever.
    Form1 &f = form1();
    // The script does not end by itself, so the page can go no further than its first dialog until
    // the preview is closed.
    setEditorBytes("<script>for (;;) alert('again')</script>");
    QList<PageDialogSeen> seen;
    QByteArray typed, snippet;
    bool ownedByPreview = false, previewStayed = false, dialogStayed = false, editorClosed = false,
         dialogGone = false;
    // All of this runs while the page waits for its answer. Results are stored in locals and
    // checked at the end, because a failed check in here would leave only the lambda. The locals
    // must therefore outlive the dialog.
    onPageDialog(&seen, [&](QDialog *dialog) {
        ownedByPreview = seen.last().owner == forming().window();
        // The preview window's own close button waits for the answer.
        pressCloseButton(forming().window());
        previewStayed = forming().isLoaded();
        dialogStayed = dialog->isVisible();
        // The user clicks into the editor and types; a command types its snippet.
        clickOn(f.txtNotepad);
        typeIntoEditor(QStringLiteral("typed"));
        typed = editorBytes();
        f.mnuHeading1_Click();
        waitForKeys();
        snippet = editorBytes();
        // Then closes the editor, from the event loop as a click would come.
        QTimer::singleShot(0, [&] {
            // Queued before the close button is pressed, since the editor asks about the changed
            // text inside that call.
            modals().answer(QMessageBox::No);
            pressCloseButton(f.window());
            editorClosed = !f.isLoaded() && !forming().isLoaded();
            dialogGone = visiblePageDialogs().isEmpty();
            // Where the editor was held, let the page go so the test reports.
            for (QWidget *w : visiblePageDialogs())
                QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
        });
    });
    clickOn(f.cmd1);
    // The closing runs later, from the timer, and refers to this function's locals, so the test
    // has to wait for it here.
    QTRY_VERIFY_WITH_TIMEOUT(!f.isLoaded(), 20000);
    QVERIFY(editorClosed);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].message, QStringLiteral("again"));
    QCOMPARE(seen[0].modality, Qt::WindowModal);
    QVERIFY(ownedByPreview);
    QVERIFY(previewStayed);
    QVERIFY(dialogStayed);
    QVERIFY2(typed.endsWith("typed"), typed.constData());
    QVERIFY2(snippet.endsWith("typed<H1>\r\n</H1>"), snippet.constData());
    QVERIFY(dialogGone);
    // The editor's close asked as always; nothing else was shown.
    QCOMPARE(modals().seen().size(), 2);
    QCOMPARE(modals().seen()[1].text, QStringLiteral("Do you Want To Save Changes?"));
    QVERIFY(!modals().seen()[1].unexpected);
    QTRY_VERIFY(visiblePageDialogs().isEmpty());
}

void TestPreview::stopOfferEndsThePagesDialogsUntilReload()
{
    // The title is set after all four dialogs. A declined confirm gives false and a declined
    // prompt gives null, so "[false,null]" shows that the script ran to its end and how the last
    // two were answered.
    setEditorBytes("<script>alert('one'); alert('two');"
                   "document.title = JSON.stringify([confirm('three'), prompt('four', 'd')])</script>");
    QList<PageDialogSeen> seen;
    onPageDialog(&seen, [](QDialog *dialog) { answerAs(dialog, QStringLiteral("OK")); });
    onPageDialog(&seen, [](QDialog *dialog) {
        auto *stop = dialog->findChild<QCheckBox *>(QStringLiteral("stopDialogs"));
        QVERIFY(stop);
        clickOn(stop);
        QVERIFY(stop->isChecked());
        answerAs(dialog, QStringLiteral("OK"));
    });
    form1().cmd1_Click();
    // The rest is answered at once, as if declined, and the page goes on.
    QTRY_COMPARE_WITH_TIMEOUT(view()->title(), QStringLiteral("[false,null]"), 20000);
    // Four dialogs were called for and two were shown: ticking the box in the second one kept back
    // the other two.
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].message, QStringLiteral("one"));
    QVERIFY(!seen[0].offersStop); // the first dialog of a page never offers it
    QCOMPARE(seen[1].message, QStringLiteral("two"));
    QVERIFY(seen[1].offersStop);
    QVERIFY(modals().done());

    // Loaded again, by Enter in the address box: the page's dialogs show again.
    for (int i = 0; i < 4; ++i)
        onPageDialog(&seen, [](QDialog *dialog) { answerAs(dialog, QStringLiteral("Esc")); });
    // The box still holds the page's address, so Enter loads the same page again. Four answers are
    // queued, and all of them must be used up.
    clickOn(forming().Combo1);
    pressKey(forming().window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(modals().done(), 20000);
    QTRY_COMPARE(view()->title(), QStringLiteral("[false,null]"));
    QCOMPARE(seen.size(), 6);
    // Two entries come from the first load and four from the second, so the indexes 4 and 5 are
    // the reloaded page's confirm and prompt.
    QCOMPARE(seen[4].message, QStringLiteral("three"));
    QCOMPARE(seen[5].message, QStringLiteral("four"));
    for (const PageDialogSeen &s : std::as_const(seen))
        QCOMPARE(s.modality, Qt::WindowModal);
    for (const SeenModal &m : modals().seen())
        QVERIFY(!m.unexpected);
}

void TestPreview::pageDialogAnswersReachThePage_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("result");
    const QString confirm = QStringLiteral("String(confirm('Sure?'))");
    const QString prompt = QStringLiteral("String(prompt('Name?', 'first'))");
    // The comma expression yields its last part, so "after" in the title shows that the alert has
    // returned and the script has gone on.
    QTest::newRow("alert, OK") << QStringLiteral("(alert('Hi'), 'after')") << "OK" << "after";
    QTest::newRow("alert, Esc") << QStringLiteral("(alert('Hi'), 'after')") << "Esc" << "after";
    QTest::newRow("confirm, OK") << confirm << "OK" << "true";
    QTest::newRow("confirm, Cancel") << confirm << "Cancel" << "false";
    QTest::newRow("confirm, Esc") << confirm << "Esc" << "false";
    QTest::newRow("prompt, typed") << prompt << "type:second" << "second";
    QTest::newRow("prompt, proposal kept") << prompt << "OK" << "first";
    // String() turns the null of a cancelled prompt into the text "null", which tells it from an
    // empty answer.
    QTest::newRow("prompt, Cancel") << prompt << "Cancel" << "null";
}

void TestPreview::pageDialogAnswersReachThePage()
{
    QFETCH(QString, script);
    QFETCH(QString, answer);
    QFETCH(QString, result);
    // The script's value becomes the page's title, which the test can wait for without running
    // code in a page that is held by its dialog.
    setEditorBytes(QStringLiteral("<script>document.title = %1</script>").arg(script).toUtf8());
    QList<PageDialogSeen> seen;
    onPageDialog(&seen, [answer](QDialog *dialog) { answerAs(dialog, answer); });
    form1().cmd1_Click();
    QTRY_COMPARE_WITH_TIMEOUT(view()->title(), result, 20000);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].owner, forming().window());
    QCOMPARE(seen[0].modality, Qt::WindowModal);
}

void TestPreview::leavePageQuestion_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("left");
    QTest::newRow("Leave") << "Leave" << true;
    QTest::newRow("Stay") << "Stay" << false;
    QTest::newRow("Esc") << "Esc" << false;
}

void TestPreview::leavePageQuestion()
{
    QFETCH(QString, answer);
    QFETCH(bool, left);
    setEditorBytes("<title>first</title><script>onbeforeunload = e => { e.preventDefault(); e.returnValue = ''; };"
                   "onmousedown = () => window.touched = 'yes'</script><p>Unsaved work");
    form1().cmd1_Click();
    QVERIFY(waitLoaded());
    // The engine asks only on a page the user has touched.
    QVERIFY(clickPageUntil(view(), [] { return evaluate(view(), QStringLiteral("window.touched")) == "yes"; }));
    const QString other = m_dir.filePath(QStringLiteral("other.htm"));
    writeFile(other, "<title>other</title>");
    QList<PageDialogSeen> seen;
    onPageDialog(&seen, [answer](QDialog *dialog) { answerAs(dialog, answer); });
    forming().Combo1->setEditText(other);
    clickOn(forming().Combo1);
    pressKey(forming().window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(modals().done(), 20000);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].modality, Qt::WindowModal);
    if (left) {
        QTRY_COMPARE_WITH_TIMEOUT(view()->url(), QUrl::fromLocalFile(other), 20000);
        QTRY_COMPARE(view()->title(), QStringLiteral("other"));
    } else {
        QCOMPARE(evaluate(view(), QStringLiteral("document.title")), QStringLiteral("first"));
        QCOMPARE(view()->url(), pageUrl(previewfile::path()));
    }
}

void TestPreview::previewGoneWhileDialogWaits_data()
{
    QTest::addColumn<bool>("destroyWhileWaiting");
    QTest::newRow("view destroyed after the wait") << false;
    QTest::newRow("view destroyed during the wait") << true;
}

void TestPreview::previewGoneWhileDialogWaits()
{
    // The preview window goes (as Exit unloads it) while the page waits for its answer.
    QFETCH(bool, destroyWhileWaiting);
    setEditorBytes("<script>alert('waiting'); document.title = 'answered'</script>");
    QList<PageDialogSeen> seen;
    // Such pointers turn null when their object is destroyed, which is how the test sees the view
    // and the page go.
    QPointer<QWebEnginePage> page;
    QPointer<QWebEngineView> oldView;
    bool pageOutlivedView = false;
    onPageDialog(&seen, [&](QDialog *) {
        page = view()->page();
        oldView = view();
        forming().unload();
        if (destroyWhileWaiting) {
            // A deletion that was put off normally waits for the event loop. This carries it out
            // now, so the view is gone while its page is still inside the call that waits for the
            // answer.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The page must outlive its view here, because the engine returns into it once the
            // wait is over. Later on it has to go as well.
            pageOutlivedView = oldView.isNull() && !page.isNull();
        }
    });
    form1().cmd1_Click();
    QTRY_VERIFY_WITH_TIMEOUT(modals().done(), 20000);
    QVERIFY(!forming().isLoaded());
    QTRY_VERIFY(visiblePageDialogs().isEmpty());
    QTRY_VERIFY(oldView.isNull());
    QTRY_VERIFY(page.isNull()); // no page is left behind
    QCOMPARE(pageOutlivedView, destroyWhileWaiting);
    // The preview opens again as before.
    setEditorBytes("<p>Back again</p>");
    form1().cmd1_Click();
    QVERIFY(waitLoaded());
    QCOMPARE(pageText(view()), QStringLiteral("Back again"));
}

void TestPreview::newWindowsOpenInTheSameView_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("click");
    // Stretches the link over the whole window, so that a click anywhere on the view hits it.
    const QByteArray cover = " style='position:fixed; left:0; top:0; right:0; bottom:0'";
    QTest::newRow("window.open") << QByteArray("<script>window.open('second.htm')</script>") << false;
    QTest::newRow("link with a target") << "<a target='_blank' href='second.htm'" + cover + ">second</a>" << true;
    QTest::newRow("link with a named target") << "<a target='other' href='second.htm'" + cover + ">second</a>" << true;
}

void TestPreview::newWindowsOpenInTheSameView()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, click);
    const QString first = m_dir.filePath(QStringLiteral("first.htm"));
    const QString second = m_dir.filePath(QStringLiteral("second.htm"));
    writeFile(first, page);
    writeFile(second, "<p>Second page</p>");
    openFile(first);
    form1().cmd1_Click();
    // Taken once the preview is up, so that any window opened by the page would be one too many.
    const QList<QWidget *> windowsBefore = QApplication::topLevelWidgets();
    if (click) {
        QVERIFY(waitLoaded());
        QVERIFY(clickPageUntil(view(), [&] { return view()->url() == QUrl::fromLocalFile(second); }));
    }
    // In the row without a click the page opens the second one while it loads, so the test waits
    // for the final address and not for a single finished load.
    QTRY_COMPARE_WITH_TIMEOUT(view()->url(), QUrl::fromLocalFile(second), 20000);
    QTRY_COMPARE(pageText(view()), QStringLiteral("Second page"));
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore.size());
    // The address box keeps what the preview was opened with; it does not follow the page.
    QCOMPARE(forming().Combo1->currentText(), first);
}

void TestPreview::downloadIsRefusedWithANote()
{
    QTemporaryDir downloads;
    // An empty folder of the test's own, so that a single file in it would show that something was
    // saved.
    QWebEngineProfile::defaultProfile()->setDownloadPath(downloads.path());
    QWebEngineDownloadRequest::DownloadState stateAfterRequest = QWebEngineDownloadRequest::DownloadRequested;
    QObject listener;
    connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested, &listener,
            [&](QWebEngineDownloadRequest *request) { stateAfterRequest = request->state(); });
    setEditorBytes("<a href='data:application/octet-stream,abc' download='saved.bin'"
                   " style='position:fixed; left:0; top:0; right:0; bottom:0'>get it</a>");
    form1().cmd1_Click();
    QVERIFY(waitLoaded());
    QMessageBox *note = nullptr;
    QVERIFY(clickPageUntil(view(), [&] {
        // Assigns and tests in one step: note is null until the message exists, which ends the
        // clicking. It is looked for below the preview window, as it belongs to it.
        return (note = forming().window()->findChild<QMessageBox *>(QStringLiteral("DownloadRefused")));
    }));
    QVERIFY(note->isVisible());
    QCOMPARE(note->windowModality(), Qt::NonModal);
    QVERIFY(note->testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY2(note->text().contains(QStringLiteral("saved.bin")), qPrintable(note->text()));
    QCOMPARE(stateAfterRequest, QWebEngineDownloadRequest::DownloadCancelled);
    QCOMPARE(QDir(downloads.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    // The editor takes keys meanwhile.
    clickOn(form1().txtNotepad);
    typeIntoEditor(QStringLiteral("x"));
    QVERIFY(editorBytes().endsWith("x"));
    // A second refusal updates the one note.
    evaluate(view(), QStringLiteral("document.querySelector('a').download = 'other.bin'"));
    QVERIFY(clickPageUntil(view(), [&] { return note->text().contains(QStringLiteral("other.bin")); }));
    QCOMPARE(forming().window()->findChildren<QMessageBox *>(QStringLiteral("DownloadRefused")).size(), 1);
}

void TestPreview::pageFileChooserLeavesTheEditorFree()
{
    const QString picked = m_dir.filePath(QStringLiteral("picked.txt"));
    writeFile(picked, "for the page");
    // The chooser field covers the page, and its change handler puts the chosen name into the
    // title, where the test can see that the answer has reached the page.
    setEditorBytes("<input type=file style='position:fixed; left:0; top:0; right:0; bottom:0'"
                   " onchange='document.title = this.files[0].name'>");
    Qt::WindowModality modality = Qt::NonModal;
    QWidget *owner = nullptr;
    QWidget *preview = nullptr;
    QByteArray typed;
    modals().then([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY2(dialog && dialog->objectName() == QLatin1String("PageFileDialog"), "expected the page's file dialog");
        modality = dialog->windowModality();
        owner = dialog->parentWidget();
        preview = forming().window();
        // The editor goes on meanwhile.
        clickOn(form1().txtNotepad);
        typeIntoEditor(QStringLiteral("z"));
        typed = editorBytes();
        // The name of the input line in Qt's own file dialog. A system's native dialog has no such
        // child.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(picked);
        // Queued, so that this function returns before the dialog closes and the page gets its
        // file.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    form1().cmd1_Click();
    QVERIFY(waitLoaded());
    QVERIFY(clickPageUntil(view(), [] { return view()->title() == QLatin1String("picked.txt"); }));
    QVERIFY(modals().done());
    QCOMPARE(modality, Qt::WindowModal);
    QCOMPARE(owner, preview);
    QVERIFY2(typed.endsWith("z"), typed.constData());
}

void TestPreview::documentFolderAnswersRelativeRequests_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected");
    // Three answers in one text: the style sheet's background, the picture's width of 7, and the
    // script's mark. "cache" says that the script came from the cache folder, although the
    // document's folder has one of the same name.
    const QString found = QStringLiteral("rgb(1, 2, 3) 7 cache");
    QTest::newRow("opened from its folder, a key typed") << "open" << found;
    QTest::newRow("saved into its folder, a key typed") << "save as" << found;
    // Without a folder of its own the document finds neither style sheet nor picture, which leaves
    // a transparent background and the width 0. The script in the cache folder is found all the
    // same.
    QTest::newRow("never saved") << "none" << "rgba(0, 0, 0, 0) 0 cache";
}

void TestPreview::documentFolderAnswersRelativeRequests()
{
    QFETCH(QString, how);
    QFETCH(QString, expected);
    Form1 &f = form1();
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("site"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/img")));
    writeFile(folder + QStringLiteral("/style.css"), "body { background: rgb(1, 2, 3) }");
    writePicture(folder + QStringLiteral("/img/logo.png"), QSize(7, 5));
    writeFile(folder + QStringLiteral("/script.js"), "window.scriptRan = 'yes';");
    // The cache folder answers first: what it has is not looked for elsewhere.
    const QString cachedScript = QFileInfo(previewfile::path()).absolutePath() + QStringLiteral("/script.js");
    writeFile(cachedScript, "window.scriptRan = 'cache';");
    const auto removeCachedScript = qScopeGuard([&] { QFile::remove(cachedScript); });
    const QByteArray page = "<link rel=stylesheet href='style.css'><img id=logo src='img/logo.png'>"
                            "<script src='script.js'></script><p>Styled</p>";
    const QString document = folder + QStringLiteral("/page.htm");
    if (how == QLatin1String("open")) {
        writeFile(document, page);
        openFile(document);
    } else {
        setEditorBytes(page);
        if (how == QLatin1String("save as")) {
            modals().pickFile(document);
            f.mnuFileSaveAs_Click();
            QCOMPARE(readFile(document), page + "\r\n");
        }
    }
    QVERIFY(modals().done());
    if (how != QLatin1String("none")) {
        QCOMPARE(f.caption(), document);
        // One key at the start: the document is shown from the preview file from now on.
        clickOn(f.txtNotepad);
        pressKey(f.window(), Qt::Key_Home, Qt::ControlModifier);
        typeIntoEditor(QStringLiteral(" "));
        QCOMPARE(f.caption(), Form1::DefaultTitle);
    }
    f.cmd1_Click();
    QVERIFY(waitLoaded());
    QCOMPARE(view()->url(), pageUrl(previewfile::path()));
    QCOMPARE(forming().Combo1->currentText(), previewfile::path());
    QCOMPARE(pageText(view()), QStringLiteral("Styled"));
    QCOMPARE(evaluate(view(), QStringLiteral("getComputedStyle(document.body).backgroundColor + ' ' + "
                                             "document.getElementById('logo').naturalWidth + ' ' + "
                                             "(window.scriptRan || 'no')")),
             expected);
}

void TestPreview::linkFromThePreviewFileFindsTheDocumentsPage()
{
    QTemporaryDir dir;
    const QString document = dir.filePath(QStringLiteral("page.htm"));
    const QString next = dir.filePath(QStringLiteral("next.htm"));
    writeFile(document, "<a href='next.htm' style='position:fixed; left:0; top:0; right:0; bottom:0'>next</a>");
    writeFile(next, "<p>Next page</p>");
    openFile(document);
    clickOn(form1().txtNotepad);
    typeIntoEditor(QStringLiteral(" "));
    form1().cmd1_Click();
    QVERIFY(waitLoaded());
    QCOMPARE(view()->url(), pageUrl(previewfile::path()));
    // Followed from the page, the link goes where it would from the document's own file.
    QVERIFY(clickPageUntil(view(), [&] { return view()->url() == QUrl::fromLocalFile(next); }));
    QTRY_COMPARE(pageText(view()), QStringLiteral("Next page"));
    // An address the user types is taken as typed.
    const QString typed = QFileInfo(previewfile::path()).absolutePath() + QStringLiteral("/next.htm");
    forming().Combo1->setEditText(typed);
    clickOn(forming().Combo1);
    QSignalSpy loaded(view(), &QWebEngineView::loadFinished);
    pressKey(forming().window(), Qt::Key_Return);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(view()->url(), QUrl::fromLocalFile(typed));
    QVERIFY(pageText(view()) != QStringLiteral("Next page"));
}

QUILLARY_TEST_MAIN(TestPreview)
#include "tst_preview.moc"
