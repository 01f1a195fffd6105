// Pages in their own encoding: what Open decides, what the box shows, and the bytes that
// Save and the preview file write.
#include "testsupport.h"

#include "document/textencoding.h"
#include "preview/previewfile.h"

using namespace testsupport;
using textencoding::Encoding;

Q_DECLARE_METATYPE(textencoding::Encoding)

namespace {

QByteArray utf8(const char16_t *text) { return QString::fromUtf16(text).toUtf8(); }

// "é€" as each kind of page writes it.
QByteArray typedIn(Encoding encoding) { return encoding == Encoding::Windows1252 ? "\xe9\x80" : "\xc3\xa9\xe2\x82\xac"; }

} // namespace

class TestEncoding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_session = std::make_unique<Session>();
        m_dir = std::make_unique<QTemporaryDir>();
        QFile::remove(previewfile::path());
        QVERIFY(openEditor());
    }
    void cleanup()
    {
        m_session.reset();
        m_dir.reset();
    }

    void openDecidesAndSaveGivesTheSameBytes_data();
    void openDecidesAndSaveGivesTheSameBytes();
    void typedCharactersInThePagesEncoding_data();
    void typedCharactersInThePagesEncoding();
    void characterTheEncodingCannotHold_data();
    void characterTheEncodingCannotHold();
    void largePageWrittenFromTheChange();
    void newCloseAndOpenResetTheEncoding_data();
    void newCloseAndOpenResetTheEncoding();
    void pagesTheEditorCannotReadAreRefused_data();
    void pagesTheEditorCannotReadAreRefused();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString openPage(const QByteArray &content)
    {
        const QString file = path(QStringLiteral("page.htm"));
        writeFile(file, content);
        modals().pickFile(file);
        form1().mnuFileOpen_Click();
        return file;
    }
    std::unique_ptr<Session> m_session;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestEncoding::openDecidesAndSaveGivesTheSameBytes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<bool>("byteOrderMark");
    QTest::addColumn<QByteArray>("shown"); // the box's text, UTF-8

    QTest::newRow("windows-1252: accents, quotes, euro")
        << QByteArray("<p>caf\xe9 na\xefve \x93quoted\x94 \x84low\x93 \x80 5 \x96 \x97 \x85 \x8c\x9c\x8a\x9f</p>\r\n")
        << Encoding::Windows1252 << false
        << utf8(u"<p>café naïve “quoted” „low“ € 5 – — … ŒœŠŸ</p>\r\n");
    QTest::newRow("windows-1252: the five unassigned bytes")
        << QByteArray("<p>\x81\x8d\x8f\x90\x9d\xff</p>") << Encoding::Windows1252 << false
        << utf8(u"<p>\u0081\u008d\u008f\u0090\u009dÿ</p>");
    QTest::newRow("latin-1 declared by meta charset")
        << QByteArray("<meta charset=\"iso-8859-1\"><p>\xe9t\xe9</p>") << Encoding::Windows1252 << false
        << utf8(u"<meta charset=\"iso-8859-1\"><p>été</p>");
    QTest::newRow("latin1 declared, bytes that are valid UTF-8 too")
        << QByteArray("<META CHARSET=Latin1><p>\xc3\xa9</p>") << Encoding::Windows1252 << false
        << utf8(u"<META CHARSET=Latin1><p>Ã©</p>");
    QTest::newRow("windows-1252 declared by http-equiv")
        << QByteArray("<meta http-equiv='Content-Type' content='text/html; charset=windows-1252'>\xe9")
        << Encoding::Windows1252 << false
        << utf8(u"<meta http-equiv='Content-Type' content='text/html; charset=windows-1252'>é");
    QTest::newRow("UTF-8 declared by http-equiv")
        << QByteArray("<html><head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\">"
                      "<p>caf\xc3\xa9</p>")
        << Encoding::Utf8 << false
        << utf8(u"<html><head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\"><p>café</p>");
    QTest::newRow("UTF-8 with a byte-order mark")
        << QByteArray("\xef\xbb\xbf<p>caf\xc3\xa9 \xe4\xb8\xad</p>") << Encoding::Utf8 << true
        << utf8(u"<p>café 中</p>");
    QTest::newRow("UTF-8 without a byte-order mark")
        << QByteArray("<p>caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad \xf0\x9f\x98\x80</p>") << Encoding::Utf8 << false
        << utf8(u"<p>café € 中 😀</p>");
    QTest::newRow("pure ASCII") << QByteArray("<p>plain</p>\n") << Encoding::Utf8 << false
                                << QByteArray("<p>plain</p>\n");
    QTest::newRow("invalid UTF-8 declared as UTF-8, kept as its bytes")
        << QByteArray("<meta charset=utf-8><p>caf\xe9</p>") << Encoding::Utf8 << false
        << QByteArray("<meta charset=utf-8><p>caf\xe9</p>");
    QTest::newRow("invalid UTF-8, nothing declared")
        << QByteArray("<p>caf\xe9 \xff\xfe\x80</p>") << Encoding::Windows1252 << false
        << utf8(u"<p>café ÿþ€</p>");
    QTest::newRow("a declaration in a comment counts for nothing")
        << QByteArray("<!-- <meta charset=utf-8> --><p>\xe9</p>") << Encoding::Windows1252 << false
        << utf8(u"<!-- <meta charset=utf-8> --><p>é</p>");
    QTest::newRow("a declaration inside another tag's attribute counts for nothing")
        << QByteArray("<div title=\"<meta charset=utf-8>\">\xe9</div>") << Encoding::Windows1252 << false
        << utf8(u"<div title=\"<meta charset=utf-8>\">é</div>");
    QTest::newRow("content without http-equiv counts for nothing")
        << QByteArray("<meta content=\"text/html; charset=utf-8\">\xe9") << Encoding::Windows1252 << false
        << utf8(u"<meta content=\"text/html; charset=utf-8\">é");
    QTest::newRow("an unknown label is passed over")
        << QByteArray("<meta charset=\"klingon\"><meta charset=\"l1\">\xc3\xa9") << Encoding::Windows1252 << false
        << utf8(u"<meta charset=\"klingon\"><meta charset=\"l1\">Ã©");
    QTest::newRow("a declaration after the first 1,024 bytes counts for nothing")
        << QByteArray(1024, ' ') + "<meta charset=utf-8>\xe9" << Encoding::Windows1252 << false
        << QByteArray(1024, ' ') + utf8(u"<meta charset=utf-8>é");
    QTest::newRow("utf-16 declared in the page means UTF-8")
        << QByteArray("<meta charset=utf-16><p>\xc3\xa9</p>") << Encoding::Utf8 << false
        << utf8(u"<meta charset=utf-16><p>é</p>");
    QTest::newRow("empty") << QByteArray() << Encoding::Utf8 << false << QByteArray();
}

