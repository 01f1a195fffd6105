// File commands, the save-changes prompt and the window's close handling, with the
// document never lost or corrupted.
#include "testsupport.h"

#include "app/toolbar.h"
#include "editor/documentfile.h"
#include "wizards/form5.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

const QByteArray Typed = "abc";
const QByteArray OpenedContent = "<p>doc</p>";

// Drops root's rights for a block, so permission checks apply as for a user.
struct AsUser
{
    AsUser()
    {
        if (::geteuid() == 0)
            dropped = ::seteuid(65534) == 0;
    }
    ~AsUser()
    {
        if (dropped)
            (void)::seteuid(0);
    }
    bool dropped = false;
};

QString folderForUser(const QTemporaryDir &dir)
{
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    return dir.path();
}

} // namespace

class TestFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_session = std::make_unique<Session>();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(openEditor());
    }
    void cleanup()
    {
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

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Opens a file through File > Open and its dialog.
    void openFile(const QString &file);
    std::unique_ptr<Session> m_session;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFiles::openFile(const QString &file)
{
    modals().pickFile(file);
    form1().mnuFileOpen_Click();
}

void TestFiles::promptTable_data()
{
    QTest::addColumn<QString>("command");   // new, open, exit, close
    QTest::addColumn<QString>("setup");     // empty, typed, saved, opened
    QTest::addColumn<QStringList>("script"); // answers to the modals, in order
    QTest::addColumn<QStringList>("shown");  // what appeared: YNC, YN, file
    QTest::addColumn<QByteArray>("text");    // the editor's text after; "-" when closed
    QTest::addColumn<bool>("defaultTitle");
    QTest::addColumn<QByteArray>("written"); // content of saved.htm; "-" for none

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
    QTest::newRow("new yes after open saves") << "new" << "opened" << L{"yes"} << L{"YNC"} << OpenedContent
                                              << false << none;
    QTest::newRow("open cancel keeps text") << "open" << "typed" << L{"cancel"} << L{"YNC"} << Typed << true
                                            << none;
    QTest::newRow("open no") << "open" << "typed" << L{"no", "cancel"} << L{"YNC", "file"} << QByteArray() << true
                             << none;
    QTest::newRow("open yes, save as cancelled") << "open" << "typed" << L{"yes", "cancel"} << L{"YNC", "file"}
                                                 << Typed << true << none;
    QTest::newRow("open yes") << "open" << "typed" << L{"yes", "pick", "cancel"} << L{"YNC", "file", "file"}
                              << QByteArray() << true << typedSaved;
    QTest::newRow("open empty") << "open" << "empty" << L{"cancel"} << L{"file"} << QByteArray() << true << none;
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
    QTest::newRow("close after open yes") << "close" << "opened" << L{"yes"} << L{"YN"} << none << false << none;
}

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
        if (setup == QLatin1String("saved"))
            f.intSaved = 1;
    } else if (setup == QLatin1String("opened")) {
        openFile(opened);
        QCOMPARE(editorBytes(), OpenedContent);
        QCOMPARE(f.caption(), opened);
    }
    QTRY_VERIFY(modals().done());
    modals().reset();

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
    QCoreApplication::processEvents();

    QStringList got;
    for (const SeenModal &m : modals().seen()) {
        QVERIFY2(!m.unexpected, qPrintable(QStringLiteral("unexpected ") + m.className + QLatin1Char(' ') + m.text));
        if (m.className == QLatin1String("QFileDialog")) {
            got << QStringLiteral("file");
        } else {
            QCOMPARE(m.text, QStringLiteral("Do you Want To Save Changes?"));
            QCOMPARE(m.icon, int(QMessageBox::Question));
            got << (m.buttons.size() == 3 ? QStringLiteral("YNC") : QStringLiteral("YN"));
        }
    }
    QCOMPARE(got, shown);
    QVERIFY(modals().done());

    if (text == "-") {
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
    if (setup == QLatin1String("opened") && script.contains(QStringLiteral("yes")))
        QCOMPARE(readFile(opened), OpenedContent + "\r\n");
    if (command == QLatin1String("new") && f.isLoaded() && !script.contains(QStringLiteral("pick"))) {
        QVERIFY(!f.mnuFileClose->isEnabled());
        QVERIFY(!f.mnuFileSave->isEnabled());
        QVERIFY(!f.mnuFileSaveAs->isEnabled());
        QVERIFY(!f.Toolbar1->Buttons(3)->Enabled());
    }
}

