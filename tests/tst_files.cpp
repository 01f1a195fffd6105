// File commands, the save-changes prompt and the window's close handling, with the
// document never lost or corrupted.
#include "testsupport.h"

#include "toolkit/toolbar.h"
#include "document/documentfile.h"
#include "wizards/form5.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <atomic>
#include <optional>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;

namespace {

// Saving puts a CR LF after the text, so a test that saves this expects "abc\r\n" in the file
// while the editor still reads "abc".
const QByteArray Typed = "abc";
// The page that the "opened" rows of promptTable start from. It has no line end of its own, so the
// CR LF that a save adds shows at once: a saved opened.htm holds "<p>doc</p>\r\n".
const QByteArray OpenedContent = "<p>doc</p>";

// Drops root's rights for a block, so permission checks apply as for a user.
struct AsUser
{
    // Changes just the effective ids. The saved user id stays root's, and that is what lets the
    // destructor climb back. Where the process is not root nothing happens and dropped stays
    // false, so a test has to look at dropped before it relies on the kernel refusing anything.
    AsUser()
    {
        if (::geteuid() == 0) {
            // The group goes first: once the effective user is 65534, the process no longer has
            // the privilege to take on another group.
            groupDropped = ::setegid(65534) == 0;
            dropped = ::seteuid(65534) == 0;
        }
    }
    // Undoes the constructor in reverse. The user id comes back first, so that the group is set
    // with root's rights again. Tests keep the object in a block of its own, because the chmod
    // calls and checks after that block need those rights.
    ~AsUser()
    {
        if (dropped)
            (void)::seteuid(0);
        if (groupDropped)
            (void)::setegid(0);
    }
    bool groupDropped = false;
    // True when the process was root and now acts as user 65534. It is false both when the change
    // failed and when the tests run as an ordinary user, and many tests skip in either case.
    bool dropped = false;
};

// QTemporaryDir makes its folder for the owner alone. Opening it to everyone lets user 65534 of
// AsUser enter it, create files there and rename them, so that a refusal in a test comes from the
// permission the test has set and not from the folder above it.
QString folderForUser(const QTemporaryDir &dir)
{
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    return dir.path();
}

struct stat statOf(const QString &path)
{
    // Zeroed before the call, whose result is not looked at, so a missing path is meant to read as
    // zeros. lstat does not follow a symbolic link, so the inode and type compared later belong to
    // the name itself.
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// The system's text for an errno value. Tests look for this text inside a report, for example
// reason(ENOSPC) on a full disk, so they follow the system's wording instead of fixing one here.
QString reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// A small file system of its own, full after a megabyte: a tmpfs mounted on a folder.
struct SmallDisk
{
    // Mounting needs a privilege that an ordinary user lacks. A failure is therefore no test
    // failure: mounted stays false, why holds the reason, and the test skips with it. The mode
    // 0777 in the mount options lets user 65534 write on the disk as well.
    explicit SmallDisk(const QString &where)
        : path(where)
    {
        QDir().mkpath(path);
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, "size=1m,mode=0777") == 0)
            mounted = true;
        else
            why = QStringLiteral("cannot mount a small tmpfs here: ") + reason(errno);
    }
    // The detaching unmount works even while something still has a file open there. It has to
    // happen before the test's temporary folder is removed, which holds because the disk is a
    // local of the test and the folder goes in cleanup().
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    QString path;
    bool mounted = false;
    QString why;
};

// Makes a node of the given kind at path; returns the reason where it cannot.
QString makeNode(const QString &kind, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // The mode given to mkfifo is cut by the process's umask. The tests depend on the kind of the
    // node and not on its exact permissions.
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(name.constData(), 0666) == 0 ? QString() : reason(errno);
    // A character device can be made just with privilege. Without it the errno text comes back and
    // the caller skips its row.
    if (kind == QLatin1String("device"))
        return ::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? QString() : reason(errno);
    if (kind == QLatin1String("socket")) {
        // The bind below is what creates the node in the file system. The node outlives the
        // descriptor, so the socket can be closed straight after and the name still refers to a
        // socket.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address field has a fixed size, 108 bytes on Linux, and the comparison with >=
        // leaves a byte for the ending NUL, which is there because the struct was zeroed. The
        // longest name that passes is thus 107 bytes.
        if (name.size() >= qsizetype(sizeof(address.sun_path)))
            return QStringLiteral("path too long for a socket");
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int r = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        // Taken before the close, which may set errno itself and would hide why bind failed.
        const int err = errno;
        ::close(fd);
        return r == 0 ? QString() : reason(err);
    }
    if (kind == QLatin1String("folder"))
        return QDir().mkpath(path) ? QString() : QStringLiteral("mkdir failed");
    // Any other kind, "regular" in the tables, becomes an ordinary file holding "old".
    // openOnlyRegularFiles counts on exactly that text when it opens the file.
    writeFile(path, "old");
    return QString();
}

// Answers the file dialog's question whether to replace an existing file with Yes, where
// it asks, and the report after it with OK.
void answerReplaceThenReport()
{
    // One handler serves both boxes, as a caller cannot tell which comes first. With a file at the
    // target, the first call clicks Yes on the replace question and the second OK on the report.
    // With none, the first call already meets the report and the second stays queued, so callers
    // do not check modals().done().
    auto yesOrOk = [](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        (box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok))->click();
    };
    modals().then(yesOrOk);
    modals().then(yesOrOk);
}

// Kills a writer child only while QProcess still holds it: once QProcess has seen it end,
// processId() is 0 and kill(0) would signal the whole process group (the test run with it).
// Until QProcess reaps it, an ended child is a zombie whose pid nothing else can take.
// Polls every millisecond until the writer child has its file open or has ended, false
// after ten seconds of neither. A coarser poll misses most of a write that takes 30 ms.
template<typename Writing>
bool waitUntilWriting(QProcess &child, Writing writing)
{
    // Started before the first look, so the ten seconds cover the child's start as well as its
    // work before the write.
    QElapsedTimer waited;
    waited.start();
    // A child that has already ended also leaves the loop, with the result true. Callers must
    // therefore not take true to mean "in the middle of a write"; they read the file afterwards to
    // see how far it came.
    while (!writing() && child.state() == QProcess::Running) {
        if (waited.hasExpired(10000))
            return false;
        // This is both the millisecond's pause and the way QProcess learns of the child's end. No
        // event loop runs here, so without such a call state() would go on saying Running for a
        // child that has long ended.
        child.waitForFinished(1);
    }
    return true;
}

// Returns once the child has ended, killed or not.
bool killWhileRunning(QProcess &child)
{
    // On Unix kill() sends SIGKILL, which the child cannot catch, so it gets no chance to tidy up
    // its files. That is the situation the kill tests are about.
    if (child.state() == QProcess::Running)
        child.kill();
    // The state is asked first because waitForFinished() returns false for a process that has
    // already ended, and that would read as a failure to end it.
    return child.state() == QProcess::NotRunning || child.waitForFinished();
}

// A cache folder the ordinary user of AsUser may write, for as long as it lives.
struct CacheForUser
{
    // The folder member exists before this body runs, so its path can go into the environment
    // here. The variable is set for the whole process and is inherited by child processes started
    // while the object lives.
    CacheForUser()
        : saved(qgetenv("XDG_CACHE_HOME"))
    {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path()));
    }
    // The variable is put back before the member folder is deleted, so it does not point to a
    // folder that is gone. main() sets the variable before any test runs, so there is a value to
    // restore.
    ~CacheForUser() { qputenv("XDG_CACHE_HOME", saved); }
    // Hidden files are listed too. An empty list after a save shows that no copy of the text was
    // left behind.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
    QTemporaryDir dir;
    QByteArray saved;
};