void TestEncoding::openDecidesAndSaveGivesTheSameBytes()
{
    QFETCH(QByteArray, content);
    QFETCH(Encoding, encoding);
    QFETCH(bool, byteOrderMark);
    QFETCH(QByteArray, shown);
    Form1 &f = form1();
    const QString file = openPage(content);
    QCOMPARE(f.caption(), file);
    QCOMPARE(f.pageEncoding.encoding, encoding);
    QCOMPARE(f.pageEncoding.byteOrderMark, byteOrderMark);
    QCOMPARE(editorBytes(), shown);
    // What the box shows, character for character.
    if (shown.isValidUtf8())
        QCOMPARE(f.txtNotepad->text(), QString::fromUtf8(shown));

    f.mnuFileSave_Click();
    QCOMPARE(readFile(file), content + "\r\n");
    QCOMPARE(f.intSaved, qint16(1));
    QCOMPARE(modals().seen().size(), 1); // the Open dialog, no question
}

void TestEncoding::typedCharactersInThePagesEncoding_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("typed"); // "é€" as the page holds it
    QTest::addColumn<QByteArray>("mark");  // what the page starts with

    QTest::newRow("windows-1252") << QByteArray("<p>caf\xe9 \x80</p>") << typedIn(Encoding::Windows1252)
                                  << QByteArray();
    QTest::newRow("latin-1 declared") << QByteArray("<meta charset=latin1>\xe9") << typedIn(Encoding::Windows1252)
                                      << QByteArray();
    QTest::newRow("UTF-8") << QByteArray("<p>caf\xc3\xa9</p>") << typedIn(Encoding::Utf8) << QByteArray();
    QTest::newRow("UTF-8 with a byte-order mark")
        << QByteArray("\xef\xbb\xbf<p>caf\xc3\xa9</p>") << typedIn(Encoding::Utf8) << QByteArray("\xef\xbb\xbf");
    QTest::newRow("ASCII") << QByteArray("<p>x</p>") << typedIn(Encoding::Utf8) << QByteArray();
}

void TestEncoding::typedCharactersInThePagesEncoding()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, mark);
    Form1 &f = form1();
    const QString file = openPage(content);
    const QByteArray rest = content.mid(mark.size());
    // Typed at the start, where Open leaves the caret.
    typeIntoEditor(QStringLiteral("é€x"));
    QVERIFY(waitForKeys());
    // The preview file holds the page as Save would write it, as it stood before the last key.
    QCOMPARE(readFile(previewfile::path()), mark + typed + rest + "\r\n");

    f.mnuFileSave_Click();
    QCOMPARE(readFile(file), mark + typed + "x" + rest + "\r\n");
    QCOMPARE(modals().seen().size(), 1);
}