void TestFiles::openThenSaveIsByteExact_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("CR LF") << QByteArray("<html>\r\n<body>\r\n</body>\r\n</html>\r\n");
    QTest::newRow("lone LF") << QByteArray("<html>\n</html>");
    QTest::newRow("lone CR") << QByteArray("<html>\r</html>\r");
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd");
    QTest::newRow("invalid UTF-8") << QByteArray("<p>caf\xe9 \xff\xfe\x80</p>");
    QTest::newRow("NUL") << QByteArray("<p>\0</p>\0", 9);
    QTest::newRow("empty") << QByteArray();
}

void TestFiles::openThenSaveIsByteExact()
{
    QFETCH(QByteArray, content);
    Form1 &f = form1();
    const QString file = path(QStringLiteral("page.htm"));
    writeFile(file, content);
    openFile(file);
    QCOMPARE(editorBytes(), content);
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
    QCOMPARE(readFile(file), content + "\r\n");
    QCOMPARE(f.intSaved, qint16(1));
    QVERIFY(f.strFilePath.isEmpty());
    QVERIFY(modals().seen().size() == 1); // only the Open dialog
}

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
    QCOMPARE(f.intSaved, qint16(0));
    modals().answer(QMessageBox::Cancel);
    f.mnuFileNew_Click();
    QCOMPARE(modals().seen().size(), 2);
    QCOMPARE(modals().seen()[1].text, QStringLiteral("Do you Want To Save Changes?"));
    QCOMPARE(editorBytes(), QByteArray("kept and more"));

    // An Exit that asked does not stop a later close of a reopened window from asking.
    modals().answer(QMessageBox::Cancel);
    f.mnuFileExit_Click();
    QVERIFY(f.isLoaded());
    f.intAsked = 1;
    modals().answer(QMessageBox::No);
    f.window()->close();
    QVERIFY(!f.isLoaded());
    QCOMPARE(modals().seen().size(), 4);
}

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
    QCOMPARE(f.strFilePath, first);
    QVERIFY(f.mnuFileSave->isEnabled());

    typeIntoEditor(QStringLiteral("another document"));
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
    const int before = modals().seen().size();
    modals().cancel();
    f.mnuFileSave_Click();
    QCOMPARE(modals().seen().size(), before + 1);
    QCOMPARE(readFile(first), QByteArray("first document\r\n"));
}

void TestFiles::newOnEmptyEditorForgetsTheFile_data()
{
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
    QCOMPARE(modals().seen().size(), 3);
    QCOMPARE(modals().seen().last().className, QStringLiteral("QFileDialog"));
    QCOMPARE(modals().seen().last().title, QStringLiteral("Save As"));
    QCOMPARE(readFile(first), QByteArray("first document"));
    QCOMPARE(editorBytes(), QByteArray("another document"));
}