// An access control list as the kernel takes it in system.posix_acl_access: a version,
// then (tag, permissions, id) entries in the order of their tags.
QByteArray aclValue(const QList<std::array<quint32, 3>> &entries)
{
    QByteArray value;
    // Writes a number low byte first, whatever the byte order of the machine: put(2, 4) appends 02
    // 00 00 00, and put(65534, 4) appends fe ff 00 00.
    auto put = [&](quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value.append(char((v >> (8 * i)) & 0xff));
    };
    // The header takes 4 bytes and an entry 2 + 2 + 4 = 8, so a list of five entries makes a value
    // of 44 bytes.
    put(2, 4);
    for (const auto &entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return value;
}

// The tags rise in the order in which the entries must stand. AclUser names a particular user and
// so carries an id; the owner, the owning group, the mask and the others name nobody and carry
// AclNoId.
constexpr quint32 AclUserObj = 0x01, AclUser = 0x02, AclGroupObj = 0x04, AclMask = 0x10, AclOther = 0x20,
                  AclNoId = 0xffffffff;

// The file's extended attributes by name, the security labels the system gives every
// file left out.
QMap<QByteArray, QByteArray> attributesOf(const QString &path)
{
    QMap<QByteArray, QByteArray> all;
    const QByteArray name = QFile::encodeName(path);
    // 64 KiB is the most that Linux returns for a list of names or for one value, so neither this
    // buffer nor the one in the loop can be too short.
    QByteArray list(65536, '\0');
    const ssize_t size = ::listxattr(name.constData(), list.data(), list.size());
    // An error and a file without attributes both give an empty map. A test that needs an
    // attribute to be there checks for it by name before it saves.
    if (size <= 0)
        return all;
    // The kernel ends each name with a NUL, so "user.origin\0" splits into the name and an empty
    // piece. The empty piece is dropped below.
    for (const QByteArray &attribute : list.left(size).split('\0')) {
        if (attribute.isEmpty() || attribute.startsWith("security."))
            continue;
        QByteArray value(65536, '\0');
        const ssize_t got = ::getxattr(name.constData(), attribute.constData(), value.data(), value.size());
        // A value that cannot be read still leaves its name in the map with a marker, so an
        // attribute that is lost, or that becomes unreadable, makes the maps before and after a
        // save differ.
        all.insert(attribute, got >= 0 ? value.left(got) : QByteArray("(unreadable)"));
    }
    return all;
}

// Bytes this process has read through read calls so far.
qint64 bytesRead()
{
    // The rchar count rises with what read calls return, whether it came from the disk or from the
    // kernel's cache. Two readings subtracted therefore show how much of a file the process asked
    // for, even just after the file was written. The result is -1 where the count is not to be
    // had.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// The value the fake probe reports, in bytes. The probe is installed as a plain function without
// an argument, so the number has to travel through a global, and a test sets it before it installs
// the probe.
qint64 g_fakeFree = -1;
qint64 fakeFreeMemory() { return g_fakeFree; }

} // namespace

// A test queues the answers to the coming boxes and dialogs first and gives the command after,
// because a modal that opens with nothing queued for it would count as unexpected. It then
// compares three things that must agree: the editor's bytes, the form's fields and menus, and the
// bytes on disk.
class TestFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each row of a table and not just once for a test function, so rows
    // never see one another's window, modals or files.
    void init()
    {
        m_session = std::make_unique<Session>();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(openEditor());
    }
    // Runs after each row, also after one that failed or skipped halfway. The probe and the read
    // stretch belong to the whole process, so a fake left in place would change how later rows
    // open files.
    void cleanup()
    {
        documentfile::setFreeMemoryProbe(nullptr);
        documentfile::setReadStretch(0);
        // The session goes before the folder, so the window is gone by the time the files it had
        // open are deleted.
        m_session.reset();
        m_dir.reset();
    }

    void promptTable_data();
    void promptTable();
    void openThenSaveIsByteExact_data();
    void openThenSaveIsByteExact();
    void saveAsAfterYesEmptiesEditor();
    void editAfterSaveBringsPromptBack();
    void saveNeverWritesAnEarlierDocumentsFile();
    void newOnEmptyEditorForgetsTheFile_data();
    void newOnEmptyEditorForgetsTheFile();
    void saveAsAsksBeforeReplacing();
    void wildcardNameFiltersTheListing_data();
    void wildcardNameFiltersTheListing();
    void saveKeepsPermissionsAndLinks();
    void readOnlyFolderWritesInPlace();
    void failuresAreReported_data();
    void failuresAreReported();
    void documentFileErrors();
    void failedOpenKeepsEverything();
    void tooLargeFileIsRefused();
    void killedSaveLeavesOldOrNew();
    void bigDocumentRoundTrip();
    void toolbarDispatch();
    void newDocumentTakesCrLfAgain();
    void openOnlyRegularFiles_data();
    void openOnlyRegularFiles();
    void openOtherFiles_data();
    void openOtherFiles();
    void saveOnlyOverRegularFiles_data();
    void saveOnlyOverRegularFiles();
    void fullDiskLeavesOldFile_data();
    void fullDiskLeavesOldFile();
    void killedInPlaceWriteNeverCutsShort();
    void modeOwnerAndLinksKept_data();
    void modeOwnerAndLinksKept();
    void staleTemporaryIsRemoved_data();
    void staleTemporaryIsRemoved();
    void tooLittleMemoryIsRefused_data();
    void tooLittleMemoryIsRefused();
    void tooLongLineIsRefused_data();
    void tooLongLineIsRefused();
    void longNamesSave_data();
    void longNamesSave();
    void changedOnDiskAsksFirst_data();
    void changedOnDiskAsksFirst();
    void aclAndAttributesKept_data();
    void aclAndAttributesKept();
    void openOffersTheTextOfACutOffSave_data();
    void openOffersTheTextOfACutOffSave();
    void killedInPlaceSaveKeepsAWholeText_data();
    void killedInPlaceSaveKeepsAWholeText();
    void openedTextKeepsTheBoxsWays();

private:
    // Builds a name in the row's own folder and creates nothing; tests use it for files that must
    // not exist yet as well.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Opens a file through File > Open and its dialog.
    void openFile(const QString &file);
    std::unique_ptr<Session> m_session;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Checks nothing itself, since some callers expect the open to be answered with a question. The
// file dialog must be the first modal to appear: an editor with unsaved text would bring up the
// save question before it, which is why callers start from an empty editor, set intSaved to 1 or
// queue an answer beforehand.
void TestFiles::openFile(const QString &file)
{
    modals().pickFile(file);
    form1().mnuFileOpen_Click();
}

// A row reads as a small scene. "new yes, save as" types "abc", answers Yes and picks saved.htm;
// it expects the three-button question and then a file dialog, an empty editor under the default
// title, and "abc\r\n" in the file. The script and the modals shown must stay in step, one answer
// for one modal.
void TestFiles::promptTable_data()
{
    QTest::addColumn<QString>("command");   // new, open, exit, close
    QTest::addColumn<QString>("setup");     // empty, typed, saved, opened
    QTest::addColumn<QStringList>("script"); // answers to the modals, in order
    QTest::addColumn<QStringList>("shown");  // what appeared: YNC, YN, file
    QTest::addColumn<QByteArray>("text");    // the editor's text after; "-" when closed
    QTest::addColumn<bool>("defaultTitle");
    QTest::addColumn<QByteArray>("written"); // content of saved.htm; "-" for none

    // Stands for "the window is closed" in the text column and for "the file does not exist" in
    // the written column. An empty byte array is something else: a window that is open with no
    // text in it.
    const QByteArray none = "-";
    const QByteArray typedSaved = Typed + "\r\n";
    using L = QStringList;
    QTest::newRow("new empty") << "new" << "empty" << L{} << L{} << QByteArray() << true << none;
    QTest::newRow("new saved") << "new" << "saved" << L{} << L{} << QByteArray() << true << none;
    QTest::newRow("new no") << "new" << "typed" << L{"no"} << L{"YNC"} << QByteArray() << true << none;
    QTest::newRow("new cancel") << "new" << "typed" << L{"cancel"} << L{"YNC"} << Typed << true << none;
    QTest::newRow("new closed box") << "new" << "typed" << L{"close"} << L{"YNC"} << Typed << true << none;
    QTest::newRow("new yes, save as") << "new" << "typed" << L{"yes", "pick"} << L{"YNC", "file"} << QByteArray()
                                      << true << typedSaved;
    QTest::newRow("new yes, dialog cancelled") << "new" << "typed" << L{"yes", "cancel"} << L{"YNC", "file"}
                                               << Typed << true << none;
    QTest::newRow("new no after open") << "new" << "opened" << L{"no"} << L{"YNC"} << QByteArray() << true << none;
    // Yes on an opened document saves to its own file without a dialog. The text and the file's
    // title stay in the window here, unlike in the rows where Yes goes through Save As and the
    // editor ends up empty.
    QTest::newRow("new yes after open saves") << "new" << "opened" << L{"yes"} << L{"YNC"} << OpenedContent
                                              << false << none;
    QTest::newRow("open cancel keeps text") << "open" << "typed" << L{"cancel"} << L{"YNC"} << Typed << true
                                            << none;
    // No throws the text away before the file dialog appears, so cancelling that dialog afterwards
    // leaves an empty editor and does not bring the text back.
    QTest::newRow("open no") << "open" << "typed" << L{"no", "cancel"} << L{"YNC", "file"} << QByteArray() << true
                             << none;
    QTest::newRow("open yes, save as cancelled") << "open" << "typed" << L{"yes", "cancel"} << L{"YNC", "file"}
                                                 << Typed << true << none;
    QTest::newRow("open yes") << "open" << "typed" << L{"yes", "pick", "cancel"} << L{"YNC", "file", "file"}
                              << QByteArray() << true << typedSaved;
    QTest::newRow("open empty") << "open" << "empty" << L{"cancel"} << L{"file"} << QByteArray() << true << none;
    // A saved text brings no question, and it is still in the editor when the dialog is cancelled.
    QTest::newRow("open saved") << "open" << "saved" << L{"cancel"} << L{"file"} << Typed << true << none;
    QTest::newRow("exit empty") << "exit" << "empty" << L{} << L{} << none << true << none;
    QTest::newRow("exit saved") << "exit" << "saved" << L{} << L{} << none << true << none;
    QTest::newRow("exit no") << "exit" << "typed" << L{"no"} << L{"YNC"} << none << true << none;
    QTest::newRow("exit cancel stays") << "exit" << "typed" << L{"cancel"} << L{"YNC"} << Typed << true << none;
    QTest::newRow("exit yes") << "exit" << "typed" << L{"yes", "pick"} << L{"YNC", "file"} << none << true
                              << typedSaved;
    QTest::newRow("exit yes, dialog cancelled stays") << "exit" << "typed" << L{"yes", "cancel"}
                                                      << L{"YNC", "file"} << Typed << true << none;
    QTest::newRow("close empty") << "close" << "empty" << L{} << L{} << none << true << none;
    // Closing the window asks with Yes and No alone, while New, Open and Exit offer Cancel as
    // well. The ways to stay are thus the box's close button, Esc, or a cancelled Save As after
    // Yes.
    QTest::newRow("close no") << "close" << "typed" << L{"no"} << L{"YN"} << none << true << none;
    QTest::newRow("close yes") << "close" << "typed" << L{"yes", "pick"} << L{"YN", "file"} << none << true
                               << typedSaved;
    QTest::newRow("close yes, dialog cancelled stays") << "close" << "typed" << L{"yes", "cancel"}
                                                       << L{"YN", "file"} << Typed << true << none;
    // Esc and the close button are no answer: the window and its text stay.
    QTest::newRow("close, box closed, stays") << "close" << "typed" << L{"close"} << L{"YN"} << Typed << true << none;
    QTest::newRow("close, Esc, stays") << "close" << "typed" << L{"escape"} << L{"YN"} << Typed << true << none;
    QTest::newRow("new, Esc") << "new" << "typed" << L{"escape"} << L{"YNC"} << Typed << true << none;
    QTest::newRow("exit, Esc, stays") << "exit" << "typed" << L{"escape"} << L{"YNC"} << Typed << true << none;
    // The title column has no effect in rows that end with the window closed, as promptTable does
    // not look at the caption then.
    QTest::newRow("close after open yes") << "close" << "opened" << L{"yes"} << L{"YN"} << none << false << none;
}

// Brings the editor into the row's starting state, queues the row's answers, gives the command and
// then compares what appeared, what the editor holds and what is on disk.
void TestFiles::promptTable()
{
    QFETCH(QString, command);
    QFETCH(QString, setup);
    QFETCH(QStringList, script);
    QFETCH(QStringList, shown);
    QFETCH(QByteArray, text);
    QFETCH(bool, defaultTitle);
    QFETCH(QByteArray, written);

    Form1 &f = form1();
    const QString opened = path(QStringLiteral("opened.htm"));
    writeFile(opened, OpenedContent);
    if (setup == QLatin1String("typed") || setup == QLatin1String("saved")) {
        typeIntoEditor(QString::fromLatin1(Typed));
        // Marks the text as saved without saving it. No file is written, so the "saved" rows can
        // expect saved.htm to be absent.
        if (setup == QLatin1String("saved"))
            f.intSaved = 1;
    } else if (setup == QLatin1String("opened")) {
        openFile(opened);
        QCOMPARE(editorBytes(), OpenedContent);
        QCOMPARE(f.caption(), opened);
    }
    // The Open dialog used for the setup must be finished and forgotten, as the list of modals
    // compared further down is to hold just those that the row's command brings up.
    QTRY_VERIFY(modals().done());
    modals().reset();

    // This file does not exist when it is picked, so the dialog has no reason to ask about
    // replacing and the script needs no answer for that.
    const QString saved = path(QStringLiteral("saved.htm"));
    for (const QString &step : script) {
        if (step == QLatin1String("yes"))
            modals().answer(QMessageBox::Yes);
        else if (step == QLatin1String("no"))
            modals().answer(QMessageBox::No);
        else if (step == QLatin1String("close"))
            modals().closeWindow();
        else if (step == QLatin1String("escape"))
            modals().pressEscape();
        else if (step == QLatin1String("pick"))
            modals().pickFile(saved);
        else if (step == QLatin1String("cancel"))
            modals().then([](QWidget *w) {
                // "cancel" has to fit two kinds of modal. A message box has a Cancel button to
                // click; anything else is taken for the file dialog, whose reject is queued so
                // that it runs after this handler has returned.
                if (auto *box = qobject_cast<QMessageBox *>(w))
                    box->button(QMessageBox::Cancel)->click();
                else
                    QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
            });
    }

    if (command == QLatin1String("new"))
        f.mnuFileNew_Click();
    else if (command == QLatin1String("open"))
        f.mnuFileOpen_Click();
    else if (command == QLatin1String("exit"))
        f.mnuFileExit_Click();
    else
        f.window()->close();
    // Lets events that the command queued, such as those of a closing window, take effect before
    // anything is checked.
    QCoreApplication::processEvents();

    QStringList got;
    for (const SeenModal &m : modals().seen()) {
        QVERIFY2(!m.unexpected, qPrintable(QStringLiteral("unexpected ") + m.className + QLatin1Char(' ') + m.text));
        if (m.className == QLatin1String("QFileDialog")) {
            got << QStringLiteral("file");
        } else {
            // The wording and the icon are the same for all four commands, so the number of
            // buttons is what tells one form of the question from the other.
            QCOMPARE(m.text, QStringLiteral("Do you Want To Save Changes?"));
            QCOMPARE(m.icon, int(QMessageBox::Question));
            got << (m.buttons.size() == 3 ? QStringLiteral("YNC") : QStringLiteral("YN"));
        }
    }
    // Compares the modals by kind and order. The done() check after it then shows that no queued
    // answer was left unused.
    QCOMPARE(got, shown);
    QVERIFY(modals().done());

    if (text == "-") {
        // In a closed state the form is unloaded, so the editor and the caption are read just in
        // the other branch.
        QVERIFY(!f.isLoaded());
    } else {
        QVERIFY(f.isLoaded());
        QCOMPARE(editorBytes(), text);
        QCOMPARE(f.caption() == Form1::DefaultTitle, defaultTitle);
    }
    if (written == "-")
        QVERIFY(!QFile::exists(saved));
    else
        QCOMPARE(readFile(saved), written);
    // Yes wrote the opened file itself, with the added line end: "<p>doc</p>\r\n". The row's
    // written column speaks of saved.htm and cannot show this.
    if (setup == QLatin1String("opened") && script.contains(QStringLiteral("yes")))
        QCOMPARE(readFile(opened), OpenedContent + "\r\n");
    // The rows with "pick" are left out. In the others Close, Save, Save As and the toolbar's Save
    // are disabled after New, also in those where Cancel or Esc left the text standing.
    if (command == QLatin1String("new") && f.isLoaded() && !script.contains(QStringLiteral("pick"))) {
        QVERIFY(!f.mnuFileClose->isEnabled());
        QVERIFY(!f.mnuFileSave->isEnabled());
        QVERIFY(!f.mnuFileSaveAs->isEnabled());
        QVERIFY(!f.Toolbar1->Buttons(3)->Enabled());
    }
}

// An empty "shown" means that the editor holds the same bytes as the file. Just the Windows-1252
// row differs, since the editor holds UTF-8: there the byte e9 shows as c3 a9, and the byte 80 as
// e2 82 ac.
void TestFiles::openThenSaveIsByteExact_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("shown"); // the box's bytes, where they differ from the file's
    QTest::newRow("CR LF") << QByteArray("<html>\r\n<body>\r\n</body>\r\n</html>\r\n") << QByteArray();
    QTest::newRow("lone LF") << QByteArray("<html>\n</html>") << QByteArray();
    QTest::newRow("lone CR") << QByteArray("<html>\r</html>\r") << QByteArray();
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd") << QByteArray();
    // Not UTF-8, so Windows-1252: the box shows its characters.
    QTest::newRow("invalid UTF-8") << QByteArray("<p>caf\xe9 \xff\xfe\x80</p>")
                                   << QByteArray("<p>caf\xc3\xa9 \xc3\xbf\xc3\xbe\xe2\x82\xac</p>");
    // The length is given because the text contains NULs; without it the array would end before
    // the first one. The nine bytes are "<p>", a NUL, "</p>" and a NUL.
    QTest::newRow("NUL") << QByteArray("<p>\0</p>\0", 9) << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestFiles::openThenSaveIsByteExact()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, shown);
    Form1 &f = form1();
    const QString file = path(QStringLiteral("page.htm"));
    writeFile(file, content);
    openFile(file);
    QCOMPARE(editorBytes(), shown.isEmpty() ? content : shown);
    QCOMPARE(f.caption(), file);
    QCOMPARE(f.strFilePath, file);
    QCOMPARE(f.intHasFile, qint16(1));
    QCOMPARE(f.intOpened, qint16(1));
    QVERIFY(f.mnuFileSave->isEnabled());
    QVERIFY(f.Toolbar1->Buttons(3)->Enabled());
    QVERIFY(f.mnuFileClose->isEnabled());
    QCOMPARE(f.cdbOpenSave.DialogTitle, QStringLiteral("File Open"));
    QVERIFY(f.cdbOpenSave.CancelError);

    f.mnuFileSave_Click();
    // The file gets back its own bytes plus one CR LF, whatever its line ends or encoding. In the
    // Windows-1252 row the character shown as c3 a9 is written as the single byte e9 again, and
    // the empty file becomes just "\r\n".
    QCOMPARE(readFile(file), content + "\r\n");
    QCOMPARE(f.intSaved, qint16(1));
    // A Save clears the path while the text stays in the window.
    // saveNeverWritesAnEarlierDocumentsFile shows the result: the next Save asks for a name.
    QVERIFY(f.strFilePath.isEmpty());
    QVERIFY(modals().seen().size() == 1); // only the Open dialog
}

// Once a New has been answered with Yes and gone through Save As, a later Save As from the menu
// empties the editor too. Without such a New before it, Save As keeps the text, as
// editAfterSaveBringsPromptBack checks.
void TestFiles::saveAsAfterYesEmptiesEditor()
{
    Form1 &f = form1();
    typeIntoEditor(QStringLiteral("first"));
    modals().answer(QMessageBox::Yes);
    modals().pickFile(path(QStringLiteral("one.htm")));
    f.mnuFileNew_Click();
    QCOMPARE(f.intAfterSave, qint16(23));
    QVERIFY(f.txtNotepad->isEmpty());

    typeIntoEditor(QStringLiteral("second"));
    QVERIFY(f.mnuFileSaveAs->isEnabled());
    // Picked without an extension. The dialog's default extension "htm" completes the name, so the
    // text lands in two.htm.
    modals().pickFile(path(QStringLiteral("two")));
    f.mnuFileSaveAs->trigger();
    QCOMPARE(readFile(path(QStringLiteral("two.htm"))), QByteArray("second\r\n"));
    QVERIFY(f.txtNotepad->isEmpty());
    QCOMPARE(f.caption(), Form1::DefaultTitle);
    QCOMPARE(f.intHasFile, qint16(0));
    QVERIFY(!f.mnuFileClose->isEnabled());
    QVERIFY(!f.mnuFileSave->isEnabled());
    QVERIFY(!f.mnuFileSaveAs->isEnabled());
    QVERIFY(!f.Toolbar1->Buttons(3)->Enabled());
    QCOMPARE(f.cdbOpenSave.Filter, QStringLiteral("*.html;*.htm"));
    QCOMPARE(f.cdbOpenSave.DefaultExt, QStringLiteral("htm"));
}

// Follows the saved mark over a sequence of commands: Save As sets it, typing clears it, and from
// then on New, Exit and closing the window must ask again.
void TestFiles::editAfterSaveBringsPromptBack()
{
    Form1 &f = form1();
    typeIntoEditor(QStringLiteral("kept"));
    modals().pickFile(path(QStringLiteral("doc.htm")));
    f.mnuFileSaveAs_Click();
    QCOMPARE(f.intSaved, qint16(1));
    QCOMPARE(editorBytes(), QByteArray("kept"));
    QCOMPARE(f.caption(), path(QStringLiteral("doc.htm")));

    typeIntoEditor(QStringLiteral(" and more"));
    // Typing alone cleared the mark, so the New that follows has something to ask about.
    QCOMPARE(f.intSaved, qint16(0));
    modals().answer(QMessageBox::Cancel);
    f.mnuFileNew_Click();
    QCOMPARE(modals().seen().size(), 2);
    // Index 1 is New's question; index 0 is the Save As dialog from the beginning.
    QCOMPARE(modals().seen()[1].text, QStringLiteral("Do you Want To Save Changes?"));
    QCOMPARE(editorBytes(), QByteArray("kept and more"));

    // An Exit that asked does not stop a later close of a reopened window from asking.
    modals().answer(QMessageBox::Cancel);
    f.mnuFileExit_Click();
    QVERIFY(f.isLoaded());
    // Sets the field by hand to the state in which a question was already put. Closing must ask
    // all the same, or the text would vanish without a word.
    f.intAsked = 1;
    modals().answer(QMessageBox::No);
    f.window()->close();
    QVERIFY(!f.isLoaded());
    // The four modals are the Save As dialog, New's question, Exit's question and the question on
    // closing.
    QCOMPARE(modals().seen().size(), 4);
}

