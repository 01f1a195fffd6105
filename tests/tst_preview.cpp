// The preview file kept in step with the editor, and the preview window.
#include "testsupport.h"

#include "preview/previewfile.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

using namespace testsupport;

namespace {

const QByteArray Sentinel = "<untouched>";

QByteArray preview() { return readFile(previewfile::path()); }
void markPreview() { writeFile(previewfile::path(), Sentinel); }

int failureReports()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("PreviewWriteFailed") && w->isVisible())
            ++n;
    return n;
}

QWebEngineView *view()
{
    return qobject_cast<QWebEngineView *>(forming().WebBrowser1);
}

QString pageText(QWebEngineView *view)
{
    // Shared, so a late answer after a time-out writes nowhere it should not.
    auto text = std::make_shared<std::optional<QString>>();
    view->page()->toPlainText([text](const QString &t) { *text = t; });
    if (!QTest::qWaitFor([text] { return text->has_value(); }, 10000))
        return QStringLiteral("<no answer from the page>");
    return **text;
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
        m_session.reset();
        qputenv("XDG_CACHE_HOME", m_cache);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("PreviewWriteFailed"))
                w->close();
    }

    void noFileModeWritesAfterEachChange();
    void emptiedEditorLeavesCrLf();
    void hasFileModeWritesTextBeforeEachKeystroke();
    void keysWithoutCharacterWriteNothing_data();
    void keysWithoutCharacterWriteNothing();
    void copyWritesOnlyInHasFileMode();
    void plantedLinkIsReplacedNotFollowed();
    void unwritableFolderIsReportedOnce();
    void previewShowsTheDocument();
    void previewAfterOpenShowsTheFile();
    void addressBoxNavigates();
    void secondPreviewChangesNothingAndBackReloads();
    void unusableAddressIsIgnored();

private:
    void openFile(const QString &file)
    {
        modals().pickFile(file);
        form1().mnuFileOpen_Click();
    }
    bool waitLoaded()
    {
        QSignalSpy loaded(view(), &QWebEngineView::loadFinished);
        return loaded.wait(20000);
    }
    std::unique_ptr<Session> m_session;
    QByteArray m_cache;
    QTemporaryDir m_dir;
};