void TestFiles::saveAsAsksBeforeReplacing()
{
    Form1 &f = form1();
    const QString existing = path(QStringLiteral("existing.htm"));
    writeFile(existing, "old");
    typeIntoEditor(QStringLiteral("new"));
    QPointer<QWidget> fileDialog;
    modals().then([&](QWidget *w) {
        fileDialog = w;
        w->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(existing);
        QMetaObject::invokeMethod(w, "accept", Qt::QueuedConnection);
    });
    modals().then([&](QWidget *w) {
        // Do not replace; then leave the file dialog.
        qobject_cast<QMessageBox *>(w)->button(QMessageBox::No)->click();
        QTimer::singleShot(50, fileDialog, [&] { qobject_cast<QDialog *>(fileDialog.data())->reject(); });
    });
    f.mnuFileSaveAs_Click();
    QCOMPARE(modals().seen().size(), 2);
    QVERIFY(modals().seen()[1].text.contains(QStringLiteral("existing.htm")));
    QCOMPARE(readFile(existing), QByteArray("old"));
    QCOMPARE(f.intSaved, qint16(0));

    f.cdbOpenSave.Flags = 0; // asks whatever the flags say
    modals().pickFile(existing);
    modals().answer(QMessageBox::Yes);
    f.mnuFileSaveAs_Click();
    QCOMPARE(readFile(existing), QByteArray("new\r\n"));
    QCOMPARE(modals().seen().size(), 4);
    for (const SeenModal &m : modals().seen())
        QVERIFY(!m.unexpected);
}

void TestFiles::saveKeepsPermissionsAndLinks()
{
    Form1 &f = form1();
    const QString target = path(QStringLiteral("target.htm"));
    const QString link = path(QStringLiteral("link.htm"));
    writeFile(target, "old");
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    QVERIFY(QFile::link(target, link));
    openFile(link);
    typeIntoEditor(QStringLiteral("x"));
    f.mnuFileSave_Click();
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), QByteArray("xold\r\n"));
    QCOMPARE(QFile::permissions(target),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
                 QFileDevice::ReadGroup);
}

void TestFiles::readOnlyFolderWritesInPlace()
{
    const QString folder = folderForUser(*m_dir);
    const QString file = folder + QStringLiteral("/inplace.htm");
    writeFile(file, "old");
    ::chmod(QFile::encodeName(file).constData(), 0666);
    ::chmod(QFile::encodeName(folder).constData(), 0555);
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
}

void TestFiles::failuresAreReported_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only file") << "readonly-file";
    QTest::newRow("read-only folder") << "readonly-folder";
    QTest::newRow("full disk") << "full";
    QTest::newRow("folder gone before Save") << "missing";
}

void TestFiles::failuresAreReported()
{
    QFETCH(QString, kind);
    Form1 &f = form1();
    const QString folder = folderForUser(*m_dir);
    QString target;
    bool asUser = false;
    bool viaSave = false;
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
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full");
        target = QStringLiteral("/dev/full");
    } else {
        QDir().mkpath(folder + QStringLiteral("/gone"));
        target = folder + QStringLiteral("/gone/page.htm");
        writeFile(target, "page");
        openFile(target);
        QDir(folder + QStringLiteral("/gone")).removeRecursively();
        viaSave = true;
    }

    typeIntoEditor(QStringLiteral("precious"));
    const QByteArray textBefore = editorBytes();
    const QString titleBefore = f.caption();
    const QString pathBefore = f.strFilePath;
    const qint16 hasFileBefore = f.intHasFile;
    if (!viaSave)
        modals().pickFile(target);
    // The overwrite question where the file exists, then the report.
    auto yesOrOk = [](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        (box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok))->click();
    };
    modals().then(yesOrOk);
    modals().then(yesOrOk);
    {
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
    const SeenModal &report = modals().seen().last();
    QVERIFY2(report.text.startsWith(QStringLiteral("Cannot save")), qPrintable(report.text));
    QVERIFY2(report.text.contains(QFileInfo(target).fileName()), qPrintable(report.text));
    if (kind == QLatin1String("readonly-file"))
        QCOMPARE(readFile(target), QByteArray("old"));
}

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
        QVERIFY(file.resize(NotepadBox::MaxBytes + 1)); // sparse: costs no disk
    }
    typeIntoEditor(QStringLiteral("kept"));
    form1().intSaved = 1;
    modals().pickFile(huge);
    modals().answer(QMessageBox::Ok);
    form1().mnuFileOpen_Click();
    QVERIFY(modals().seen().last().text.contains(QStringLiteral("huge.htm")));
    QVERIFY(modals().seen().last().text.contains(QStringLiteral("at most")));
    QCOMPARE(editorBytes(), QByteArray("kept"));
    QCOMPARE(form1().intHasFile, qint16(0));
}