// Guards against one document's text landing in the file of another. A remembered path together
// with an enabled Save must not be enough to write there.
void TestFiles::saveNeverWritesAnEarlierDocumentsFile()
{
    Form1 &f = form1();
    const QString first = path(QStringLiteral("first.htm"));
    writeFile(first, "first document");
    openFile(first);
    // Open again: throw the text away, then cancel the dialog. Save stays enabled.
    modals().answer(QMessageBox::No);
    modals().cancel();
    f.mnuFileOpen_Click();
    QVERIFY(f.txtNotepad->isEmpty());
    // This is the risky state on purpose: the editor is empty, yet the form still remembers
    // first.htm and offers Save.
    QCOMPARE(f.strFilePath, first);
    QVERIFY(f.mnuFileSave->isEnabled());

    typeIntoEditor(QStringLiteral("another document"));
    // Answers the Save As dialog that Save must open here. Had Save used the remembered path
    // instead, no dialog would appear and first.htm would hold the new text.
    modals().cancel();
    f.mnuFileSave_Click();
    QCOMPARE(modals().seen().last().className, QStringLiteral("QFileDialog"));
    QCOMPARE(modals().seen().last().title, QStringLiteral("Save As"));
    QCOMPARE(readFile(first), QByteArray("first document"));

    // A second Save after a Save asks for a name instead of writing nowhere.
    setEditorBytes(QByteArray());
    openFile(first);
    f.mnuFileSave_Click();
    QVERIFY(f.strFilePath.isEmpty());
    // The count is taken after the first Save, so the difference belongs to the second Save alone.
    const int before = modals().seen().size();
    modals().cancel();
    f.mnuFileSave_Click();
    QCOMPARE(modals().seen().size(), before + 1);
    // There is one CR LF and not two: the second Save, cancelled in its dialog, wrote nothing.
    QCOMPARE(readFile(first), QByteArray("first document\r\n"));
}

void TestFiles::newOnEmptyEditorForgetsTheFile_data()
{
    // Close and New must forget the file alike, so both go through the same steps.
    QTest::addColumn<bool>("close");
    QTest::newRow("New") << false;
    QTest::newRow("Close") << true;
}

// The user empties an opened document and starts a new one: the new document has no
// file, so a Yes in a later prompt asks for a name instead of writing over the old file.
void TestFiles::newOnEmptyEditorForgetsTheFile()
{
    QFETCH(bool, close);
    Form1 &f = form1();
    const QString first = path(QStringLiteral("first.htm"));
    writeFile(first, "first document");
    openFile(first);
    // The text is removed with real key presses, so the change takes the same way through the
    // editor as a user's.
    pressKey(f.window(), Qt::Key_A, Qt::ControlModifier);
    pressKey(f.window(), Qt::Key_Delete);
    QVERIFY(f.txtNotepad->isEmpty());
    close ? f.mnuFileClose_Click() : f.mnuFileNew_Click();
    QVERIFY(!f.mnuFileSave->isEnabled()); // the command ran
    QCOMPARE(modals().seen().size(), 1);  // the Open dialog only: nothing to ask about

    typeIntoEditor(QStringLiteral("another document"));
    modals().answer(QMessageBox::Yes);
    modals().cancel();
    f.mnuFileNew_Click();
    QTRY_VERIFY(modals().done());
    // The three modals are the Open dialog, the question, and the Save As dialog that Yes leads
    // to. A Yes that saved without that dialog would have used the old path.
    QCOMPARE(modals().seen().size(), 3);
    QCOMPARE(modals().seen().last().className, QStringLiteral("QFileDialog"));
    QCOMPARE(modals().seen().last().title, QStringLiteral("Save As"));
    QCOMPARE(readFile(first), QByteArray("first document"));
    QCOMPARE(editorBytes(), QByteArray("another document"));
}

// Runs Save As over an existing file twice, first refusing the replacement and then accepting it,
// and checks the file's content after each.
void TestFiles::saveAsAsksBeforeReplacing()
{
    Form1 &f = form1();
    const QString existing = path(QStringLiteral("existing.htm"));
    writeFile(existing, "old");
    typeIntoEditor(QStringLiteral("new"));
    // A guarded pointer, which turns null when the dialog is deleted. The second handler uses it
    // from a timer, after the first handler has returned.
    QPointer<QWidget> fileDialog;
    modals().then([&](QWidget *w) {
        fileDialog = w;
        w->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(existing);
        // Queued, so that this handler returns before the dialog acts on the name. The replace
        // question then opens as a modal of its own and meets the next handler.
        QMetaObject::invokeMethod(w, "accept", Qt::QueuedConnection);
    });
    modals().then([&](QWidget *w) {
        // Do not replace; then leave the file dialog.
        qobject_cast<QMessageBox *>(w)->button(QMessageBox::No)->click();
        // Waits until the message box has closed before leaving the dialog underneath it. With the
        // dialog as the timer's context, the call is dropped if the dialog no longer exists by
        // then.
        QTimer::singleShot(50, fileDialog, [&] { qobject_cast<QDialog *>(fileDialog.data())->reject(); });
    });
    f.mnuFileSaveAs_Click();
    QCOMPARE(modals().seen().size(), 2);
    QVERIFY(modals().seen()[1].text.contains(QStringLiteral("existing.htm")));
    QCOMPARE(readFile(existing), QByteArray("old"));
    QCOMPARE(f.intSaved, qint16(0));

    // Clears the flags for the second round, to show that the replace question does not depend on
    // them.
    f.cdbOpenSave.Flags = 0; // asks whatever the flags say
    modals().pickFile(existing);
    modals().answer(QMessageBox::Yes);
    f.mnuFileSaveAs_Click();
    QCOMPARE(readFile(existing), QByteArray("new\r\n"));
    // Two rounds with a file dialog and a question each make four modals.
    QCOMPARE(modals().seen().size(), 4);
    for (const SeenModal &m : modals().seen())
        QVERIFY(!m.unexpected);
}

// A null "typed" differs from an empty one: null leaves the name box as the dialog filled it. The
// expected names are in sorted order, since the test sorts what it finds. The pages are the files
// that match the form's own "*.html;*.htm".
void TestFiles::wildcardNameFiltersTheListing_data()
{
    QTest::addColumn<QString>("command"); // open, save as
    QTest::addColumn<QString>("typed");   // null: the name box as the dialog shows it
    QTest::addColumn<QStringList>("listed");
    const QStringList pages{QStringLiteral("b.html"), QStringLiteral("d.htm")};
    QTest::newRow("save as, name untouched") << "save as" << QString() << pages;
    QTest::newRow("open, name untouched") << "open" << QString() << pages;
    QTest::newRow("save as, star") << "save as" << "*.txt" << QStringList{QStringLiteral("c.txt")};
    QTest::newRow("save as, question mark") << "save as" << "?.htm" << QStringList{QStringLiteral("d.htm")};
    // Patterns are separated by a semicolon, and a name matching either one is listed: "b*" brings
    // b.html and "*.txt" brings c.txt.
    QTest::newRow("open, two patterns") << "open" << "*.txt; b*" << QStringList{"b.html", "c.txt"};
    // A pattern may carry a folder in front. The list then shows the matches in that folder, here
    // e.txt in sub.
    QTest::newRow("save as, in a folder") << "save as" << "sub/*" << QStringList{QStringLiteral("e.txt")};
}

// A name with "*" or "?" in the name box is a pattern: Enter lists the names it matches
// and chooses nothing; a real name typed after it is chosen.
void TestFiles::wildcardNameFiltersTheListing()
{
    QFETCH(QString, command);
    QFETCH(QString, typed);
    QFETCH(QStringList, listed);
    Form1 &f = form1();
    for (const char *name : {"b.html", "c.txt", "d.htm"})
        writeFile(path(QString::fromLatin1(name)), "old");
    QDir(m_dir->path()).mkdir(QStringLiteral("sub"));
    writeFile(path(QStringLiteral("sub/e.txt")), "old");
    // Open a page there first, so the dialog opens in its folder.
    openFile(path(QStringLiteral("b.html")));
    QCOMPARE(editorBytes(), QByteArray("old"));
    if (command == QLatin1String("open"))
        modals().answer(QMessageBox::No); // do not save the page opened first
    else
        typeIntoEditor(QStringLiteral("new "));
    // Taken before the dialog opens and compared at the end. A pattern mistaken for a file name
    // would show up as an extra entry, such as a file called "*.txt".
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    QStringList shown;
    bool stayedUp = false;
    modals().then([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        if (!typed.isNull()) {
            // Selects the suggested name so that the typed pattern replaces it and is not added to
            // it.
            name->selectAll();
            typeText(dialog, typed);
            QCOMPARE(name->text(), typed);
        }
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
        QVERIFY(view);
        // The files listed; folders are always listed.
        auto names = [view] {
            QStringList out;
            const QAbstractItemModel *model = view->model();
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = model->index(row, 0, view->rootIndex());
                const bool folder = QFileInfo(index.data(QFileSystemModel::FilePathRole).toString()).isDir();
                // A name that does not match may be kept in the model as a disabled row, so just
                // enabled rows count as listed.
                if (!folder && (model->flags(index) & Qt::ItemIsEnabled))
                    out << index.data().toString();
            }
            out.sort();
            return out;
        };
        // Retries because the file system model loads and filters folders in the background; right
        // after Enter the list may still be the old one.
        QTRY_COMPARE(names(), listed);
        shown = names();
        // Noted here and checked after the command, when the dialog is gone. Enter on a pattern
        // must not have accepted the dialog.
        stayedUp = dialog->isVisible();
        // Then a real name: Open takes the file, Save As writes it.
        name->setText(path(QStringLiteral("d.htm")));
        // From the event loop: Save As asks whether to replace d.htm in a box of its own.
        QTimer::singleShot(0, dialog, [dialog] { QTest::keyClick(dialog->windowHandle(), Qt::Key_Return); });
    });
    if (command == QLatin1String("open")) {
        f.mnuFileOpen_Click();
    } else {
        modals().answer(QMessageBox::Yes); // replace d.htm
        f.mnuFileSaveAs_Click();
    }
    QTRY_VERIFY(modals().done());
    QVERIFY(stayedUp);
    QCOMPARE(shown, listed);
    // d.htm was there from the start, so the listing is the same even after Save As has replaced
    // it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    if (command == QLatin1String("open")) {
        QCOMPARE(editorBytes(), QByteArray("old"));
        QCOMPARE(f.caption(), path(QStringLiteral("d.htm")));
    } else {
        QCOMPARE(readFile(path(QStringLiteral("d.htm"))), QByteArray("new old\r\n"));
        QCOMPARE(f.caption(), path(QStringLiteral("d.htm")));
    }
    for (const SeenModal &m : modals().seen())
        QVERIFY(!m.unexpected);
}

// Saving through a symbolic link must change the file that the link points to. Writing a new file
// under the link's name would replace the link and leave the target with its old text.
void TestFiles::saveKeepsPermissionsAndLinks()
{
    Form1 &f = form1();
    const QString target = path(QStringLiteral("target.htm"));
    const QString link = path(QStringLiteral("link.htm"));
    writeFile(target, "old");
    // Owner read and write, group read: 0640, chosen so that a file made anew with default
    // permissions would probably stand out.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    QVERIFY(QFile::link(target, link));
    openFile(link);
    typeIntoEditor(QStringLiteral("x"));
    f.mnuFileSave_Click();
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), QByteArray("xold\r\n"));
    // Besides the owner's bits Qt reports the rights of the current user, so ReadUser and
    // WriteUser belong to the expected value although nobody set them.
    QCOMPARE(QFile::permissions(target),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
                 QFileDevice::ReadGroup);
}

// The folder's mode 0555 forbids new files while the file's 0666 allows writing, so a temporary
// file beside it is impossible and the text has to go into the existing file.
void TestFiles::readOnlyFolderWritesInPlace()
{
    const QString folder = folderForUser(*m_dir);
    const QString file = folder + QStringLiteral("/inplace.htm");
    writeFile(file, "old");
    ::chmod(QFile::encodeName(file).constData(), 0666);
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    // Created while the process still has its full rights. The save under AsUser needs a cache
    // folder that user 65534 may write, because a copy of the text is kept there during the
    // rewrite.
    CacheForUser cache;
    QString error;
    bool ok = false;
    {
        AsUser user;
        if (!user.dropped)
            QSKIP("needs a user whose permissions are checked");
        ok = documentfile::write(file, "new", 3, &error);
    }
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(readFile(file), QByteArray("new\r\n"));
    // The copy kept in the cache folder while the file was rewritten is gone.
    QCOMPARE(cache.entries(), QStringList());
}

// Each row makes the save fail at another place: the target's own permissions, the folder's
// permissions, the space on the disk, or a folder that has disappeared since the file was opened.
void TestFiles::failuresAreReported_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only file") << "readonly-file";
    QTest::newRow("read-only folder") << "readonly-folder";
    QTest::newRow("full disk") << "full";
    QTest::newRow("folder gone before Save") << "missing";
}