void TestEncoding::characterTheEncodingCannotHold_data()
{
    QTest::addColumn<bool>("saveAs");   // through Save As instead of Save
    QTest::addColumn<bool>("asUtf8");   // the answer
    QTest::newRow("Save, saved as UTF-8") << false << true;
    QTest::newRow("Save, cancelled") << false << false;
    QTest::newRow("Save As, saved as UTF-8") << true << true;
    QTest::newRow("Save As, cancelled") << true << false;
}

void TestEncoding::characterTheEncodingCannotHold()
{
    QFETCH(bool, saveAs);
    QFETCH(bool, asUtf8);
    Form1 &f = form1();
    const QByteArray content = "<meta charset=\"iso-8859-1\"><p>caf\xe9 \x80</p>";
    const QString file = openPage(content);
    typeIntoEditor(QStringLiteral("中x"));
    QVERIFY(waitForKeys());
    // A browser shows the reference as the character; the page itself is not written yet.
    QCOMPARE(readFile(previewfile::path()), "&#20013;" + content + "\r\n");

    const QString target = saveAs ? path(QStringLiteral("other.htm")) : file;
    if (saveAs)
        modals().pickFile(target);
    modals().answer(asUtf8 ? QMessageBox::Save : QMessageBox::Cancel);
    if (saveAs)
        f.mnuFileSaveAs_Click();
    else
        f.mnuFileSave_Click();
    QVERIFY(modals().done());
    const SeenModal question = modals().seen().last();
    QVERIFY2(question.text.contains(QDir::toNativeSeparators(target)), qPrintable(question.text));
    QVERIFY2(question.text.contains(QStringLiteral("“中” (U+4E2D)")), qPrintable(question.text));
    QVERIFY2(question.text.contains(QStringLiteral("windows-1252")), qPrintable(question.text));
    QCOMPARE(question.buttons, QStringList({QStringLiteral("Save as UTF-8"), QStringLiteral("Cancel")}));

    const QByteArray asUtf8Bytes = utf8(u"中x<meta charset=\"iso-8859-1\"><p>café €</p>\r\n");
    if (asUtf8) {
        QCOMPARE(readFile(target), asUtf8Bytes);
        QCOMPARE(f.intSaved, qint16(1));
        QCOMPARE(f.pageEncoding.encoding, Encoding::Utf8);
        // From now on the page is UTF-8: the preview too. The caret is where typing left it.
        typeIntoEditor(QStringLiteral("éz"));
        QVERIFY(waitForKeys());
        QCOMPARE(readFile(previewfile::path()), utf8(u"中xé<meta charset=\"iso-8859-1\"><p>café €</p>\r\n"));
    } else {
        if (saveAs)
            QVERIFY(!QFile::exists(target));
        else
            QCOMPARE(readFile(target), content);
        QCOMPARE(f.intSaved, qint16(0));
        QCOMPARE(f.pageEncoding.encoding, Encoding::Windows1252);
        QCOMPARE(editorBytes(), utf8(u"中x<meta charset=\"iso-8859-1\"><p>café €</p>"));
    }
}

void TestEncoding::largePageWrittenFromTheChange()
{
    // Many stretches of conversion: each write starts from the last one before the change.
    const QByteArray line = "<p>caf\xe9 \x93na\xefve\x94 \x80 \x81</p>\r\n";
    const int lineInBox = utf8(u"<p>café “naïve” € \u0081</p>\r\n").size();
    constexpr int Lines = 40000;
    QByteArray page;
    for (int i = 0; i < Lines; ++i)
        page += line;
    Form1 &f = form1();
    openPage(page);
    // While idle after the Open, the page goes into the file the first key writes into:
    // in its own bytes, so that key writes from where it typed.
    const auto spareHolds = [&](const QByteArray &bytes) {
        const QDir cache(QFileInfo(previewfile::path()).path());
        for (const QString &name : cache.entryList({QStringLiteral(".tolvekBrowser.html.*")}, QDir::Hidden | QDir::Files))
            if (readFile(cache.filePath(name)).startsWith(bytes))
                return true;
        return false;
    };
    QTRY_VERIFY(spareHolds(page));
    const auto expect = [&](const QByteArray &bytes) {
        QCOMPARE(readFile(previewfile::path()).size(), bytes.size() + 2);
        QCOMPARE(readFile(previewfile::path()), bytes + "\r\n");
    };

    const int middle = Lines / 2;
    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, middle * lineInBox);
    typeIntoEditor(QStringLiteral("éx"));
    QVERIFY(waitForKeys());
    page.insert(middle * line.size(), "\xe9");
    expect(page);

    pressKey(f.window(), Qt::Key_End, Qt::ControlModifier);
    typeIntoEditor(QStringLiteral("中y"));
    QVERIFY(waitForKeys());
    page.insert(middle * line.size() + 1, "x");
    expect(page + "&#20013;");

    pressKey(f.window(), Qt::Key_Home, Qt::ControlModifier);
    typeIntoEditor(QStringLiteral("€z"));
    QVERIFY(waitForKeys());
    expect("\x80" + page + "&#20013;y");

    // A deletion of two characters of a line nearer the start ("€z" in front), then a key.
    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 4 + (middle / 2) * lineInBox + 2);
    pressKey(f.window(), Qt::Key_Delete);
    pressKey(f.window(), Qt::Key_Delete);
    typeIntoEditor(QStringLiteral("w"));
    QVERIFY(waitForKeys());
    QByteArray edited = "\x80z" + page + "&#20013;y";
    edited.remove(2 + (middle / 2) * line.size() + 2, 2);
    expect(edited);
}