void TestFiles::killedSaveLeavesOldOrNew()
{
    const QString file = path(QStringLiteral("large.htm"));
    const QByteArray oldContent(8 << 20, 'o');
    // The new content is the large one, so the kill lands while it is being written.
    const qint64 newSize = 256ll << 20;
    for (int attempt = 0; attempt < 3; ++attempt) {
        writeFile(file, oldContent);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--write-large"), file, QString::number(newSize)});
        QVERIFY(child.waitForStarted());
        // Wait until it has a file open in the folder (its unnamed temporary file), then
        // kill it mid-write.
        const QString procFds = QStringLiteral("/proc/%1/fd").arg(child.processId());
        auto writing = [&] {
            for (const QFileInfo &fd : QDir(procFds).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
                if (fd.symLinkTarget().startsWith(m_dir->path()))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(writing(), 10000);
        QTest::qWait(attempt * 40);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        const qint64 size = QFileInfo(file).size();
        QVERIFY2(size == oldContent.size() || size == newSize + 2, qPrintable(QString::number(size)));
        if (size == oldContent.size())
            QCOMPARE(readFile(file), oldContent);
        for (const QString &left : QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden))
            if (left != QLatin1String("large.htm"))
                QFile::remove(m_dir->filePath(left));
    }
}

void TestFiles::bigDocumentRoundTrip()
{
    QByteArray content;
    content.reserve(200 << 20);
    const QByteArray line = "<p class='x'>Lorem ipsum dolor sit amet, caf\xc3\xa9 \xff</p>\r\n";
    while (content.size() < (200 << 20))
        content += line;
    const QString file = path(QStringLiteral("big.htm"));
    writeFile(file, content);
    openFile(file);
    QCOMPARE(form1().txtNotepad->byteLength(), qint64(content.size()));
    form1().mnuFileSave_Click();
    const QByteArray back = readFile(file);
    QCOMPARE(back.size(), content.size() + 2);
    QVERIFY(back.startsWith(content.left(1000)));
    QCOMPARE(QCryptographicHash::hash(back.left(content.size()), QCryptographicHash::Sha256),
             QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    QVERIFY(back.endsWith("\r\n"));
}

void TestFiles::toolbarDispatch()
{
    Form1 &f = form1();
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
    click(1);
    QVERIFY(f.txtNotepad->isEmpty()); // saved, so New empties at once
    QVERIFY(!f.Toolbar1->Buttons(3)->Enabled());

    // Keys are compared exactly.
    typeIntoEditor(QStringLiteral("stays"));
    tk::ToolbarButton odd;
    odd.Key = QStringLiteral("new");
    f.Toolbar1_ButtonClick(&odd);
    QCOMPARE(editorBytes(), QByteArray("stays"));
    QVERIFY(modals().done());
}

void TestFiles::newDocumentTakesCrLfAgain()
{
    const QString file = path(QStringLiteral("unix.htm"));
    writeFile(file, "a\nb");
    openFile(file);
    form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    pressKey(form1().txtNotepad, Qt::Key_Return);
    QCOMPARE(editorBytes(), QByteArray("a\nb\n"));
    modals().answer(QMessageBox::No);
    form1().mnuFileNew_Click();
    pressKey(form1().txtNotepad, Qt::Key_Return);
    QCOMPARE(editorBytes(), QByteArray("\r\n"));
}

// The child for the kill test writes a large document and is killed on the way.
int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--write-large") == 0) {
        const QByteArray content(QByteArray(argv[3]).toLongLong(), 'n');
        QString error;
        return documentfile::write(QString::fromLocal8Bit(argv[2]), content.constData(), content.size(), &error)
                   ? 0
                   : 1;
    }
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    prepareWebEngineEnvironment();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestFiles tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_files.moc"