// After a failed save the user must be able to go on as if it had not been tried, so the text, the
// title, the path and the marks are compared with their values from before.
void TestFiles::failuresAreReported()
{
    QFETCH(QString, kind);
    Form1 &f = form1();
    const QString folder = folderForUser(*m_dir);
    QString target;
    bool asUser = false;
    bool viaSave = false;
    // Optional, so that a disk is mounted for one row alone. It lives to the end of the test, as
    // the target lies on it.
    std::optional<SmallDisk> disk;
    if (kind == QLatin1String("readonly-file")) {
        target = folder + QStringLiteral("/ro.htm");
        writeFile(target, "old");
        ::chmod(QFile::encodeName(target).constData(), 0444);
        asUser = true;
    } else if (kind == QLatin1String("readonly-folder")) {
        QDir().mkpath(folder + QStringLiteral("/locked"));
        ::chmod(QFile::encodeName(folder + QStringLiteral("/locked")).constData(), 0555);
        target = folder + QStringLiteral("/locked/page.htm");
        asUser = true;
    } else if (kind == QLatin1String("full")) {
        disk.emplace(folder + QStringLiteral("/disk"));
        if (!disk->mounted)
            QSKIP(qPrintable(disk->why));
        QFile filler(disk->path + QStringLiteral("/filler"));
        // Unbuffered, so each write reaches the file system and a full disk shows in the result at
        // once.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(64 << 10, 'f');
        // Writes blocks of 64 KiB until one comes back short or fails. On a disk of one megabyte
        // that happens after at most 16 whole blocks.
        while (filler.write(block) == block.size()) {
        }
        target = disk->path + QStringLiteral("/page.htm");
    } else {
        QDir().mkpath(folder + QStringLiteral("/gone"));
        target = folder + QStringLiteral("/gone/page.htm");
        writeFile(target, "page");
        // Opened first and its folder deleted afterwards, so that Save goes straight to a known
        // path that no longer exists, without a dialog.
        openFile(target);
        QDir(folder + QStringLiteral("/gone")).removeRecursively();
        viaSave = true;
    }

    typeIntoEditor(QStringLiteral("precious"));
    // The snapshot is taken after typing, since typing itself changes the text and the saved mark.
    const QByteArray textBefore = editorBytes();
    const QString titleBefore = f.caption();
    const QString pathBefore = f.strFilePath;
    const qint16 hasFileBefore = f.intHasFile;
    if (!viaSave)
        modals().pickFile(target);
    // The overwrite question where the file exists, then the report.
    answerReplaceThenReport();
    {
        // The rights are dropped in every row, also for the full disk and the missing folder. Just
        // the two rows that depend on permissions have to skip where that is not possible.
        AsUser user;
        if (asUser && !user.dropped)
            QSKIP("needs a user whose permissions are checked");
        if (viaSave)
            f.mnuFileSave_Click();
        else
            f.mnuFileSaveAs_Click();
    }
    ::chmod(QFile::encodeName(folder + QStringLiteral("/locked")).constData(), 0777);

    QCOMPARE(editorBytes(), textBefore);
    QCOMPARE(f.intSaved, qint16(0));
    QCOMPARE(f.intHasFile, hasFileBefore);
    QCOMPARE(f.caption(), titleBefore);
    QCOMPARE(f.strFilePath, pathBefore);
    // The report is the last modal in every row, whether a replace question came before it or not.
    const SeenModal &report = modals().seen().last();
    QVERIFY2(report.text.startsWith(QStringLiteral("Cannot save")), qPrintable(report.text));
    QVERIFY2(report.text.contains(QFileInfo(target).fileName()), qPrintable(report.text));
    if (kind == QLatin1String("readonly-file"))
        QCOMPARE(readFile(target), QByteArray("old"));
    // The system's own reason, never an unknown error.
    QVERIFY2(!report.text.contains(QStringLiteral("Unknown error")), qPrintable(report.text));
    if (kind == QLatin1String("full"))
        QVERIFY2(report.text.contains(reason(ENOSPC)), qPrintable(report.text));
}

// Calls the file layer directly, without the form. The error text is cleared between the calls, so
// that a message left over from the call before cannot pass for a new one.
void TestFiles::documentFileErrors()
{
    const QString folder = path(QStringLiteral("sub"));
    QDir().mkpath(folder);
    QString error;
    QByteArray data;
    QVERIFY(!documentfile::write(folder, "x", 1, &error));
    QVERIFY(error.contains(QStringLiteral("folder")));
    error.clear();
    QVERIFY(!documentfile::read(folder, 100, &data, &error));
    QVERIFY(error.contains(QStringLiteral("folder")));
    error.clear();
    QVERIFY(!documentfile::write(path(QStringLiteral("no/such/page.htm")), "x", 1, &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    QVERIFY(!documentfile::read(path(QStringLiteral("missing.htm")), 100, &data, &error));
    QVERIFY(!error.isEmpty());
}

// An Open that fails must leave the editor's text in place, and the path of the document it came
// from. A half-done switch could let the next Save write this text into the wrong file.
void TestFiles::failedOpenKeepsEverything()
{
    Form1 &f = form1();
    const QString good = path(QStringLiteral("good.htm"));
    writeFile(good, "good");
    openFile(good);
    typeIntoEditor(QStringLiteral("edited "));
    f.intSaved = 1; // no prompt: go straight to the dialog
    const QString folder = folderForUser(*m_dir);
    const QString unreadable = folder + QStringLiteral("/secret.htm");
    writeFile(unreadable, "secret");
    ::chmod(QFile::encodeName(unreadable).constData(), 0);
    modals().pickFile(unreadable);
    modals().answer(QMessageBox::Ok);
    {
        AsUser user;
        if (!user.dropped)
            QSKIP("needs a user whose permissions are checked");
        f.mnuFileOpen_Click();
    }
    QCOMPARE(modals().seen().last().className, QStringLiteral("QMessageBox"));
    QVERIFY(modals().seen().last().text.contains(QStringLiteral("secret.htm")));
    QCOMPARE(editorBytes(), QByteArray("edited good"));
    // The title returns to the default although strFilePath still names good.htm, so the two do
    // not go together after a failed open.
    QCOMPARE(f.caption(), Form1::DefaultTitle);
    QCOMPARE(f.strFilePath, good);
    // Save cannot put this text over the file that failed to open.
    f.mnuFileSave_Click();
    ::chmod(QFile::encodeName(unreadable).constData(), 0644);
    QCOMPARE(readFile(unreadable), QByteArray("secret"));
}

void TestFiles::tooLargeFileIsRefused()
{
    const QString huge = path(QStringLiteral("huge.htm"));
    {
        QFile file(huge);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One byte more than the editor takes, the smallest size that has to be refused.
        QVERIFY(file.resize(NotepadBox::MaxBytes + 1)); // sparse: costs no disk
    }
    typeIntoEditor(QStringLiteral("kept"));
    form1().intSaved = 1;
    modals().pickFile(huge);
    modals().answer(QMessageBox::Ok);
    form1().mnuFileOpen_Click();
    QVERIFY(modals().seen().last().text.contains(QStringLiteral("huge.htm")));
    // The report also has to name the limit, so the user learns why the file is refused.
    QVERIFY(modals().seen().last().text.contains(QStringLiteral("at most")));
    QCOMPARE(editorBytes(), QByteArray("kept"));
    QCOMPARE(form1().intHasFile, qint16(0));
}

// The new text must appear under the file's name as a whole or not at all. A child process does
// the saving, so that a kill at any moment stands for a crash.
void TestFiles::killedSaveLeavesOldOrNew()
{
    const QString file = path(QStringLiteral("large.htm"));
    // The old content has 8 MiB and the new one 256 MiB. The size alone therefore tells which of
    // the two the file holds, and any other size means a torn file.
    const QByteArray oldContent(8 << 20, 'o');
    // The new content is the large one, so the kill lands while it is being written.
    const qint64 newSize = 256ll << 20;
    int killedMidWrite = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        writeFile(file, oldContent);
        QProcess child;
        // Starts this same program again; main() sees the first argument and does a single write
        // instead of running the tests.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--write-large"), file, QString::number(newSize)});
        QVERIFY(child.waitForStarted());
        // Wait until it has a file open in the folder (its unnamed temporary file), then
        // kill it mid-write.
        const QString procFds = QStringLiteral("/proc/%1/fd").arg(child.processId());
        // Lists where the child's descriptors point. An unnamed temporary file still shows a path
        // that begins with the folder it was made in, so it is found here without having a name in
        // the folder.
        auto writing = [&] {
            for (const QFileInfo &fd : QDir(procFds).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
                if (fd.symLinkTarget().startsWith(m_dir->path()))
                    return true;
            return false;
        };
        QVERIFY(waitUntilWriting(child, writing));
        // Lets the write run on for 0, 40 and then 80 ms, so the three kills land at different
        // points. If the child ends in the meantime, the wait returns early.
        child.waitForFinished(attempt * 40);
        QVERIFY(killWhileRunning(child));
        const qint64 size = QFileInfo(file).size();
        // The two extra bytes are the CR LF that a save adds after the text.
        QVERIFY2(size == oldContent.size() || size == newSize + 2, qPrintable(QString::number(size)));
        if (size == oldContent.size()) {
            QCOMPARE(readFile(file), oldContent);
            ++killedMidWrite;
        }
        // Removes what a killed writer left behind, so the next attempt starts with just the
        // document in the folder.
        for (const QString &left : QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden))
            if (left != QLatin1String("large.htm"))
                QFile::remove(m_dir->filePath(left));
    }
    // With no kill in time nothing was tested, so the result is a skip and not a pass.
    if (killedMidWrite == 0)
        QSKIP("every writer finished its save before the kill reached it");
}

void TestFiles::bigDocumentRoundTrip()
{
    QByteArray content;
    content.reserve(200 << 20);
    // The bytes c3 a9 are valid UTF-8, but the ff in the same line is not, so the whole file is
    // read as Windows-1252. The three bytes c3 a9 ff then become three characters of two bytes
    // each, and a line is 3 bytes longer in the editor than in the file.
    const QByteArray line = "<p class='x'>Lorem ipsum dolor sit amet, caf\xc3\xa9 \xff</p>\r\n";
    // Not UTF-8 (the FF), so Windows-1252; the box holds each line's characters in UTF-8.
    const QByteArray shownLine = "<p class='x'>Lorem ipsum dolor sit amet, caf\xc3\x83\xc2\xa9 \xc3\xbf</p>\r\n";
    qint64 lines = 0;
    for (; content.size() < (200 << 20); ++lines)
        content += line;
    const QString file = path(QStringLiteral("big.htm"));
    writeFile(file, content);
    openFile(file);
    // Checks the full length without fetching the text: the count of lines times the length of a
    // line in UTF-8.
    QCOMPARE(form1().txtNotepad->byteLength(), lines * shownLine.size());
    QCOMPARE(form1().txtNotepad->text(0).toUtf8(), shownLine);
    form1().mnuFileSave_Click();
    const QByteArray back = readFile(file);
    // The file is back at its original size plus the added CR LF, which shows that none of the
    // two-byte characters was written as UTF-8.
    QCOMPARE(back.size(), content.size() + 2);
    QVERIFY(back.startsWith(content.left(1000)));
    QCOMPARE(QCryptographicHash::hash(back.left(content.size()), QCryptographicHash::Sha256),
             QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    QVERIFY(back.endsWith("\r\n"));
}

void TestFiles::toolbarDispatch()
{
    Form1 &f = form1();
    // Clicks the real button widget, so the toolbar's own signal and its dispatch are tested too
    // and not just the command behind it.
    auto click = [&](int index) {
        auto *button = qobject_cast<QToolButton *>(f.Toolbar1->widgetFor(index));
        QVERIFY(button);
        clickOn(button);
    };
    // Save stays disabled until Open chose a file.
    QVERIFY(!f.Toolbar1->Buttons(3)->Enabled());
    const QString file = path(QStringLiteral("tool.htm"));
    writeFile(file, "tool");
    modals().pickFile(file);
    click(2);
    QCOMPARE(editorBytes(), QByteArray("tool"));
    QVERIFY(f.Toolbar1->Buttons(3)->Enabled());
    typeIntoEditor(QStringLiteral("+"));
    click(3);
    QCOMPARE(readFile(file), QByteArray("+tool\r\n"));
    // The buttons used here are 1 for New, 2 for Open and 3 for Save.
    click(1);
    QVERIFY(f.txtNotepad->isEmpty()); // saved, so New empties at once
    QVERIFY(!f.Toolbar1->Buttons(3)->Enabled());

    // Keys are compared exactly.
    typeIntoEditor(QStringLiteral("stays"));
    // Made by hand with a key in lower case that no command answers to. The text must survive, and
    // no box may open.
    tk::ToolbarButton odd;
    odd.Key = QStringLiteral("new");
    f.Toolbar1_ButtonClick(&odd);
    QCOMPARE(editorBytes(), QByteArray("stays"));
    QVERIFY(modals().done());
}

// Enter follows the line ends of the opened file: after "a\nb" it adds a single LF. New has to
// undo that, or a fresh document would inherit the line ends of the one before it.
void TestFiles::newDocumentTakesCrLfAgain()
{
    const QString file = path(QStringLiteral("unix.htm"));
    writeFile(file, "a\nb");
    openFile(file);
    form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    pressKey(form1().txtNotepad, Qt::Key_Return);
    QCOMPARE(editorBytes(), QByteArray("a\nb\n"));
    // The Enter typed above changed the document, so New asks first; No drops it.
    modals().answer(QMessageBox::No);
    form1().mnuFileNew_Click();
    pressKey(form1().txtNotepad, Qt::Key_Return);
    QCOMPARE(editorBytes(), QByteArray("\r\n"));
}

// The devices are named by their own paths and are not created, so their rows need no privilege.
// The regular file is the row that must succeed, and it shows that the refusals come from the kind
// of the file.
void TestFiles::openOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file"); // empty: made in the test's folder
    QTest::addColumn<QString>("refusal");
    QTest::newRow("named pipe") << "fifo" << QString() << "not a regular file";
    QTest::newRow("socket") << "socket" << QString() << "not a regular file";
    QTest::newRow("folder") << "folder" << QString() << "folder";
    QTest::newRow("/dev/zero") << "device" << "/dev/zero" << "not a regular file";
    QTest::newRow("/dev/urandom") << "device" << "/dev/urandom" << "not a regular file";
    QTest::newRow("/dev/null") << "device" << "/dev/null" << "not a regular file";
    QTest::newRow("regular file") << "regular" << QString() << QString();
}

// Opening a pipe for reading waits until somebody writes, and /dev/zero never ends. Open has to
// recognise such a file before it starts reading, and leave the form as it was.
void TestFiles::openOnlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, file);
    QFETCH(QString, refusal);
    Form1 &f = form1();
    if (file.isEmpty()) {
        file = path(QStringLiteral("node.htm"));
        const QString why = makeNode(kind, file);
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("cannot make the node: ") + why));
    }
    if (kind == QLatin1String("folder")) {
        // The file dialog opens a folder instead of choosing it; the file layer refuses it.
        QByteArray data = "unchanged";
        QString error;
        QVERIFY(!documentfile::read(file, NotepadBox::MaxBytes, &data, &error));
        QVERIFY2(error.contains(refusal), qPrintable(error));
        QCOMPARE(data, QByteArray("unchanged"));
        return;
    }
    typeIntoEditor(QStringLiteral("kept"));
    f.intSaved = 1; // no prompt: straight to the dialog
    // Should Open wait on the pipe after all, a writer comes by and lets it go, and the
    // checks below fail instead of the suite hanging.
    std::atomic<bool> finished{false};
    std::thread rescue([&] {
        // Waits up to 200 times 50 ms, ten seconds in all, and looks between the pauses whether
        // the open has already returned.
        for (int i = 0; i < 200 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!finished && kind == QLatin1String("fifo")) {
            // Without blocking, opening a pipe for writing fails at once when nobody reads it. The
            // helper thread therefore cannot get stuck itself when Open is not waiting.
            const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                (void)::write(fd, "sent", 4);
                ::close(fd);
            }
        }
    });
    modals().pickFile(file);
    if (!refusal.isEmpty())
        modals().answer(QMessageBox::Ok);
    f.mnuFileOpen_Click();
    // Set before the join, so in the usual case the thread leaves after its current pause of 50 ms
    // and the test does not wait the ten seconds.
    finished = true;
    rescue.join();
    QVERIFY(modals().done());
    if (refusal.isEmpty()) {
        QCOMPARE(editorBytes(), QByteArray("old"));
        QCOMPARE(f.caption(), file);
        QCOMPARE(f.intHasFile, qint16(1));
        return;
    }
    const SeenModal &report = modals().seen().last();
    QCOMPARE(report.className, QStringLiteral("QMessageBox"));
    // The report shows the path with the platform's own separators, so the expected path is
    // converted in the same way.
    QVERIFY2(report.text.contains(QDir::toNativeSeparators(file)), qPrintable(report.text));
    QVERIFY2(report.text.contains(refusal), qPrintable(report.text));
    QCOMPARE(editorBytes(), QByteArray("kept"));
    QCOMPARE(f.caption(), Form1::DefaultTitle);
    QCOMPARE(f.intHasFile, qint16(0));
    QVERIFY(f.strFilePath.isEmpty());
    QVERIFY(!f.mnuFileSave->isEnabled());
    QVERIFY(!f.Toolbar1->Buttons(3)->Enabled());
}