void TestEncoding::newCloseAndOpenResetTheEncoding_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("New") << QStringLiteral("new");
    QTest::newRow("Close") << QStringLiteral("close");
    QTest::newRow("New on an emptied editor") << QStringLiteral("emptied");
    QTest::newRow("Open of a UTF-8 page") << QStringLiteral("open");
}

void TestEncoding::newCloseAndOpenResetTheEncoding()
{
    QFETCH(QString, command);
    Form1 &f = form1();
    openPage("<p>caf\xe9</p>");
    QCOMPARE(f.pageEncoding.encoding, Encoding::Windows1252);
    const QString second = path(QStringLiteral("second.htm"));
    if (command == QLatin1String("open")) {
        writeFile(second, "<p>x</p>");
        modals().answer(QMessageBox::No);
        modals().pickFile(second);
        f.mnuFileOpen_Click();
    } else if (command == QLatin1String("emptied")) {
        f.mnuEditSelect_Click();
        pressKey(f.window(), Qt::Key_Delete);
        QVERIFY(f.txtNotepad->isEmpty());
        f.mnuFileNew_Click();
    } else {
        modals().answer(QMessageBox::No);
        if (command == QLatin1String("new"))
            f.mnuFileNew_Click();
        else
            f.mnuFileClose_Click();
    }
    QVERIFY(modals().done());
    QCOMPARE(f.pageEncoding.encoding, Encoding::Utf8);
    QVERIFY(!f.pageEncoding.byteOrderMark);

    typeIntoEditor(QStringLiteral("é"));
    QVERIFY(waitForKeys());
    const QString target = path(QStringLiteral("saved.htm"));
    modals().pickFile(target);
    f.mnuFileSaveAs_Click();
    QVERIFY(modals().done());
    const QByteArray expected = command == QLatin1String("open") ? "\xc3\xa9<p>x</p>\r\n" : "\xc3\xa9\r\n";
    QCOMPARE(readFile(target), expected);
}

void TestEncoding::pagesTheEditorCannotReadAreRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("UTF-16 little-endian") << QByteArray("\xff\xfe<\0p\0>\0", 8)
                                         << QStringLiteral("it is a UTF-16 page (little-endian");
    QTest::newRow("UTF-16 big-endian") << QByteArray("\xfe\xff\0<\0p\0>", 8)
                                      << QStringLiteral("it is a UTF-16 page (big-endian");
    QTest::newRow("Shift_JIS declared") << QByteArray("<meta charset=\"shift_jis\"><p>\x82\xa0</p>")
                                       << QStringLiteral("declares the character encoding Shift_JIS");
    QTest::newRow("windows-1251 declared by http-equiv")
        << QByteArray("<meta http-equiv=Content-Type content=\"text/html; charset=cp1251\">\xe0")
        << QStringLiteral("declares the character encoding windows-1251");
}

void TestEncoding::pagesTheEditorCannotReadAreRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    Form1 &f = form1();
    // A Windows-1252 page, saved, so that the next Open asks nothing.
    const QString first = openPage("<p>caf\xe9</p>");
    f.mnuFileSave_Click();
    const QString file = path(QStringLiteral("refused.htm"));
    writeFile(file, content);
    modals().pickFile(file);
    modals().answer(QMessageBox::Ok);
    f.mnuFileOpen_Click();
    QVERIFY(modals().done());
    const SeenModal report = modals().seen().last();
    QVERIFY2(report.text.contains(QDir::toNativeSeparators(file)), qPrintable(report.text));
    QVERIFY2(report.text.contains(reason), qPrintable(report.text));
    // The page that was there stays, in its encoding.
    QCOMPARE(editorBytes(), utf8(u"<p>café</p>"));
    QCOMPARE(f.caption(), first);
    QCOMPARE(f.pageEncoding.encoding, Encoding::Windows1252);
    QCOMPARE(readFile(file), content);
}

QUILLARY_TEST_MAIN(TestEncoding)
#include "tst_encoding.moc"