void TestPreview::noFileModeWritesAfterEachChange()
{
    Form1 &f = form1();
    QVERIFY(!QFile::exists(previewfile::path())); // nothing written at start-up
    typeIntoEditor(QStringLiteral("ab"));
    QCOMPARE(preview(), QByteArray("ab\r\n"));
    QCOMPARE(QFile::permissions(previewfile::path()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
    // Typed text through keystroke insertion writes once per character, each with it.
    QByteArray written;
    QObject listener;
    connect(f.txtNotepad, &NotepadBox::Change, &listener, [&] { written += preview() + '|'; });
    f.mnuHeading1_Click();
    QVERIFY(waitForKeys());
    QVERIFY(written.startsWith("ab<\r\n|ab<H\r\n|"));
    QCOMPARE(preview(), QByteArray("ab<H1>\r\n</H1>\r\n"));
    QCOMPARE(f.caption(), Form1::DefaultTitle);
}

void TestPreview::emptiedEditorLeavesCrLf()
{
    typeIntoEditor(QStringLiteral("thrown away"));
    modals().answer(QMessageBox::No);
    form1().mnuFileNew_Click();
    QCOMPARE(preview(), QByteArray("\r\n"));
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
    QVERIFY(!f.mnuFileSaveAs->isEnabled());

    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    typeIntoEditor(QStringLiteral("a"));
    QCOMPARE(preview(), QByteArray("doc\r\n"));
    QCOMPARE(f.caption(), Form1::DefaultTitle);
    QVERIFY(f.mnuFileSaveAs->isEnabled());
    typeIntoEditor(QStringLiteral("b"));
    QCOMPARE(preview(), QByteArray("doca\r\n"));

    // Typed snippets write once per keystroke, each without that keystroke.
    f.mnuInsertHTML_Click();
    QVERIFY(waitForKeys());
    QCOMPARE(preview(), QByteArray("docab<HTML>\r\n<HEAD>\r\n<TITLE></TITLE>\r\n</HEAD>\r\n<BODY></BODY>\r\n</HTML") +
                            "\r\n");
    // The program's own replacement of the text writes nothing either.
    markPreview();
    modals().answer(QMessageBox::No);
    f.mnuFileNew_Click();
    QCOMPARE(preview(), Sentinel);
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
    QTest::keyClick(form1().txtNotepad, Qt::Key(key));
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
    f.setCaption(QStringLiteral("/some/file.htm"));
    f.mnuEditCopy_Click();
    QVERIFY(waitForKeys());
    QCOMPARE(preview(), QByteArray("text\r\n"));
    QCOMPARE(f.caption(), Form1::DefaultTitle);
}

void TestPreview::plantedLinkIsReplacedNotFollowed()
{
    const QString victim = m_dir.filePath(QStringLiteral("victim.txt"));
    writeFile(victim, "victim");
    QDir().mkpath(QFileInfo(previewfile::path()).absolutePath());
    QVERIFY(QFile::link(victim, previewfile::path()));
    typeIntoEditor(QStringLiteral("x"));
    QCOMPARE(readFile(victim), QByteArray("victim"));
    QVERIFY(!QFileInfo(previewfile::path()).isSymLink());
    QCOMPARE(preview(), QByteArray("x\r\n"));
}

void TestPreview::unwritableFolderIsReportedOnce()
{
    // A plain file where the cache folder should be: nothing can be written below it.
    const QString blocker = m_dir.filePath(QStringLiteral("not-a-folder"));
    writeFile(blocker, "x");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker));
    typeIntoEditor(QStringLiteral("abc"));
    QCOMPARE(editorBytes(), QByteArray("abc"));
    QTRY_COMPARE(failureReports(), 1);
    QCOMPARE(QApplication::focusWidget(), form1().txtNotepad); // typing goes on in the editor
    typeIntoEditor(QStringLiteral("def"));
    QCOMPARE(failureReports(), 1);
    QCOMPARE(editorBytes(), QByteArray("abcdef"));

    // Writable again: the next edit catches up.
    qputenv("XDG_CACHE_HOME", m_cache);
    typeIntoEditor(QStringLiteral("g"));
    QCOMPARE(preview(), QByteArray("abcdefg\r\n"));

    // Failing again, for another reason, while the report is still up: the one report
    // tells the new reason; none is stacked on it.
    for (int round = 0; round < 3; ++round) {
        const QString folder = m_dir.filePath(QStringLiteral("cache%1").arg(round));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/tolvekBrowser.html")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(folder));
        typeIntoEditor(QStringLiteral("h"));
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
    QVERIFY2(report->text().contains(QString::fromLocal8Bit(std::strerror(EISDIR))), qPrintable(report->text()));
}

void TestPreview::previewShowsTheDocument()
{
    Form1 &f = form1();
    typeIntoEditor(QStringLiteral("<p>Hello preview</p>"));
    QTest::mouseClick(f.cmd1, Qt::LeftButton);
    QVERIFY(forming().isLoaded());
    QCOMPARE(forming().caption(), QStringLiteral("Form1"));
    QCOMPARE(forming().Combo1->currentText(), previewfile::path());
    QCOMPARE(forming().Combo1->count(), 0);
    QCOMPARE(view()->geometry(), tk::twips(120, 840, 7575, 4215));
    QCOMPARE(forming().Command1->text(), QStringLiteral("Back To Editor"));
    QCOMPARE(forming().Command1->geometry(), tk::twips(2640, 5280, 1215, 375));
    // The caption fits its design width rather than being clipped.
    QVERIFY(forming().Command1->fontMetrics().horizontalAdvance(forming().Command1->text()) <
            forming().Command1->width());
    QVERIFY(waitLoaded());
    QCOMPARE(view()->url(), QUrl::fromLocalFile(previewfile::path()));
    QCOMPARE(pageText(view()), QStringLiteral("Hello preview"));
}

void TestPreview::previewAfterOpenShowsTheFile()
{
    const QString file = m_dir.filePath(QStringLiteral("shown.htm"));
    writeFile(file, "<p>From disk</p>");
    openFile(file);
    form1().cmd1_Click();
    QCOMPARE(forming().Combo1->currentText(), file);
    QCOMPARE(forming().strAddress, file);
    QVERIFY(waitLoaded());
    QCOMPARE(pageText(view()), QStringLiteral("From disk"));
}

void TestPreview::addressBoxNavigates()
{
    form1().cmd1_Click();
    QVERIFY(waitLoaded());
    const QString other = m_dir.filePath(QStringLiteral("other page.htm"));
    writeFile(other, "<p>Other page</p>");
    QLineEdit *box = forming().Combo1->lineEdit();
    box->selectAll();
    QTest::keyClicks(box, other);
    QSignalSpy loaded(view(), &QWebEngineView::loadFinished);
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(view()->url(), QUrl::fromLocalFile(other));
    QCOMPARE(pageText(view()), QStringLiteral("Other page"));
    QCOMPARE(forming().Combo1->count(), 0); // typed addresses are not collected
    QCOMPARE(forming().Combo1->currentText(), other);
}

void TestPreview::secondPreviewChangesNothingAndBackReloads()
{
    Form1 &f = form1();
    QSignalSpy loads(&forming(), &tk::Form::loaded);
    f.cmd1_Click();
    QVERIFY(waitLoaded());
    const QString file = m_dir.filePath(QStringLiteral("later.htm"));
    writeFile(file, "<p>Later</p>");
    openFile(file);
    f.cmd1_Click(); // already open: only brought forward
    QCOMPARE(loads.count(), 1);
    QCOMPARE(forming().Combo1->currentText(), previewfile::path());

    QTest::mouseClick(forming().Command1, Qt::LeftButton);
    QVERIFY(!forming().isLoaded());
    QVERIFY(f.isLoaded());
    f.cmd1_Click();
    QCOMPARE(loads.count(), 2);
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
        forming().Combo1->setEditText(address);
        QTest::keyClick(forming().Combo1->lineEdit(), Qt::Key_Return);
        QVERIFY(forming().isLoaded());
        QCOMPARE(forming().Combo1->currentText(), address);
        QCOMPARE(view()->url(), before);
    }
}

QUILLARY_TEST_MAIN(TestPreview)
#include "tst_preview.moc"