void TestFiles::openOtherFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal"); // empty where it opens
    QTest::newRow("0 bytes") << "empty" << QString();
    // Files under /proc report a size of 0 and still have content. Trusting the reported size
    // would open an empty document.
    QTest::newRow("/proc/self/maps: no size, a content") << "maps" << QString();
    QTest::newRow("unreadable") << "unreadable" << reason(EACCES);
}

// Files that are regular but odd: opened as they are, or refused with the system's reason.
void TestFiles::openOtherFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    Form1 &f = form1();
    QString file = path(QStringLiteral("page.htm"));
    QByteArray content;
    if (kind == QLatin1String("empty")) {
        writeFile(file, QByteArray());
    } else if (kind == QLatin1String("maps")) {
        file = QStringLiteral("/proc/self/maps");
    } else {
        writeFile(file, "<p>secret</p>");
        ::chmod(QFile::encodeName(file).constData(), 0600);
        ::chmod(QFile::encodeName(m_dir->path()).constData(), 0755);
    }
    // Held to the end of the function, not in a block, so the open runs with the dropped rights.
    // It stays empty in the other rows.
    std::optional<AsUser> user;
    if (kind == QLatin1String("unreadable")) {
        user.emplace();
        if (!user->dropped)
            QSKIP("needs a user whose permissions are checked");
    }
    typeIntoEditor(QStringLiteral("kept"));
    f.intSaved = 1;
    modals().pickFile(file);
    if (!refusal.isEmpty())
        modals().answer(QMessageBox::Ok);
    f.mnuFileOpen_Click();
    QVERIFY(modals().done());
    for (const SeenModal &seen : modals().seen())
        QVERIFY2(!seen.unexpected, qPrintable(seen.text));
    if (!refusal.isEmpty()) {
        const QString text = modals().seen().last().text;
        QVERIFY2(text.contains(file) && text.contains(refusal), qPrintable(text));
        QCOMPARE(editorBytes(), QByteArray("kept"));
        QCOMPARE(f.intHasFile, qint16(0));
        return;
    }
    QCOMPARE(f.caption(), file);
    QCOMPARE(f.intHasFile, qint16(1));
    if (kind == QLatin1String("maps")) {
        // Looks for one entry that a process's memory map contains. The map changes while the
        // program runs, so there is no exact text to compare with.
        QVERIFY(editorBytes().contains("[stack]"));
        return;
    }
    QCOMPARE(editorBytes(), content);
    // Saved back where it came from.
    typeIntoEditor(QStringLiteral("x"));
    f.mnuFileSave_Click();
    QVERIFY(modals().done());
    QDir folder(m_dir->path());
    // The single entry is the document itself; no temporary file was left beside it.
    QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden).size(), 1);
    QCOMPARE(readFile(file), "x" + content + "\r\n");
}

void TestFiles::saveOnlyOverRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("written");
    QTest::newRow("named pipe") << "fifo" << false;
    QTest::newRow("character device") << "device" << false;
    QTest::newRow("socket") << "socket" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("regular file") << "regular" << true;
}

// A save that renames a new file over the target would turn a pipe or device into a plain file
// without any error. The node is therefore compared by inode and type as well as by the report.
void TestFiles::saveOnlyOverRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, written);
    Form1 &f = form1();
    const QString file = path(QStringLiteral("node.htm"));
    const QString why = makeNode(kind, file);
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("cannot make the node: ") + why));
    // Taken before the save. The inode number tells whether the same node is there afterwards or
    // another one under its name.
    const struct stat before = statOf(file);
    if (kind == QLatin1String("folder")) {
        // The file dialog opens a folder instead of choosing it; the file layer refuses it.
        QString error;
        QVERIFY(!documentfile::write(file, "x", 1, &error));
        QVERIFY2(error.contains(QStringLiteral("folder")), qPrintable(error));
        QVERIFY(QFileInfo(file).isDir());
        return;
    }

    typeIntoEditor(QStringLiteral("text"));
    modals().pickFile(file);
    // The file dialog may ask whether to replace what is there; then the report.
    answerReplaceThenReport();
    f.mnuFileSaveAs_Click();

    const struct stat after = statOf(file);
    if (written) {
        QCOMPARE(readFile(file), QByteArray("text\r\n"));
        QCOMPARE(f.intSaved, qint16(1));
        return;
    }
    const SeenModal &report = modals().seen().last();
    QVERIFY2(report.text.startsWith(QStringLiteral("Cannot save")), qPrintable(report.text));
    QVERIFY2(report.text.contains(kind == QLatin1String("folder") ? QStringLiteral("folder")
                                                                  : QStringLiteral("not a regular file")),
             qPrintable(report.text));
    // The node itself is still there, not replaced by a file.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    QCOMPARE(f.intSaved, qint16(0));
    QCOMPARE(editorBytes(), QByteArray("text"));
    // A stream of its own is refused by the file layer too, not only through the dialog.
    QString error;
    // Repeats the attempt without the form, so the refusal cannot come from the dialog alone.
    QVERIFY(!documentfile::write(file, "x", 1, &error));
    QVERIFY(!error.isEmpty());
}

void TestFiles::fullDiskLeavesOldFile_data()
{
    QTest::addColumn<QString>("route"); // how the file gets written
    QTest::addColumn<int>("oldKiB");     // on a disk of 1 MiB
    QTest::addColumn<int>("newKiB");
    QTest::addColumn<bool>("cacheOnDisk"); // the cache folder on the same small disk
    QTest::addColumn<bool>("saved");
    // The sizes are chosen against the disk's 1024 KiB. A new text of 2048 KiB can never fit,
    // whichever way it is written.
    QTest::newRow("temporary file and rename: full while written") << "replace" << 300 << 2048 << false << false;
    // A second hard link forces writing in place, because a renamed file would leave the other
    // name with the old text. In the rows with 600 and 500 KiB the new text fits into the space of
    // the old one, but a copy on the same disk would need 600 + 500 = 1100 KiB. The save then
    // succeeds just when the copy can go to a cache folder elsewhere.
    QTest::newRow("in place: other hard link, no room for the new size")
        << "hardlink" << 300 << 2048 << false << false;
    QTest::newRow("in place: other hard link, the copy in the cache folder")
        << "hardlink" << 600 << 500 << false << true;
    QTest::newRow("in place: other hard link, room for the text, none for its copy")
        << "hardlink" << 600 << 500 << true << false;
    QTest::newRow("in place: folder allows no new file") << "readonly-folder" << 300 << 2048 << false << false;
}

// Either the whole new text is in the file or the whole old one, and in both cases no part of the
// attempt may be left to use up the small disk.
void TestFiles::fullDiskLeavesOldFile()
{
    QFETCH(QString, route);
    QFETCH(int, oldKiB);
    QFETCH(int, newKiB);
    QFETCH(bool, cacheOnDisk);
    QFETCH(bool, saved);
    folderForUser(*m_dir);
    SmallDisk disk(path(QStringLiteral("disk")));
    if (!disk.mounted)
        QSKIP(qPrintable(disk.why));
    const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
    // A guard, because QCOMPARE, QVERIFY and QSKIP leave the function at once. Otherwise later
    // tests would find the variable pointing to a disk that is no longer mounted.
    const auto restoreCache = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", cacheBefore); });
    if (cacheOnDisk)
        qputenv("XDG_CACHE_HOME", QFile::encodeName(disk.path + QStringLiteral("/cache")));
    const QString cache = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    const QString file = disk.path + QStringLiteral("/page.htm");
    const QByteArray oldContent(oldKiB << 10, 'o');
    writeFile(file, oldContent);
    ::chmod(QFile::encodeName(file).constData(), 0666);
    const QString other = disk.path + QStringLiteral("/other-name.htm");
    if (route == QLatin1String("hardlink"))
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
    const QByteArray newContent(newKiB << 10, 'n'); // more than the disk has room for
    QString error;
    bool ok = true;
    if (route == QLatin1String("readonly-folder")) {
        ::chmod(QFile::encodeName(disk.path).constData(), 0555);
        AsUser user;
        if (!user.dropped)
            QSKIP("needs a user whose permissions are checked");
        ok = documentfile::write(file, newContent.constData(), newContent.size(), &error);
    } else {
        ok = documentfile::write(file, newContent.constData(), newContent.size(), &error);
    }
    ::chmod(QFile::encodeName(disk.path).constData(), 0777);
    QCOMPARE(ok, saved);
    // One expected content for both names of a hard-linked file, since both lead to the same
    // inode.
    const QByteArray now = saved ? newContent + "\r\n" : oldContent;
    if (!saved)
        QVERIFY2(error.contains(reason(ENOSPC)), qPrintable(error));
    QCOMPARE(readFile(file), now);
    if (route == QLatin1String("hardlink"))
        QCOMPARE(readFile(other), now);
    // Nothing is left beside it, nor in the cache folder.
    QStringList expected{QStringLiteral("page.htm")};
    if (route == QLatin1String("hardlink"))
        expected << QStringLiteral("other-name.htm");
    QStringList left = QDir(disk.path).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.sort();
    expected.sort();
    QCOMPARE(left, expected);
    // Looks for both kinds of leftover names in the cache folder: finished copies and temporaries
    // that were still being written.
    QCOMPARE(QDir(cache).entryList({QStringLiteral("save-copy-*"), QStringLiteral(".*saving-*")},
                                   QDir::Files | QDir::Hidden | QDir::System),
             QStringList());

    // A text that fits goes in whole the same way.
    const QByteArray fits(100 << 10, 'f');
    QVERIFY2(documentfile::write(file, fits.constData(), fits.size(), &error), qPrintable(error));
    QCOMPARE(readFile(file), fits + "\r\n");
    if (route == QLatin1String("hardlink"))
        QCOMPARE(readFile(other), fits + "\r\n");
}

void TestFiles::killedInPlaceWriteNeverCutsShort()
{
    // The folder allows no new file, so the child writes the file in place; a shorter new
    // text, so cutting the file first would show.
    const QString folder = folderForUser(*m_dir);
    const QString file = folder + QStringLiteral("/inplace.htm");
    // The old text has 192 MiB and the new one 96 MiB. While the write is under way the length
    // must stay at 192 MiB; a file that is cut before the text is in would show as shorter.
    const qint64 oldSize = 192ll << 20;
    const qint64 newSize = 96ll << 20;
    const QByteArray oldContent(oldSize, 'o');
    // Where the writer keeps its copy of the new text while it rewrites the file.
    CacheForUser cache;
    int killedMidWrite = 0;
    int overwriting = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        writeFile(file, oldContent);
        ::chmod(QFile::encodeName(file).constData(), 0666);
        ::chmod(QFile::encodeName(folder).constData(), 0555);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--write-large"), file, QString::number(newSize), QStringLiteral("as-user")});
        QVERIFY(child.waitForStarted());
        const QString procFds = QStringLiteral("/proc/%1/fd").arg(child.processId());
        // Overwriting: the file open and its first byte new (its copy of the new text,
        // written first, is whole by then).
        auto writing = [&] {
            // Reads the file from outside while the child writes. A first byte of "n" means that
            // overwriting has begun, and the descriptor check below shows that the child still has
            // the file open.
            QFile written(file);
            if (!written.open(QIODevice::ReadOnly) || written.read(1) != "n")
                return false;
            for (const QFileInfo &fd : QDir(procFds).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
                if (fd.symLinkTarget() == file)
                    return true;
            return false;
        };
        QVERIFY(waitUntilWriting(child, writing));
        if (attempt > 0)
            child.waitForFinished(attempt * 5);
        QVERIFY(killWhileRunning(child));
        ::chmod(QFile::encodeName(folder).constData(), 0777);
        // Exit code 2 is the child's word that it could not become the ordinary user. The folder
        // would not have stopped it then, so the row has nothing to show.
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 2)
            QSKIP("needs a user whose permissions are checked");
        const QByteArray now = readFile(file);
        // The save was complete before the kill: 96 MiB and the CR LF. Such an attempt checks the
        // content but does not count as killed midway.
        if (now.size() == newSize + 2) {
            QVERIFY(now == QByteArray(newSize, 'n') + "\r\n");
            continue;
        }
        // Killed on the way: the old length, the new text in front of what is left of the
        // old, and the new text whole in the copy, unless the kill came before the first byte.
        QCOMPARE(qint64(now.size()), oldSize);
        const QString copy = documentfile::interruptedSaveCopy(file);
        // Once the file has begun to change, the old text is gone for good. The copy must then
        // hold the new text complete, or nothing whole would be left on disk.
        if (now != oldContent) {
            ++overwriting;
            QVERIFY(!copy.isEmpty());
            QVERIFY(readFile(copy) == QByteArray(newSize, 'n') + "\r\n");
        }
        // Removed so that the next attempt cannot find the copy of this one.
        if (!copy.isEmpty())
            QFile::remove(copy);
        const qsizetype firstOld = now.indexOf('o');
        QVERIFY(firstOld >= 0);
        // Everything before the first old byte is new text. Up to two of those bytes may be the CR
        // and LF at its end, which are not "n", hence the allowance of 2.
        QVERIFY(now.left(firstOld).count('n') >= firstOld - 2);
        // After that point there is nothing but old text, so the write went from front to back and
        // left no gap.
        QVERIFY(now.mid(firstOld).count('o') == now.size() - firstOld);
        ++killedMidWrite;
    }
    qInfo("killed mid-write in %d of 4 attempts, %d of them overwriting", killedMidWrite, overwriting);
    if (killedMidWrite == 0)
        QSKIP("every writer finished its in-place write before the kill reached it");
}

void TestFiles::modeOwnerAndLinksKept_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner"); // the file belongs to another user
    QTest::addColumn<bool>("saverIsUser"); // saved by an ordinary user rather than root
    QTest::addColumn<bool>("hardLink");
    // Checked just where it is true. A false makes no claim: the save may then replace the file by
    // a new one.
    QTest::addColumn<bool>("sameInode"); // written in place
    QTest::newRow("0444, saved by its owner root") << 0444 << false << false << false << false;
    // Writing and changing the owner both clear set bits where the writer is no root.
    QTest::newRow("04755, saved by its owner") << 04755 << true << true << false << false;
    QTest::newRow("02775, saved by its owner") << 02775 << true << true << false << false;
    QTest::newRow("04755 with a second hard link, saved by its owner") << 04755 << true << true << true << true;
    QTest::newRow("another user's file, saved by root") << 0640 << true << false << false << false;
    // An ordinary user cannot give a new file to root. Keeping the owner is possible here just by
    // writing into the file that is already there.
    QTest::newRow("root's file, writable by the user who saves") << 0666 << false << true << false << true;
    QTest::newRow("a second hard link") << 0644 << false << false << true << true;
}

// A save through a new file has to give that file the mode and owner of the old one, and a save in
// place has to put back the bits that the kernel clears. The test compares the status before and
// after and does not care which way was taken, except where the inode is fixed.
void TestFiles::modeOwnerAndLinksKept()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, saverIsUser);
    QFETCH(bool, hardLink);
    QFETCH(bool, sameInode);
    const bool root = ::geteuid() == 0;
    // Run by an ordinary user, the rows in which a file's owner saves it still make sense: the
    // file already belongs to that user, so no owner has to be changed and no rights dropped.
    if (!root && otherOwner && saverIsUser) {
        // An ordinary user already: the file is this user's own.
        otherOwner = saverIsUser = false;
    } else if ((otherOwner || saverIsUser || mode == 0444) && !root) {
        QSKIP("needs root to give the file another owner");
    }
    const QString folder = folderForUser(*m_dir);
    const QString file = folder + QStringLiteral("/page.htm");
    const QString link = folder + QStringLiteral("/second-name.htm");
    writeFile(file, "old");
    // The owner comes before the mode, because changing the owner can clear the set-user-ID and
    // set-group-ID bits that the rows with 04755 and 02775 are about.
    if (otherOwner)
        QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
    if (hardLink)
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
    const struct stat before = statOf(file);

    QString error;
    bool ok = false;
    if (saverIsUser) {
        AsUser user;
        if (!user.dropped)
            QSKIP("needs a user whose permissions are checked");
        ok = documentfile::write(file, "new", 3, &error);
    } else {
        ok = documentfile::write(file, "new", 3, &error);
    }
    QVERIFY2(ok, qPrintable(error));
    const struct stat after = statOf(file);
    QCOMPARE(readFile(file), QByteArray("new\r\n"));
    // The mask 07777 includes the set-user-ID, set-group-ID and sticky bits, which a comparison
    // with 0777 would miss.
    QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    // A file with two names must still have two. Had the save replaced the file, the count would
    // fall to 1 and the second name would keep the old text.
    QCOMPARE(after.st_nlink, before.st_nlink);
    if (sameInode)
        QCOMPARE(after.st_ino, before.st_ino);
    if (hardLink)
        QCOMPARE(readFile(link), QByteArray("new\r\n"));
}

void TestFiles::staleTemporaryIsRemoved_data()
{
    QTest::addColumn<bool>("save"); // the file saved, or opened
    QTest::newRow("at a save") << true;
    QTest::newRow("at an open") << false;
}

// A leftover is removed when its name belongs to this document and it is old enough. Of the four
// files one fits both conditions; the others are too young, belong to another document, or have
// something after the random part of the name.
void TestFiles::staleTemporaryIsRemoved()
{
    QFETCH(bool, save);
    const QString file = path(QStringLiteral("page.htm"));
    writeFile(file, "old");
    const QString stale = path(QStringLiteral(".page.htm.saving-Ab12cD"));
    const QString fresh = path(QStringLiteral(".page.htm.saving-Zy98xW"));
    const QString otherDocument = path(QStringLiteral(".other.htm.saving-Ab12cD"));
    const QString unlike = path(QStringLiteral(".page.htm.saving-Ab12cD.keep"));
    for (const QString &name : {stale, fresh, otherDocument, unlike})
        writeFile(name, QByteArray(1 << 20, 't'));
    // Left by a run that was killed an hour ago; fresh could be another program saving now.
    const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const QString &name : {stale, otherDocument, unlike})
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(name).constData(), anHourAgo, 0), 0);
    // Confirms that the invented name follows the real pattern. Otherwise the check that it
    // disappears would say nothing about the naming rule.
    QVERIFY(documentfile::isTemporaryNameOf(QFileInfo(stale).fileName(), QStringLiteral("page.htm")));

    QString error;
    if (save) {
        QVERIFY2(documentfile::write(file, "new", 3, &error), qPrintable(error));
        QCOMPARE(readFile(file), QByteArray("new\r\n"));
    } else {
        QByteArray data;
        QVERIFY2(documentfile::read(file, 100, &data, &error), qPrintable(error));
        QCOMPARE(data, QByteArray("old"));
    }
    QVERIFY(!QFileInfo::exists(stale));
    QVERIFY(QFileInfo::exists(fresh));
    QVERIFY(QFileInfo::exists(otherDocument));
    QVERIFY(QFileInfo::exists(unlike));
    // The save itself leaves nothing more beside the file.
    QStringList left = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    // In sorted order: names with a leading dot come first, and among those "Ab12cD.keep" comes
    // before "Zy98xW".
    QCOMPARE(left, (QStringList{QFileInfo(otherDocument).fileName(), QFileInfo(unlike).fileName(),
                                QFileInfo(fresh).fileName(), QStringLiteral("page.htm")}));
}

void TestFiles::tooLittleMemoryIsRefused_data()
{
    QTest::addColumn<QString>("content"); // sparse, one-line, lines
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<bool>("refused");
    // A sparse file of NULs costs no disk; with the mend it is never read.
    QTest::newRow("1 GiB of NULs, 512 MB free") << "sparse" << (1ll << 30) << (512ll << 20) << true;
    // The same 1 MiB is refused as one line and accepted as short lines with 8 MiB free. The
    // estimate of the memory needed therefore depends on the length of the lines and not just on
    // the size of the file.
    QTest::newRow("1 MB in one line, 8 MB free") << "one-line" << (1ll << 20) << (8ll << 20) << true;
    QTest::newRow("1 MB of short lines, 8 MB free") << "lines" << (1ll << 20) << (8ll << 20) << false;
    QTest::newRow("1 MB in one line, 64 MB free") << "one-line" << (1ll << 20) << (64ll << 20) << false;
}

void TestFiles::tooLittleMemoryIsRefused()
{
    QFETCH(QString, content);
    QFETCH(qint64, size);
    QFETCH(qint64, free);
    QFETCH(bool, refused);
    const QString file = path(QStringLiteral("big.htm"));
    QByteArray bytes;
    if (content == QLatin1String("sparse")) {
        // Growing an empty file gives it the size without writing data; it reads as NULs, which
        // make one single line.
        QFile sparse(file);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize(size));
    } else {
        bytes = QByteArray(size, 'x');
        // Line ends stand at 70, 142, 214 and so on, one in every 72 bytes.
        if (content == QLatin1String("lines"))
            for (qsizetype i = 70; i < bytes.size(); i += 72)
                bytes[i] = '\n';
        writeFile(file, bytes);
    }
    g_fakeFree = free;
    documentfile::setFreeMemoryProbe(&fakeFreeMemory);
    // Makes sure that the fake value is the one in use before the open depends on it.
    QCOMPARE(documentfile::freeMemory(), free);

    typeIntoEditor(QStringLiteral("kept"));
    form1().intSaved = 1;
    modals().pickFile(file);
    if (refused)
        modals().answer(QMessageBox::Ok);
    form1().mnuFileOpen_Click();
    QVERIFY(modals().done());
    if (!refused) {
        QCOMPARE(editorBytes(), bytes);
        return;
    }
    const QString text = modals().seen().last().text;
    QVERIFY2(text.contains(QStringLiteral("big.htm")) && text.contains(QStringLiteral("memory")), qPrintable(text));
    // The report gives whole megabytes, rounded down by the shift: 512ll << 20 bytes read as "512
    // MB are free".
    QVERIFY2(text.contains(QString::number(free >> 20) + QStringLiteral(" MB are free")), qPrintable(text));
    QCOMPARE(editorBytes(), QByteArray("kept"));
    QCOMPARE(form1().intHasFile, qint16(0));
}

void TestFiles::tooLongLineIsRefused_data()
{
    QTest::addColumn<QString>("content"); // sparse (NULs, one line), line, lines
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("longest"); // the longest line's length where refused, else 0
    // The rows stand on both sides of the limit: a line of exactly this length opens, and one a
    // byte longer is refused.
    const qint64 limit = documentfile::MaxLineBytes;
    QTest::newRow("one line of NULs a byte over the limit") << "sparse" << limit + 1 << limit + 1;
    QTest::newRow("256 MiB in one line") << "sparse" << (256ll << 20) << (256ll << 20);
    QTest::newRow("1 GiB in one line") << "sparse" << (1ll << 30) << (1ll << 30);
    // The last of the early line ends is the CR at offset 98, so the final line begins at 99. It
    // is limit + 100 - 99 = limit + 1 bytes long, one too many. Were a lone CR not counted as a
    // line end, the line would be even longer.
    QTest::newRow("short lines, then one over the limit after a CR") << "line" << limit + 100 << limit + 1;
    QTest::newRow("one line of NULs at the limit") << "sparse" << limit << 0ll;
    // The file as a whole is 4 MiB over the limit, yet no line is. The limit is for a line and not
    // for the file.
    QTest::newRow("short lines, the file over the limit") << "lines" << limit + (4 << 20) << 0ll;
}

void TestFiles::tooLongLineIsRefused()
{
    QFETCH(QString, content);
    QFETCH(qint64, size);
    QFETCH(qint64, longest);
    const QString file = path(QStringLiteral("long.htm"));
    QByteArray bytes;
    if (content == QLatin1String("sparse")) {
        QFile sparse(file);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize(size));
        // Built just when the text will be compared. For the refused rows, up to 1 GiB, the test
        // would otherwise fill memory for nothing.
        if (longest == 0)
            bytes = QByteArray(size, '\0');
    } else {
        bytes = QByteArray(size, 'x');
        if (content == QLatin1String("lines")) {
            for (qsizetype i = 70; i < bytes.size(); i += 72)
                bytes[i] = '\n';
        } else {
            bytes[30] = '\n';
            bytes[60] = '\n';
            bytes[98] = '\r';
        }
        writeFile(file, bytes);
    }
    // Memory to spare as the estimate had it: the length alone must refuse.
    g_fakeFree = 1ll << 42;
    documentfile::setFreeMemoryProbe(&fakeFreeMemory);

    typeIntoEditor(QStringLiteral("kept"));
    form1().intSaved = 1;
    modals().pickFile(file);
    if (longest != 0)
        modals().answer(QMessageBox::Ok);
    // Read on both sides of the open. The difference shows whether a file of 1 GiB was given up
    // early or read to its end first.
    const qint64 readBefore = bytesRead();
    form1().mnuFileOpen_Click();
    const qint64 read = bytesRead() - readBefore;
    QVERIFY(modals().done());
    // A refused file is read only up to a stretch past the line that is too long.
    if (longest != 0)
        QVERIFY2(read < documentfile::MaxLineBytes + (8 << 20), qPrintable(QString::number(read)));
    if (longest == 0) {
        QCOMPARE(editorBytes().size(), bytes.size());
        QVERIFY(editorBytes() == bytes);
        return;
    }
    const QString text = modals().seen().last().text;
    QVERIFY2(text.contains(QStringLiteral("long.htm")) &&
                 text.contains(QStringLiteral("a line longer than %1 bytes").arg(documentfile::MaxLineBytes)),
             qPrintable(text));
    QCOMPARE(editorBytes(), QByteArray("kept"));
    QCOMPARE(form1().intHasFile, qint16(0));
    QCOMPARE(form1().caption(), Form1::DefaultTitle);
}

void TestFiles::longNamesSave_data()
{
    QTest::addColumn<QByteArray>("name"); // in bytes, as the file system counts them
    QTest::addColumn<QString>("route");
    const QByteArray e = "\xc3\xa9"; // é, two bytes
    // A temporary name in the form ".name.saving-XXXXXX" adds 1 + 8 + 6 = 15 bytes. With 240 bytes
    // it comes to 255, the longest name that usual Linux file systems take; with 241 it would be
    // one too many and has to be shortened.
    QTest::newRow("240 bytes") << QByteArray(236, 'a') + ".htm" << "replace";
    QTest::newRow("241 bytes") << QByteArray(237, 'a') + ".htm" << "replace";
    QTest::newRow("255 bytes") << QByteArray(251, 'a') + ".htm" << "replace";
    // Cut short inside a two-byte character, the name must not end in half of it.
    QTest::newRow("255 bytes of two-byte characters") << e.repeated(125) + "a.htm" << "replace";
    // A second link makes the save go in place, so this row covers the name of the text's copy as
    // well.
    QTest::newRow("255 bytes, in place for a second link") << QByteArray(251, 'b') + ".htm" << "hardlink";
}

// Saves twice. The first save shows that a long name works at all; the second finds a leftover
// under the shortened temporary name and must still know it for this file's.
void TestFiles::longNamesSave()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, route);
    const QString fileName = QFile::decodeName(name);
    const QString file = path(fileName);
    writeFile(file, "old");
    if (route == QLatin1String("hardlink"))
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(path(QStringLiteral("l.htm"))).constData()),
                 0);
    QString error;
    QVERIFY2(documentfile::write(file, "new", 3, &error), qPrintable(error));
    QCOMPARE(readFile(file), QByteArray("new\r\n"));

    // Left by an earlier run killed while saving: known as this file's and removed.
    const QString stale = documentfile::temporaryPathFor(file);
    QVERIFY(documentfile::isTemporaryNameOf(QFileInfo(stale).fileName(), fileName));
    // The same name without its last letter is another document's. A shortened temporary name must
    // not match both, or saving one file would delete the other's.
    QVERIFY(!documentfile::isTemporaryNameOf(QFileInfo(stale).fileName(), fileName.left(fileName.size() - 1)));
    QVERIFY(QFile(stale).open(QIODevice::WriteOnly));
    const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(stale).constData(), anHourAgo, 0), 0);
    QVERIFY2(documentfile::write(file, "newer", 5, &error), qPrintable(error));
    QCOMPARE(readFile(file), QByteArray("newer\r\n"));
    QStringList expected{fileName};
    if (route == QLatin1String("hardlink")) {
        QCOMPARE(readFile(path(QStringLiteral("l.htm"))), QByteArray("newer\r\n"));
        expected << QStringLiteral("l.htm");
    }
    QStringList left = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.sort();
    expected.sort();
    // The document and, where there is one, its second link are all that remains. The stale
    // temporary is gone and the saves added nothing.
    QCOMPARE(left, expected);
}

void TestFiles::changedOnDiskAsksFirst_data()
{
    QTest::addColumn<QString>("change"); // what another program does to the file
    QTest::addColumn<bool>("afterSave"); // after a Save, then Save As over the same file
    QTest::addColumn<int>("answer"); // to the question; 0 where none may come
    QTest::newRow("nothing: no question") << "none" << false << 0;
    QTest::newRow("rewritten, same size, Yes") << "rewrite" << false << int(QMessageBox::Yes);
    QTest::newRow("rewritten, same size, No") << "rewrite" << false << int(QMessageBox::No);
    QTest::newRow("grown, No") << "append" << false << int(QMessageBox::No);
    QTest::newRow("replaced by a renamed file, No") << "replace" << false << int(QMessageBox::No);
    QTest::newRow("replaced by a renamed file, Yes") << "replace" << false << int(QMessageBox::Yes);
    QTest::newRow("deleted, Yes") << "delete" << false << int(QMessageBox::Yes);
    QTest::newRow("deleted, No") << "delete" << false << int(QMessageBox::No);
    QTest::newRow("after a save: nothing") << "none" << true << 0;
    QTest::newRow("after a save: rewritten, No") << "rewrite" << true << int(QMessageBox::No);
    QTest::newRow("after a save: rewritten, Yes") << "rewrite" << true << int(QMessageBox::Yes);
    // As "touch -r" leaves it: the same size, and the modification time put back.
    QTest::newRow("rewritten, time put back, No") << "rewrite, time back" << false << int(QMessageBox::No);
    QTest::newRow("after a save: rewritten, time put back, Yes")
        << "rewrite, time back" << true << int(QMessageBox::Yes);
}

// Between opening or saving a file and the next save, another program touches it. The save must
// then ask first, Yes must write this editor's text, and No must leave the disk exactly as the
// other program left it.
void TestFiles::changedOnDiskAsksFirst()
{
    QFETCH(QString, change);
    QFETCH(bool, afterSave);
    QFETCH(int, answer);
    const QString file = path(QStringLiteral("page.htm"));
    writeFile(file, "<p>one</p>");
    openFile(file);
    QVERIFY(modals().done());
    typeIntoEditor(QStringLiteral("x"));
    // Waits until the typed key has reached the document, since the text is read and saved right
    // after.
    QVERIFY(waitForKeys());
    if (afterSave) {
        form1().mnuFileSave_Click();
        QVERIFY(modals().done());
        QCOMPARE(readFile(file), editorBytes() + "\r\n");
        // Marks the text as unsaved again. The end of the test can then tell a save that happened,
        // which leaves 1, from one that was refused, which leaves 0.
        form1().intSaved = 0;
    }
    const QByteArray mine = editorBytes();

    // Another program, with a modification time of its own however coarse the clock is,
    // or with the one the file had put back.
    const struct stat before = statOf(file);
    const bool timeBack = change.endsWith(QLatin1String(", time back"));
    // For the rows with the time put back the new content must have the old length, so "one"
    // becomes "two" in place. In the plain rewrite before any save, "<p>two</p>" has the same 10
    // bytes as "<p>one</p>".
    const QByteArray theirs = change == QLatin1String("append") ? readFile(file) + "<p>two</p>"
                              : timeBack                        ? readFile(file).replace("one", "two")
                                                                : QByteArray("<p>two</p>");
    if (change.startsWith(QLatin1String("rewrite")) || change == QLatin1String("append")) {
        QFile other(file);
        QVERIFY(other.open(QIODevice::ReadWrite));
        if (change == QLatin1String("append"))
            other.seek(other.size());
        else
            QVERIFY(other.resize(0));
        other.write(change == QLatin1String("append") ? QByteArray("<p>two</p>") : theirs);
        other.close();
    } else if (change == QLatin1String("replace")) {
        writeFile(path(QStringLiteral("other.tmp")), theirs);
        // QFile::rename() does not replace an existing file, so the second way removes the old one
        // first. Either way page.htm ends up as a different inode.
        QVERIFY(QFile::rename(path(QStringLiteral("other.tmp")), path(QStringLiteral("page.htm"))) ||
                (QFile::remove(file) && QFile::rename(path(QStringLiteral("other.tmp")), file)));
    } else if (change == QLatin1String("delete")) {
        QVERIFY(QFile::remove(file));
    }
    if (timeBack) {
        // Puts back the access and modification times. The time of the last status change cannot
        // be set by a program and moves on with this very call.
        const timespec same[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), same, 0), 0);
        QCOMPARE(statOf(file).st_size, before.st_size);
    } else if (QFileInfo::exists(file) && change != QLatin1String("none")) {
        // A minute ahead, which no clock step, however coarse, can mistake for the time the form
        // remembers.
        const timespec later[2] = {{::time(nullptr) + 60, 0}, {::time(nullptr) + 60, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), later, 0), 0);
    }
    const bool existsNow = QFileInfo::exists(file);
    const QByteArray onDisk = existsNow ? readFile(file) : QByteArray();

    if (afterSave) {
        // Save As over the file it saved last: the dialog asks to replace it first.
        modals().pickFile(file);
        // This answers the dialog's question about replacing an existing file. The question about
        // the change by another program is a separate box and comes after it.
        modals().answer(QMessageBox::Yes);
    }
    if (answer != 0)
        modals().answer(QMessageBox::StandardButton(answer));
    if (afterSave)
        form1().mnuFileSaveAs_Click();
    else
        form1().mnuFileSave_Click();
    QVERIFY(modals().done());
    for (const SeenModal &seen : modals().seen())
        QVERIFY2(!seen.unexpected, qPrintable(seen.text));
    if (answer != 0) {
        // The question about the change is the last modal in both routes, after the dialog and its
        // own question where Save As was used.
        const QString question = modals().seen().last().text;
        QVERIFY2(question.contains(file) &&
                     question.contains(change == QLatin1String("delete") ? QStringLiteral("deleted")
                                                                          : QStringLiteral("changed by another program")),
                 qPrintable(question));
    }
    if (answer == int(QMessageBox::No)) {
        // After No a deleted file stays deleted and a changed one keeps the other program's text.
        // The editor's text remains marked as unsaved.
        QCOMPARE(QFileInfo::exists(file), existsNow);
        if (existsNow)
            QCOMPARE(readFile(file), onDisk);
        QCOMPARE(form1().intSaved, qint16(0));
        return;
    }
    // Yes writes the editor's text whatever was on disk, and creates the file again if it had been
    // deleted.
    QCOMPARE(readFile(file), mine + "\r\n");
    QCOMPARE(form1().intSaved, qint16(1));
}

void TestFiles::aclAndAttributesKept_data()
{
    QTest::addColumn<bool>("fileAcl"); // u:nobody:rw- on the file
    QTest::addColumn<bool>("attribute"); // user.origin on the file
    QTest::addColumn<bool>("folderDefaultAcl"); // a new file in the folder would get an ACL
    QTest::addColumn<bool>("hardLink"); // saved in place
    QTest::addColumn<bool>("saverIsUser"); // the file and the save belong to an ordinary user
    QTest::newRow("ACL and attribute") << true << true << false << false << false;
    QTest::newRow("ACL and attribute, saved by their ordinary owner") << true << true << false << false << true;
    QTest::newRow("attribute alone") << false << true << false << false << false;
    // A default ACL on the folder is handed to every file created in it. A save through a new file
    // must take it off again, or the document would gain rights it never had.
    QTest::newRow("no ACL in a folder that gives new files one") << false << false << true << false << false;
    QTest::newRow("ACL and attribute, second hard link") << true << true << false << true << false;
}

// Gives the file an ACL and an attribute as the row asks, saves it, and compares the whole set of
// attributes, the mode and the owner with those from before.
void TestFiles::aclAndAttributesKept()
{
    QFETCH(bool, fileAcl);
    QFETCH(bool, attribute);
    QFETCH(bool, folderDefaultAcl);
    QFETCH(bool, hardLink);
    QFETCH(bool, saverIsUser);
    const QString folder = folderForUser(*m_dir);
    const QString file = folder + QStringLiteral("/page.htm");
    writeFile(file, "old");
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    // u::rw- u:nobody:rw- g::r-- m::rw- o::---: the group bits show the mask, rw-.
    const QByteArray acl = aclValue({{AclUserObj, 6, AclNoId}, {AclUser, 6, 65534}, {AclGroupObj, 4, AclNoId},
                                     {AclMask, 6, AclNoId}, {AclOther, 0, AclNoId}});
    // Set in every row, also where the file is to have no ACL, because this shows whether the file
    // system supports ACLs at all. The next step removes it again where the row wants none.
    if (::setxattr(QFile::encodeName(file).constData(), "system.posix_acl_access", acl.constData(),
                   size_t(acl.size()), 0) != 0) {
        QSKIP(qPrintable(QStringLiteral("the file system here takes no POSIX ACL: ") + reason(errno)));
    }
    if (!fileAcl)
        QCOMPARE(::removexattr(QFile::encodeName(file).constData(), "system.posix_acl_access"), 0);
    if (attribute &&
        ::setxattr(QFile::encodeName(file).constData(), "user.origin", "hand-written", 12, 0) != 0) {
        QSKIP(qPrintable(QStringLiteral("the file system here takes no user attribute: ") + reason(errno)));
    }
    if (folderDefaultAcl) {
        const QByteArray inherited = aclValue({{AclUserObj, 7, AclNoId}, {AclUser, 7, 65534},
                                               {AclGroupObj, 7, AclNoId}, {AclMask, 7, AclNoId}, {AclOther, 7, AclNoId}});
        QCOMPARE(::setxattr(QFile::encodeName(folder).constData(), "system.posix_acl_default", inherited.constData(),
                            size_t(inherited.size()), 0),
                 0);
    }
    if (hardLink)
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(folder + "/l.htm").constData()), 0);
    // Done last, after the ACL and attribute are in place, so that the ordinary user who saves
    // owns the finished file.
    if (saverIsUser && ::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    const QMap<QByteArray, QByteArray> before = attributesOf(file);
    const struct stat old = statOf(file);
    // Proves that the file starts out as the row says. Without this, an ACL that was never set
    // would count as kept.
    QCOMPARE(before.contains("system.posix_acl_access"), fileAcl);
    QCOMPARE(before.contains("user.origin"), attribute);

    QString error;
    bool ok = false;
    if (saverIsUser) {
        AsUser user;
        // Skips just when root could not drop its rights. An ordinary user saves a file of its own
        // here, which is what the row asks for.
        if (!user.dropped && ::geteuid() == 0)
            QSKIP("needs a user whose permissions are checked");
        ok = documentfile::write(file, "new", 3, &error);
    } else {
        ok = documentfile::write(file, "new", 3, &error);
    }
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(readFile(file), QByteArray("new\r\n"));
    QCOMPARE(attributesOf(file), before);
    const struct stat now = statOf(file);
    QCOMPARE(now.st_mode & 07777, old.st_mode & 07777);
    QCOMPARE(now.st_uid, old.st_uid);
    if (hardLink)
        QCOMPARE(now.st_ino, old.st_ino);
}

void TestFiles::openOffersTheTextOfACutOffSave_data()
{
    QTest::addColumn<QByteArray>("copy"); // what the cut-off save's copy holds
    QTest::addColumn<int>("answer"); // to the question; 0 where none may come
    QTest::addColumn<QByteArray>("opened"); // the editor's text afterwards
    QTest::addColumn<bool>("copyStays");
    QTest::addColumn<QString>("taken");  // a name beside the file that is there already
    QTest::addColumn<QString>("keptAs"); // where No puts the copy's text
    // What an interrupted overwrite leaves: the front of the new text, a stretch of NULs and the
    // end of the old text. No answer to the question may change this content on disk.
    const QByteArray torn = QByteArray("new text, halfway") + QByteArray(6, '\0') + "old";
    const QByteArray saved = "new text, halfway there and on\r\n";
    // Yes shows the copy's text in the editor, and the copy stays on disk until the document is
    // saved. Deleting it at once would leave the text in memory alone.
    QTest::newRow("Yes opens the copy's text") << saved << int(QMessageBox::Yes) << saved << true << QString()
                                               << QString();
    QTest::newRow("No opens the file as it is, the text kept beside it")
        << saved << int(QMessageBox::No) << torn << false << QString() << "page.recovered.htm";
    QTest::newRow("No never replaces a file there")
        << saved << int(QMessageBox::No) << torn << false << "page.recovered.htm" << "page.recovered-2.htm";
    QTest::newRow("Cancel opens nothing") << saved << int(QMessageBox::Cancel) << QByteArray("kept") << true
                                          << QString() << QString();
    // The save had finished and just the copy was not removed in time. Nothing could be lost, so
    // the copy goes without a question.
    QTest::newRow("a copy the file already holds goes without a word")
        << torn << 0 << torn << false << QString() << QString();
}

void TestFiles::openOffersTheTextOfACutOffSave()
{
    QFETCH(QByteArray, copy);
    QFETCH(int, answer);
    QFETCH(QByteArray, opened);
    QFETCH(bool, copyStays);
    QFETCH(QString, taken);
    QFETCH(QString, keptAs);
    const QString file = path(QStringLiteral("page.htm"));
    const QByteArray torn = QByteArray("new text, halfway") + QByteArray(6, '\0') + "old";
    writeFile(file, torn);
    if (!taken.isEmpty())
        writeFile(path(taken), "someone else's");
    // The copy lies in the document's own folder under a hidden name derived from it, so it can be
    // found again from the document's path alone.
    const QString copyPath = documentfile::saveCopyPath(file);
    QCOMPARE(QFileInfo(copyPath).absolutePath(), QFileInfo(file).absolutePath());
    QVERIFY(QFileInfo(copyPath).fileName().startsWith(QLatin1Char('.')));
    writeFile(copyPath, copy);
    QCOMPARE(documentfile::interruptedSaveCopy(file), copyPath);

    typeIntoEditor(QStringLiteral("kept"));
    form1().intSaved = 1;
    modals().pickFile(file);
    if (answer != 0)
        modals().answer(QMessageBox::StandardButton(answer));
    // After No one more box reports where the copy's text has been put.
    if (!keptAs.isEmpty())
        modals().answer(QMessageBox::Ok);
    form1().mnuFileOpen_Click();
    QVERIFY(modals().done());
    for (const SeenModal &seen : modals().seen())
        QVERIFY2(!seen.unexpected, qPrintable(seen.text));
    if (answer != 0) {
        // Index 0 is the file dialog and index 1 the question. The question names both the
        // document and the copy.
        const QString question = modals().seen()[1].text;
        QVERIFY2(question.contains(file) && question.contains(copyPath) && question.contains(QStringLiteral("cut off")),
                 qPrintable(question));
    }
    if (!keptAs.isEmpty()) {
        // Says where the text is now.
        const QString told = modals().seen().last().text;
        QVERIFY2(told.contains(path(keptAs)), qPrintable(told));
        QCOMPARE(readFile(path(keptAs)), copy);
    }
    if (!taken.isEmpty())
        QCOMPARE(readFile(path(taken)), QByteArray("someone else's"));
    QCOMPARE(editorBytes(), opened);
    QCOMPARE(QFileInfo::exists(copyPath), copyStays);
    // Opening has written nothing into the document, whatever the answer was. Just the save
    // further down does.
    QCOMPARE(readFile(file), torn);
    if (answer == int(QMessageBox::Cancel)) {
        QCOMPARE(form1().intHasFile, qint16(0));
        return;
    }
    // Opened as a document of that file, not saved yet; saving it removes the copy, and
    // never the text kept under a name of its own.
    QCOMPARE(form1().caption(), file);
    // Even when the file was opened as it is, the document counts as unsaved, so closing it brings
    // up the save question.
    QCOMPARE(form1().intSaved, qint16(0));
    form1().mnuFileSave_Click();
    QVERIFY(modals().done());
    QCOMPARE(readFile(file), opened + "\r\n");
    QVERIFY(!QFileInfo::exists(copyPath));
    QCOMPARE(documentfile::interruptedSaveCopy(file), QString());
    if (!keptAs.isEmpty())
        QCOMPARE(readFile(path(keptAs)), copy);
}

void TestFiles::killedInPlaceSaveKeepsAWholeText_data()
{
    QTest::addColumn<QString>("route"); // why the file is written in place
    QTest::addColumn<QString>("point"); // where the writer is killed
    QTest::newRow("second hard link, killed writing the copy") << "hardlink" << "copy";
    QTest::newRow("second hard link, killed overwriting the file") << "hardlink" << "overwrite";
    QTest::newRow("folder takes no new file, killed writing the copy") << "readonly-folder" << "copy";
    QTest::newRow("folder takes no new file, killed overwriting the file") << "readonly-folder" << "overwrite";
}

// Saves in a child, kills it at one of two points, and then opens the result as a user would. At
// every stage, after the kill, after the answer and after the next save, a whole text must exist
// somewhere on disk.
void TestFiles::killedInPlaceSaveKeepsAWholeText()
{
    QFETCH(QString, route);
    QFETCH(QString, point);
    const bool readOnlyFolder = route == QLatin1String("readonly-folder");
    const QString folder = folderForUser(*m_dir);
    const QString file = folder + QStringLiteral("/linked.htm");
    const QString other = folder + QStringLiteral("/other-name.htm");
    // In lines, as a page is: the editor lays out a long line slowly.
    // By hand: QUILLARY_KILLS=20 QUILLARY_KILL_MIB=200 for a long run of large saves.
    const int attempts = qEnvironmentVariableIntValue("QUILLARY_KILLS") > 0 ? qEnvironmentVariableIntValue("QUILLARY_KILLS") : 3;
    const qint64 mib = qEnvironmentVariableIntValue("QUILLARY_KILL_MIB") > 0 ? qEnvironmentVariableIntValue("QUILLARY_KILL_MIB") : 16;
    // Lines of 72 bytes, 131072 of them, make 9 MiB of old text. The new text has 16 MiB unless
    // the environment says otherwise, so the two can be told apart by size too.
    const QByteArray oldContent = QByteArray(71, 'o').append('\n').repeated(8 << 14);
    const qint64 newSize = mib << 20;
    QByteArray newContent(newSize, 'n');
    // Builds the same text as the child does, with line ends at 71, 143 and so on. If main() made
    // its lines differently, no copy would ever match.
    for (qsizetype i = 71; i < newContent.size(); i += 72)
        newContent[i] = '\n';
    newContent += "\r\n";
    CacheForUser cache;
    int torn = 0;
    // Each answer to the question in turn.
    const QList<QMessageBox::StandardButton> answers{QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    QMap<QString, int> answered;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        writeFile(file, oldContent);
        ::chmod(QFile::encodeName(file).constData(), 0666);
        if (readOnlyFolder)
            ::chmod(QFile::encodeName(folder).constData(), 0555);
        else
            QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
        // The copy goes beside the document where the folder takes new files, and into the cache
        // folder where it does not.
        const QString copyFolder = readOnlyFolder ? cache.dir.path() : folder;
        QProcess child;
        QStringList arguments{QStringLiteral("--write-large"), file, QString::number(newSize), QStringLiteral("lines")};
        if (readOnlyFolder)
            arguments << QStringLiteral("as-user");
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.waitForStarted());
        const QString procFds = QStringLiteral("/proc/%1/fd").arg(child.processId());
        auto openFiles = [&] {
            QStringList targets;
            for (const QFileInfo &fd : QDir(procFds).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
                targets << fd.symLinkTarget();
            return targets;
        };
        // The copy's temporary is open; or the file is being overwritten.
        auto reached = [&] {
            // Read once for both questions, so that "no longer copying" and "has the file open"
            // describe nearly the same moment.
            const QStringList targets = openFiles();
            // Unnamed while it is written, where the file system allows.
            const bool copying = std::any_of(targets.begin(), targets.end(), [&](const QString &t) {
                return t.startsWith(copyFolder + QStringLiteral("/")) &&
                       (t.contains(QStringLiteral(".saving-")) || t.endsWith(QStringLiteral(" (deleted)")));
            });
            if (point == QLatin1String("copy"))
                return copying;
            // The first byte overwritten: the old text is no longer whole in the file.
            QFile written(file);
            // The copy must be finished and the first byte new. From this point until the end of
            // the write, the copy is the one whole version of the new text.
            return !copying && targets.contains(file) && written.open(QIODevice::ReadOnly) && written.read(1) == "n";
        };
        QVERIFY(waitUntilWriting(child, reached));
        // Waits 0 to 3 ms more in turn, so that the kills do not all hit the same spot.
        if (attempt > 0)
            child.waitForFinished(attempt % 4);
        QVERIFY(killWhileRunning(child));
        ::chmod(QFile::encodeName(folder).constData(), 0777);
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 2)
            QSKIP("needs a user whose permissions are checked");

        // A whole text on disk: the old, the new, or the new in the copy.
        const QByteArray now = readFile(file);
        const QString copy = documentfile::interruptedSaveCopy(file);
        // A copy that can be found is complete. A half-written one would be offered to the user as
        // the rescued text.
        if (!copy.isEmpty()) {
            QCOMPARE(QFileInfo(copy).absolutePath(), copyFolder);
            QVERIFY(readFile(copy) == newContent);
        }
        // Old and new are both whole states and need no copy. Anything between the two counts as
        // torn and must have one beside it.
        if (now != oldContent && now != newContent) {
            QVERIFY2(!copy.isEmpty(), "the file is torn and no whole copy of the new text is left");
            ++torn;
        }
        if (!readOnlyFolder)
            QCOMPARE(readFile(other), now);
        // Nothing half-written is left: the temporaries are unnamed until they are whole.
        const QStringList left = QDir(copyFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : left)
            QVERIFY2(!name.contains(QStringLiteral(".saving-")), qPrintable(name));

        // Open tells and offers the whole new text where the file is torn; whatever the
        // answer, the new text stays whole somewhere, and a save does not take it away.
        const bool asks = !copy.isEmpty() && now != newContent;
        const QMessageBox::StandardButton answer = answers[attempt % answers.size()];
        // The folder takes new files again by now.
        const QString recovered = folder + QStringLiteral("/linked.recovered.htm");
        // Clears the modals of the attempt before, so that the checks on unexpected ones and on
        // unused answers speak for this attempt alone.
        modals().reset();
        modals().start();
        modals().pickFile(file);
        if (asks) {
            modals().answer(answer);
            if (answer == QMessageBox::No)
                modals().answer(QMessageBox::Ok); // where the text is kept
            ++answered[answer == QMessageBox::Yes ? QStringLiteral("Yes") : answer == QMessageBox::No ? QStringLiteral("No") : QStringLiteral("Cancel")];
        }
        form1().mnuFileOpen_Click();
        QVERIFY(modals().done());
        for (const SeenModal &seen : modals().seen())
            QVERIFY2(!seen.unexpected, qPrintable(seen.text));
        if (asks && answer == QMessageBox::Cancel) {
            // Cancel has decided nothing, so the copy must still be there and whole for the next
            // time the file is opened.
            QCOMPARE(documentfile::interruptedSaveCopy(file), copy);
            QVERIFY(readFile(copy) == newContent);
        } else {
            const bool took = asks && answer == QMessageBox::Yes;
            QCOMPARE(editorBytes().size(), took ? newContent.size() : now.size());
            QVERIFY(editorBytes() == (took ? newContent : now));
            QCOMPARE(form1().intSaved, qint16(0));
            if (asks && answer == QMessageBox::No)
                QVERIFY2(readFile(recovered) == newContent, "the new text is not kept whole under a name of its own");
            if (asks) {
                form1().mnuFileSave_Click();
                QVERIFY(modals().done());
                const QByteArray saved = readFile(file);
                // The editor's text ends in a CR LF already when it came from the copy, and the
                // save adds another. That is why the file is checked for beginning with the new
                // text and not for being equal to it.
                QVERIFY(saved == editorBytes() + "\r\n");
                // Somewhere on disk the new text is whole.
                QVERIFY(took ? saved.startsWith(newContent) : readFile(recovered) == newContent);
            }
        }
        // Empties the editor first, so that New asks nothing, and New then makes the form forget
        // the file before the next attempt rewrites it.
        setEditorBytes(QByteArray());
        form1().mnuFileNew_Click();
        QFile::remove(other);
        // Takes away the recovered text and any copy. A linked.recovered.htm left here would push
        // the next one to another name.
        for (const QString &left : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (left != QLatin1String("linked.htm"))
                QFile::remove(folder + QLatin1Char('/') + left);
        for (const QString &left : cache.entries())
            QFile::remove(cache.dir.filePath(left));
    }
    qInfo("the file was torn, with a whole copy beside it, in %d of %d attempts; answered Yes %d, No %d, "
          "Cancel %d times", torn, attempts, answered.value(QStringLiteral("Yes")), answered.value(QStringLiteral("No")),
          answered.value(QStringLiteral("Cancel")));
    // Skipped just for the overwriting rows: they need a torn file to have tested anything. For
    // the rows killed while writing the copy, a document that is still whole is the expected
    // outcome.
    if (point == QLatin1String("overwrite") && torn == 0)
        QSKIP("every writer finished its in-place write before the kill reached it");
}

// The child for the kill test writes a large document and is killed on the way.
// An opened page comes into a document of its own, which then takes the place of the
// box's: what Scintilla keeps with a document, and not with the box, stays as it was.
void TestFiles::openedTextKeepsTheBoxsWays()
{
    using B = QsciScintillaBase;
    Form1 &f = form1();
    NotepadBox *box = f.txtNotepad;
    // Pairs the message that reads a setting with the one that writes it, so the same table serves
    // to set the values before the open and to compare them after it.
    struct Setting
    {
        unsigned get, set;
        long value; // otherwise than a new document has it
    };
    const Setting settings[] = {
        {B::SCI_GETTABWIDTH, B::SCI_SETTABWIDTH, 5},
        {B::SCI_GETINDENT, B::SCI_SETINDENT, 3},
        {B::SCI_GETUSETABS, B::SCI_SETUSETABS, 0},
        {B::SCI_GETBACKSPACEUNINDENTS, B::SCI_SETBACKSPACEUNINDENTS, 1},
        {B::SCI_GETINDICATORCURRENT, B::SCI_SETINDICATORCURRENT, 9},
    };
    for (const Setting &s : settings)
        box->SendScintilla(s.set, static_cast<unsigned long>(s.value));
    // Word characters take a string and not a number, so they do not fit the table and are set and
    // read on their own.
    box->SendScintilla(B::SCI_SETWORDCHARS, 0UL, "abc_");
    const auto wordChars = [box] {
        // Room for all 256 byte values and an ending NUL. The array starts zeroed, so the text
        // read from it ends properly.
        char chars[257] = {};
        box->SendScintilla(B::SCI_GETWORDCHARS, 0UL, chars);
        return QByteArray(chars);
    };
    QCOMPARE(wordChars().size(), 4);
    const QByteArray ownWordChars = wordChars();
    // The lexer set up by the program is noted and not changed. The new document has to come with
    // the same one, or an opened page would lose its colouring.
    const long lexer = box->SendScintilla(B::SCI_GETLEXER);
    typeIntoEditor(QStringLiteral("the old text"));
    QVERIFY(waitForKeys());
    f.intSaved = 1;

    const QByteArray page = "<p>caf\xc3\xa9</p>\n<p>two</p>\n";
    const QString file = path(QStringLiteral("page.htm"));
    writeFile(file, page);
    // Set before the open that is to use it. cleanup() sets it back to 0 for the tests that
    // follow.
    documentfile::setReadStretch(4);
    openFile(file);
    QCOMPARE(editorBytes(), page);
    for (const Setting &s : settings)
        QCOMPARE(box->SendScintilla(s.get), s.value);
    QCOMPARE(wordChars(), ownWordChars);
    QCOMPARE(box->SendScintilla(B::SCI_GETLEXER), lexer);
    QCOMPARE(box->SendScintilla(B::SCI_GETCODEPAGE), long(B::SC_CP_UTF8));
    // "é" is one character of two bytes.
    QCOMPARE(box->SendScintilla(B::SCI_POSITIONAFTER, 6UL), 8L);
    QCOMPARE(box->SendScintilla(B::SCI_GETFIRSTVISIBLELINE), 0L);
    // The colouring goes on in the new document.
    QTRY_VERIFY(box->SendScintilla(B::SCI_GETENDSTYLED) > 0);

    // Undo takes back what was typed since, and no further: the old text is not undoable.
    typeIntoEditor(QStringLiteral("x"));
    QVERIFY(waitForKeys());
    QCOMPARE(editorBytes(), "x" + page);
    QCOMPARE(f.intSaved, qint16(0));
    // The first Ctrl+Z removes the "x". The second finds nothing to undo, so loading the page is
    // not a step that could be undone into an empty or earlier text.
    pressKey(f.window(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorBytes(), page);
    pressKey(f.window(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorBytes(), page);
    // Enter types the file's own line end.
    pressKey(f.window(), Qt::Key_Return);
    QVERIFY(waitForKeys());
    // The page's lines end in LF alone, so Enter at its start adds one LF and not the CR LF of a
    // new document.
    QCOMPARE(editorBytes(), "\n" + page);
}

// One program with two roles. With "--write-large", a path and a size it performs a single save
// and exits, as the child that the kill tests start; otherwise it runs the tests.
int main(int argc, char **argv)
{
    // Decided before QApplication exists, so the child needs no display and gets to its write
    // quickly.
    if (argc >= 4 && qstrcmp(argv[1], "--write-large") == 0) {
        QByteArrayList options;
        for (int i = 4; i < argc; ++i)
            options << argv[i];
        // As an ordinary user, where permissions are to apply; 2 where that is not possible.
        if (options.contains("as-user") && ::geteuid() == 0 && ::setuid(65534) != 0)
            return 2;
        // The size in bytes comes from the third argument. The CR LF that the save adds is not
        // part of it, so the finished file is two bytes larger.
        QByteArray content(QByteArray(argv[3]).toLongLong(), 'n');
        // In lines of 72, as a page is, for a test that then opens it in the editor.
        if (options.contains("lines"))
            for (qsizetype i = 71; i < content.size(); i += 72)
                content[i] = '\n';
        QString error;
        // Exit code 0 for a finished save and 1 for a failed one, apart from the 2 above, by which
        // the parent knows to skip.
        return documentfile::write(QString::fromLocal8Bit(argv[2]), content.constData(), content.size(), &error)
                   ? 0
                   : 1;
    }
    // A cache folder for this run alone, so leftovers of killed saves do not land in the cache of
    // the user who runs the tests. It is set before the application starts and lasts until main()
    // returns.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    prepareWebEngineEnvironment();
    QApplication app(argc, argv);
    // Tests close the window and go on. By default closing the last window would end the
    // application's event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    TestFiles tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_files.moc"
